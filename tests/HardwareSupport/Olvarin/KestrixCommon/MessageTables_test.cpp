// The protocol's tables: message type names, notifications and the sensor's
// result codes with their translation.
#include "HardwareSupport/Olvarin/KestrixCommon/MessageType.h"
#include "HardwareSupport/Olvarin/KestrixCommon/ResultCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

using namespace KestrixCommon;

namespace
{
// Goes through the stream operator, so the tests see exactly what a log line would show: the name,
// or the number in decimal when the value has none.
std::string Printed(EMessageType i_Type)
{
    std::ostringstream Stream;
    Stream << i_Type;
    return Stream.str();
}

// Every named message type, as tabled: command, reply, notification and error response.
std::map<unsigned, std::string> const& NameTable()
{
    // Built once by the lambda on the first call and handed out by reference, so iterators from
    // find can be compared with end() of a later call.
    static std::map<unsigned, std::string> const s_Table = [] {
        std::map<unsigned, std::string> Table;
        std::pair<unsigned, char const*> const Commands[] = {
            {0, "GET_DEVICE_INFO"},
            {2, "GET_DEVICE_STATUS"},
            {4, "GET_DEVICE_TAG"},
            {6, "SET_DEVICE_TAG"},
            {8, "SET_TEAM_ID"},
            {10, "SET_SYNC_MODE"},
            {12, "SET_SECURITY_MODE"},
            {14, "GET_SESSION_INFO"},
            {16, "START_SESSION"},
            {19, "STOP_SESSION"},
            {21, "SET_SESSION_TAG"},
            {24, "GET_SESSION_LIST"},
            {27, "GET_SESSION_TAG"},
            {29, "GET_SESSION_PREVIEW"},
            {32, "GET_SESSION_DATA"},
            {35, "FIND_SESSION_RECORD"},
            {37, "FIND_SESSION_SYNC_RECORD_RANGE"},
            {39, "BLUETOOTH_ENABLE"},
            {41, "GET_CONFIG_OPTION"},
            {43, "SET_CONFIG_OPTION"},
            {45, "GET_DEBUG_LOG"},
            {48, "CANCEL_TRANSFER"},
            {50, "DELETE_ALL_SESSIONS"},
            {52, "BLINK_LEDS"},
            {54, "FACTORY_SET_ASSEMBLY_SN"},
            {60, "FACTORY_ENTER_SHIP_MODE"},
            {62, "FACTORY_REBOOT"},
            {64, "GET_BLE_STATUS"},
        };
        // A command takes its number and its reply the next one, so 32 gives GET_SESSION_DATA and
        // 33 gives GET_SESSION_DATA_RESULT. A new command therefore needs both numbers free, since
        // a clash would silently overwrite an entry here.
        for (auto const& [Value, pName] : Commands)
        {
            Table[Value] = pName;
            Table[Value + 1] = std::string(pName) + "_RESULT";
        }
        // Notifications and the error response have no command/reply pairing, so they are entered
        // by hand in the gaps between the pairs.
        Table[26] = "NOTIFY_SESSION_LIST";
        Table[31] = "NOTIFY_SESSION_PREVIEW";
        Table[34] = "NOTIFY_SESSION_DATA";
        Table[47] = "NOTIFY_DEBUG_LOG";
        Table[66] = "NOTIFY_BLE_STATUS";
        Table[255] = "RROR_RESPONSE";
        return Table;
    }();
    return s_Table;
}
} // namespace

