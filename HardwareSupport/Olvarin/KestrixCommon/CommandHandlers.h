// The marshalling layer of the sensor protocol: command builders
// (Marshal...Command), readers of completed commands' replies
// (Marshal...Reply) and readers of notifications (Marshal...Notify). A reply
// reader first checks the command (its type, its own failure, the reply's id
// and type) and writes its record only after the checks pass; every reader
// returns EndOfData for a short payload and ignores bytes beyond its fields.
// Pure functions: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Command.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixBluetoothInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixConnectionParameters.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixDeviceStatus.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOperationMode.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixRecordHeader.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixReplies.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSensorEnums.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionInfo.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixCommon/MessageId.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KestrixCommon
{
// The option byte of GET_CONFIG_OPTION and SET_CONFIG_OPTION.
enum class EConfigOption : std::uint8_t
{
    EConnectionParameters = 1,
    ENegotiatedConnectionParameters = 2,
};

// Command builders: each returns the finished packet (message id 0) and cannot fail.
VPacket MarshalDeviceInfoCommand();
VPacket MarshalDeviceStatusCommand();
VPacket MarshalSetSyncModeOffCommand();
VPacket MarshalSetSyncModeSimpleCommand(bool i_bFlag);
// The duration is sent as a u16 count of seconds, capped to [0, 65535].
VPacket MarshalSetSyncModeHardCommand(std::uint16_t i_A, std::uint16_t i_B, std::uint8_t i_C, std::chrono::seconds i_D);
// The duration is sent capped to [0, KESTRIX_MAXIMUM_SESSION_TIMEOUT]; the tag is
// cut to KESTRIX_MAXIMUM_SESSION_TAG_SIZE bytes.
VPacket MarshalStartSessionCommand(ZEL::IKestrixUuid const& i_rSessionId, ZEL::IKestrixOperationMode const& i_rMode,
                                   std::chrono::seconds i_Duration, std::string_view i_Tag);
VPacket MarshalStopSessionCommand(std::string_view i_Text);
VPacket MarshalSetSessionTagCommand(ZEL::IKestrixUuid const& i_rSessionId, std::string_view i_Tag);
VPacket MarshalTransferSessionListCommand();
VPacket MarshalGetSessionTagCommand(ZEL::IKestrixUuid const& i_rSessionId);
VPacket MarshalTransferSessionPreviewCommand(ZEL::IKestrixUuid const& i_rSessionId);
VPacket MarshalTransferSessionDataCommand(ZEL::IKestrixUuid const& i_rSessionId, std::int32_t i_FirstRecord,
                                          std::int32_t i_EndRecord);
// The end tick is sent only when it is not 0.
VPacket MarshalFindSessionRecordCommand(ZEL::IKestrixUuid const& i_rSessionId, ZEL::ITick<16000000> i_Start,
                                        ZEL::ITick<16000000> i_End);
// For sessions of the older firmware (microseconds); the end is sent only when above 0.
VPacket MarshalLegacyFindSessionRecordCommand(ZEL::IKestrixUuid const& i_rSessionId, std::int64_t i_Start,
                                              std::int64_t i_End);
VPacket MarshalFindSessionSyncRecordRangeCommand(ZEL::IKestrixUuid const& i_rSessionId, std::int32_t i_FirstFrame,
                                                 std::int32_t i_EndFrame);
VPacket MarshalBluetoothEnableCommand(bool i_bEnable);
VPacket MarshalGetNegotiatedConnectionParametersCommand();
VPacket MarshalSetConnectionParametersCommand(ZEL::IKestrixConnectionParameters const& i_rParameters);
VPacket MarshalCancelTransferCommand();
VPacket MarshalDeleteAllSessionsCommand();
VPacket MarshalFactorySetAssemblySerialNumberCommand(std::uint32_t i_First, std::uint32_t i_Second);
VPacket MarshalFactoryEnterShipModeCommand(std::uint32_t i_Value);
VPacket MarshalFactoryRebootCommand(std::uint32_t i_Guard, ZEL::EKestrixRebootType i_Type);
VPacket MarshalGetBleStatusCommand();

// Reply readers, on a completed command. Results: InvalidId (a command of
// another type, or a reply with another message id), the command's own
// failure, Failed (no reply packet, after a check), InvalidType (a reply of
// another type), EndOfData (a short payload), else Ok.
ZEL::IResult MarshalDeviceInfoReply(VCommand const& i_rCommand, ZEL::IKestrixDeviceInfo& o_rInfo);
ZEL::IResult MarshalDeviceStatusReply(VCommand const& i_rCommand, ZEL::IKestrixDeviceStatus& o_rStatus);
ZEL::IResult MarshalSetSyncModeReply(VCommand const& i_rCommand);
ZEL::IResult MarshalStartSessionReply(VCommand const& i_rCommand);
ZEL::IResult MarshalStopSessionReply(VCommand const& i_rCommand);
ZEL::IResult MarshalSetSessionTagReply(VCommand const& i_rCommand);
ZEL::IResult MarshalTransferSessionListReply(VCommand const& i_rCommand, ZEL::IKestrixSessionListReply& o_rReply);
// The whole payload, NULs included, is the tag.
ZEL::IResult MarshalGetSessionTagReply(VCommand const& i_rCommand, std::string& o_rTag);
ZEL::IResult MarshalTransferSessionPreviewReply(VCommand const& i_rCommand, ZEL::IKestrixSessionPreviewReply& o_rReply);
ZEL::IResult MarshalTransferSessionDataReply(VCommand const& i_rCommand, ZEL::IKestrixSessionDataReply& o_rReply);
// The first index is required; a missing last index reads as -1.
ZEL::IResult MarshalFindSessionRecordReply(VCommand const& i_rCommand, ZEL::IKestrixSessionRecordRangeReply& o_rReply);
ZEL::IResult MarshalFindSessionSyncRecordRangeReply(VCommand const& i_rCommand,
                                                    ZEL::IKestrixSessionRecordRangeReply& o_rReply);
ZEL::IResult MarshalBluetoothEnableReply(VCommand const& i_rCommand);
ZEL::IResult MarshalGetNegotiatedConnectionParametersReply(VCommand const& i_rCommand,
                                                           ZEL::IKestrixConnectionParameters& o_rParameters);
ZEL::IResult MarshalSetConnectionParametersReply(VCommand const& i_rCommand);
ZEL::IResult MarshalCancelTransferReply(VCommand const& i_rCommand);
ZEL::IResult MarshalDeleteAllSessionsReply(VCommand const& i_rCommand);
ZEL::IResult MarshalFactorySetAssemblySerialNumberReply(VCommand const& i_rCommand);
ZEL::IResult MarshalFactoryEnterShipModeReply(VCommand const& i_rCommand);
// A reboot leaves the bus, and its reply may be lost with the sensor: a request that went out whole and whose
// connection then ended without a reply (NotConnected, NetworkFailure) is the reboot under way, and Ok.
ZEL::IResult MarshalFactoryRebootReply(VCommand const& i_rCommand);
ZEL::IResult MarshalGetBleStatusReply(VCommand const& i_rCommand, ZEL::IKestrixBluetoothInfo& o_rInfo);

// Notification readers. Results: InvalidId (another message id, tested
// first), InvalidType, EndOfData, ProtocolFailure (record notifications whose
// sample bytes differ from the header's count: the header is filled, the
// samples untouched), else Ok.
ZEL::IResult MarshalTransferSessionListNotify(VPacket const& i_rPacket, TMessageId i_ExpectedId,
                                              ZEL::IKestrixSessionInfo& o_rInfo);
ZEL::IResult MarshalTransferSessionPreviewNotify(VPacket const& i_rPacket, TMessageId i_ExpectedId,
                                                 ZEL::IKestrixRecordHeader& o_rHeader,
                                                 std::vector<std::byte>& o_rSamples);
ZEL::IResult MarshalTransferSessionDataNotify(VPacket const& i_rPacket, TMessageId i_ExpectedId,
                                              ZEL::IKestrixRecordHeader& o_rHeader, std::vector<std::byte>& o_rSamples);
// The notification is unsolicited: its expected message id is 0.
ZEL::IResult MarshalBleStatusNotify(VPacket const& i_rPacket, ZEL::IKestrixBluetoothInfo& o_rInfo);
} // namespace KestrixCommon
