// ZEL::IKestrixBluetoothInfo: the sensor's Bluetooth state, the reply to
// GET_BLE_STATUS and the payload of NOTIFY_BLE_STATUS (one byte: bit 1
// enabled, bit 0 active). A plain value: no synchronisation.
#pragma once

namespace ZEL
{
struct IKestrixBluetoothInfo
{
    bool m_Enabled = false; // Bluetooth is switched on
    bool m_Active = false;  // a second Bluetooth state flag, carried as received

    // True when either flag differs.
    bool operator!=(IKestrixBluetoothInfo const& i_rOther) const
    {
        return m_Enabled != i_rOther.m_Enabled || m_Active != i_rOther.m_Active;
    }
};
} // namespace ZEL