TEST(MessageTypeTable, HoldsExactlyTheTabledNames)
{
    // 28 commands with their replies make 56 entries, and the six single ones bring that to 62. A
    // number used twice would merge in the map and lower the count, so this also guards the table
    // above.
    ASSERT_EQ(NameTable().size(), 62u);
    EXPECT_EQ(ZEL::Enum::Size<EMessageType>(), 62u);
    // Walks the full range of the one-byte type, so a name added to the enum but not to the table
    // is caught as well.
    for (unsigned Value = 0; Value < 256; ++Value)
    {
        EMessageType const Type = EMessageType(static_cast<std::uint8_t>(Value));
        // The marker shows that ValueToName leaves its output alone when it returns false.
        std::string Name = "unchanged";
        bool const bNamed = ZEL::Enum::ValueToName(Type, Name);
        auto const Found = NameTable().find(Value);
        if (Found == NameTable().end())
        {
            EXPECT_FALSE(bNamed) << Value;
            EXPECT_EQ(Name, "unchanged");
            EXPECT_EQ(Printed(Type), std::to_string(Value));
        }
        else
        {
            EXPECT_TRUE(bNamed) << Value;
            EXPECT_EQ(Name, Found->second);
            EXPECT_EQ(Printed(Type), Found->second);
        }
    }
}

TEST(MessageTypeTable, PrintsNamesOrNumbers)
{
    EXPECT_EQ(Printed(EMessageType(33)), "GET_SESSION_DATA_RESULT");
    EXPECT_EQ(Printed(EMessageType(255)), "RROR_RESPONSE");
    // 18 is a gap between START_SESSION_RESULT at 17 and STOP_SESSION at 19; 67 is the first
    // number past the last notification.
    EXPECT_EQ(Printed(EMessageType(18)), "18");
    EXPECT_EQ(Printed(EMessageType(67)), "67");
}

TEST(MessageTypeTable, NotificationsAreTheFiveTabledTypes)
{
    for (unsigned Value = 0; Value < 256; ++Value)
    {
        // Replies and the error response at 255 must come out as false too, although the sensor
        // side sends them.
        bool const bExpected = Value == 26 || Value == 31 || Value == 34 || Value == 47 || Value == 66;
        EXPECT_EQ(IsNotifyMessage(EMessageType(static_cast<std::uint8_t>(Value))), bExpected) << Value;
    }
}

TEST(MessageTypeTable, OnlyTransferCommandsHaveAStreamingNotification)
{
    // Maps a command to the type that streams its data. Each lies two above its command, with the
    // reply in between: 24 is the command, 25 the reply, 26 the notification.
    std::map<unsigned, unsigned> const Expected = {{24, 26}, {29, 31}, {32, 34}, {45, 47}};
    for (unsigned Value = 0; Value < 256; ++Value)
    {
        std::optional<EMessageType> const Notify =
            CommandNotifyMessageType(EMessageType(static_cast<std::uint8_t>(Value)));
        auto const Found = Expected.find(Value);
        if (Found == Expected.end())
        {
            // Replies and notifications land here as well: passing 25 or 26 yields nothing,
            // because only the command itself is a valid key.
            EXPECT_FALSE(Notify.has_value()) << Value;
        }
        else
        {
            // Must stop the test on an empty optional, as the next line dereferences it.
            ASSERT_TRUE(Notify.has_value()) << Value;
            EXPECT_EQ(static_cast<unsigned>(*Notify), Found->second);
        }
    }
    // GET_BLE_STATUS is the tempting exception: NOTIFY_BLE_STATUS also sits two above it, at 66,
    // yet the two are not tied together as a transfer.
    EXPECT_FALSE(CommandNotifyMessageType(EMessageType::GET_BLE_STATUS).has_value());
}

