/*
 * Sorts message types with two switches and prints them. One switch picks out the notifications,
 * the other pairs a request with the notification type that belongs to it, and neither keeps
 * state. A new request with its own notification needs a case in both.
 */
#include "HardwareSupport/Olvarin/KestrixCommon/MessageType.h"

#include <optional>
#include <string_view>

namespace KestrixCommon
{
bool IsNotifyMessage(EMessageType i_Type)
{
    switch (i_Type)
    {
    case EMessageType::NOTIFY_SESSION_LIST:
    case EMessageType::NOTIFY_SESSION_PREVIEW:
    case EMessageType::NOTIFY_SESSION_DATA:
    case EMessageType::NOTIFY_DEBUG_LOG:
    case EMessageType::NOTIFY_BLE_STATUS:
        return true;
    default:
        return false;
    }
}

std::optional<EMessageType> CommandNotifyMessageType(EMessageType i_Command)
{
    // NOTIFY_BLE_STATUS is the one notification that no command here maps to.
    switch (i_Command)
    {
    case EMessageType::GET_SESSION_LIST:
        return EMessageType::NOTIFY_SESSION_LIST;
    case EMessageType::GET_SESSION_PREVIEW:
        return EMessageType::NOTIFY_SESSION_PREVIEW;
    case EMessageType::GET_SESSION_DATA:
        return EMessageType::NOTIFY_SESSION_DATA;
    case EMessageType::GET_DEBUG_LOG:
        return EMessageType::NOTIFY_DEBUG_LOG;
    default:
        return std::nullopt;
    }
}

std::ostream& operator<<(std::ostream& o_rStream, EMessageType i_Type)
{
    std::optional<std::string_view> const Name = ZEL::Detail::IEnum<EMessageType>::FindNameFromValue(i_Type);
    if (Name)
    {
        return o_rStream << *Name;
    }
    // The cast makes an unnamed value print as digits, not as a character.
    return o_rStream << static_cast<unsigned>(i_Type);
}
} // namespace KestrixCommon