namespace
{
// One expected row: a sensor code, its name and description, and the raw value of the result it
// translates to.
struct IResultCodeRow
{
    std::uint32_t m_Value;
    char const* m_pName;
    char const* m_pDescription;
    // Compared with Value() of the translated result. Several codes may share one: 9 to 12 all
    // become 0x8000001B.
    std::uint32_t m_Result;
};

// Rows must stay in the order of the enum's own table, because the test compares the two by index.
// The numbers jump from 17 to 100, so a row's index is not its code.
IResultCodeRow const s_ResultCodes[] = {
    {0, "Success", "Successful command", 0x00000000},
    {1, "ErrorSVCHandlerMissing", "SVC handler is missing", 0x80000000},
    {2, "ErrorSoftDeviceNotEnabled", "SoftDevice has not been enabled", 0x80000000},
    {3, "ErrorInternal", "Internal Error", 0x80000000},
    {4, "ErrorNoMemory", "No Memory for operation", 0x8000001F},
    {5, "ErrorNotFound", "Not found", 0x8000000A},
    {6, "ErrorNotSupported", "Not supported", 0x80000005},
    {7, "ErrorInvalidParameter", "Invalid Parameter", 0x8000000F},
    {8, "ErrorInvalidState", "Invalid state, operation disallowed in this state", 0x80000006},
    {9, "ErrorInvalidLength", "Invalid Length", 0x8000001B},
    {10, "ErrorInvalidFlags", "Invalid Flags", 0x8000001B},
    {11, "ErrorInvalidData", "Invalid Data", 0x8000001B},
    {12, "ErrorDataSize", "Data size exceeds limit", 0x8000001B},
    {13, "ErrorTimeout", "Operation timed out", 0x80000022},
    {14, "ErrorNull", "Null Pointer", 0x80000015},
    {15, "ErrorForbidden", "Forbidden Operation", 0x80000006},
    {16, "ErrorInvalidAddress", "Bad Memory Address", 0x80000015},
    {17, "ErrorBusy", "Busy", 0x80000023},
    {100, "ErrorHardwareFault", "Hardware fault.", 0x80000000},
    {101, "ErrorRetry", "Attempt(s) failed.", 0x80000022},
    {102, "ErrorIntegrityFail", "Integrity check failed.", 0x80000020},
    {103, "ErrorPowerBad", "Power bad.", 0x80000000},
    {104, "ErrorInvalidTransport", "Invalid transport.", 0x8000001D},
    {105, "ErrorInvalidPassword", "Invalid password.", 0x8000001C},
    {106, "ErrorAlreadyExists", "Already exists.", 0x8000000C},
};
} // namespace

TEST(ResultCodeTable, NamesDescriptionsAndResultsAsTabled)
{
    using ITable = ZEL::Detail::IEnum<EResultCode>;
    // Equal sizes are asserted first, since the loop uses the row index to read the enum's value
    // and description arrays.
    ASSERT_EQ(ZEL::Enum::Size<EResultCode>(), std::size(s_ResultCodes));
    for (std::size_t i = 0; i < std::size(s_ResultCodes); ++i)
    {
        IResultCodeRow const& rRow = s_ResultCodes[i];
        EResultCode const Code = EResultCode(rRow.m_Value);
        EXPECT_EQ(ZEL::Enum::ValueToName(Code, "Unknown"), rRow.m_pName);
        EXPECT_EQ(ITable::s_Table.m_Values[i], Code);
        EXPECT_EQ(ITable::s_Table.m_Descriptions[i], rRow.m_pDescription);
        EXPECT_EQ(ResultCodeToResult(Code).Value(), rRow.m_Result) << rRow.m_pName;
    }
}

TEST(ResultCodeTable, CodesOutsideTheTableFailAndHaveNoName)
{
    // The values sit right at the edges of the two blocks: 18 after 0 to 17, then 99 and 107
    // around 100 to 106. The two large ones cover codes far outside, with and without the top bit.
    for (std::uint32_t const Value : {18u, 99u, 107u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        EXPECT_EQ(ResultCodeToResult(EResultCode(Value)), ZEL::Result::Failed) << Value;
        EXPECT_EQ(ZEL::Enum::ValueToName(EResultCode(Value), "Unknown"), "Unknown");
    }
    // Ties raw numbers from the rows to named results: 17 gives 0x80000023, which is WouldBlock,
    // and 101 gives 0x80000022, which is TimedOut.
    EXPECT_EQ(ResultCodeToResult(EResultCode::ErrorBusy), ZEL::Result::WouldBlock);
    EXPECT_EQ(ResultCodeToResult(EResultCode(101)), ZEL::Result::TimedOut);
}
