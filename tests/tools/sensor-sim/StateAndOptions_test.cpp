// The state file that keeps stored sessions across restarts, and the command line and control file.
#include "HostHarness.h"
#include "TempDirectory.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "tools/sensor-sim/Emulator/Options.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"
#include "tools/sensor-sim/Emulator/StoredSessions.h"
#include "tools/sensor-sim/Emulator/Throttle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace
{
using namespace SensorSim;
using SensorSimTest::VTempDirectory;

// The tags hold a space, nothing, a line break and a NUL byte, each of which would be lost or
// split if the file stored tags as plain words on a line. The indices have gaps, so a reader that
// numbered sessions by their position would fail here.
TEST(StateFile, KeepsIndicesAndTagsOfAnyText)
{
    VTempDirectory directory;
    std::string const Path = directory / "state";
    std::string error;
    // A missing file gives no value and leaves the error empty. A file that is refused gives no
    // value either but sets the error, so callers must look at both to tell the two apart.
    EXPECT_FALSE(ReadStateFile(Path, error));
    EXPECT_EQ(error, ""); // no file yet: a fresh sensor
    // The last tag passes its length, 5, because a string built from the bare literal would end at
    // the NUL and keep only "nul".
    std::vector<IStoredSession> const Sessions{{0, "a b"}, {3, ""}, {7, "line\nbreak"}, {9, std::string("nul\0x", 5)}};
    ASSERT_TRUE(WriteStateFile(Path, Sessions, error)) << error;
    std::optional<std::vector<IStoredSession>> const Read = ReadStateFile(Path, error);
    ASSERT_TRUE(Read) << error;
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(Read->size(), Sessions.size());
    for (std::size_t i = 0; i < Sessions.size(); ++i)
    {
        EXPECT_EQ((*Read)[i].m_Index, Sessions[i].m_Index);
        EXPECT_EQ((*Read)[i].m_Tag, Sessions[i].m_Tag);
    }
}

TEST(StateFile, RefusesOtherFiles)
{
    VTempDirectory directory;
    // The first text has the wrong header; the other two have a good header, then an index that is
    // no number (x) and a tag that is not hexadecimal (0g).
    for (char const* pText : {"something else\n", "sensor-sim-state 1\nsession x 00\n", "sensor-sim-state 1\nsession 1 0g\n"})
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read. Opening it also drops the text of the previous round.
        std::ofstream(directory / "state") << pText;
        std::string error;
        EXPECT_FALSE(ReadStateFile(directory / "state", error));
        EXPECT_NE(error, "") << pText;
    }
    std::string error;
    // The directory "missing" does not exist, so the file cannot be created, and the failure has
    // to come back as a message even with no sessions to write.
    EXPECT_FALSE(WriteStateFile(directory / "missing/state", {}, error));
    EXPECT_NE(error, "");
}

// What the host changes is in the file at once, so a sensor started again with it is the same sensor.
TEST(StateFile, TagsAndDeletionStick)
{
    VTempDirectory directory;
    IEmulatorOptions options = SensorSimTest::TestOptions();
    // The path has to be in the options before the host is built from them.
    options.m_StatePath = directory / "state";
    SensorSimTest::VHost host(options);
    std::string error;
    ZEL::IKestrixUuid const Id = SessionIdOf(SensorSimTest::TEST_SERIAL, 1);
    EXPECT_EQ(KestrixCommon::MarshalSetSessionTagReply(*host.Ask(KestrixCommon::MarshalSetSessionTagCommand(Id, "kept"))),
              ZEL::Result::Ok);
    std::optional<std::vector<IStoredSession>> read = ReadStateFile(options.m_StatePath, error);
    // Both sessions are in the file although only the one with index 1 was tagged. The size is
    // checked first because the next line reads the second element.
    ASSERT_TRUE(read && read->size() == 2) << error;
    EXPECT_EQ((*read)[1].m_Tag, "kept");
    EXPECT_EQ(KestrixCommon::MarshalDeleteAllSessionsReply(*host.Ask(KestrixCommon::MarshalDeleteAllSessionsCommand())),
              ZEL::Result::Ok);
    read = ReadStateFile(options.m_StatePath, error);
    // After the deletion the file still exists and holds an empty list. That differs from a
    // missing file, for which ReadStateFile gives no value.
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(read->empty());
}

TEST(Options, CommandLine)
{
    IEmulatorOptions options;
    // An empty string means success. Values may follow as the next argument or after an equals
    // sign, as in --bus=4.
    ASSERT_EQ(ParseCommandLine({"--port", "1.2.3", "--serial", "77", "--bus=4", "--dir", "/tmp/x", "--outputs",
                                "accel,highg", "--quat-rate", "120", "--firmware", "9.1.0-x", "--error",
                                "GET_DEVICE_STATUS:17", "--no-reply", "64", "--lose-reply", "FACTORY_REBOOT",
                                "--no-zlp", "--hard-sync", "--beacon-rate", "2.5", "--session-group", "9",
                                "--start-delay", "2.5"},
                               options),
              "");
    EXPECT_EQ(options.m_Identity.m_Serial, 77u); // --serial first, then the fields it derives are overridden
    EXPECT_EQ(options.m_Identity.m_Ports, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(options.m_Identity.m_Bus, 4);
    // The major version goes into the high byte and the minor into the low one, as decimal digits:
    // 9.1.0-x gives 0x0901, and the rest of the text is dropped.
    EXPECT_EQ(options.m_Identity.m_BcdDevice, 0x0901);
    EXPECT_EQ(options.m_Directory, "/tmp/x");
    // --outputs names the whole set, so the outputs it leaves out are off.
    EXPECT_TRUE(options.m_Settings.m_Accelerometer && options.m_Settings.m_HighG);
    EXPECT_FALSE(options.m_Settings.m_Gyroscope || options.m_Settings.m_Magnetometer);
    EXPECT_EQ(options.m_Settings.m_QuaternionRate, 120);
    EXPECT_TRUE(options.m_Settings.m_HardSync);
    EXPECT_EQ(options.m_Settings.m_BeaconRateHz, 2.5);
    EXPECT_EQ(options.m_Settings.m_SessionGroup, 9u);
    EXPECT_EQ(options.m_Settings.m_StartDelaySeconds, 2.5);
    // Faults are kept by message number, whether the command line gives a name or a number:
    // GET_DEVICE_STATUS becomes 2 here, FACTORY_REBOOT becomes 62 below, and 64 is taken as it
    // stands.
    EXPECT_EQ(options.m_Runtime.m_Faults.m_ErrorFor.at(2), 17u);
    EXPECT_EQ(options.m_Runtime.m_Faults.m_NoReply.count(64), 1u);
    EXPECT_EQ(options.m_Runtime.m_Faults.m_LoseReply, std::set<std::uint8_t>{62});
    EXPECT_TRUE(options.m_Runtime.m_Faults.m_NoZeroLengthPacket);

    struct ICase
    {
        std::vector<std::string> m_Arguments;
        char const* m_pError;
    };
    // Among the rows are values just past a limit: a port number of 0, a path of eight ports where
    // USB allows seven, and a beacon rate of 1001. Others lack a part, such as --error 2 without
    // its code, or combine options that exclude each other.
    ICase const Bad[] = {
        {{"--dir", "/d", "--rate", "3"}, "rate"},
        {{"--dir", "/d", "--quat-rate", "20"}, "quat-rate"},
        {{"--dir", "/d", "--legacy", "--hard-sync"}, "legacy"},
        {{"--dir", "/d", "--beacon-rate", "0"}, "beacon-rate"},
        {{"--dir", "/d", "--beacon-rate", "1001"}, "beacon-rate"},
        {{"--dir", "/d", "--serial", "0"}, "serial"},
        {{"--dir", "/d", "--session-group", "0"}, "session-group"},
        {{"--dir", "/d", "--start-delay", "-1"}, "start-delay"},
        {{"--dir", "/d", "--serial"}, "--serial expects N"},
        {{"--dir", "/d", "--port", "1.0"}, "port"},
        {{"--dir", "/d", "--port", "1.2.3.4.5.6.7.8"}, "port"},
        {{"--dir", "/d", "--error", "2"}, "error"},
        {{"--dir", "/d", "--no-reply", "NOT_A_COMMAND"}, "no-reply"},
        {{"--dir", "/d", "--bogus"}, "unknown option --bogus"},
        {{"--dir", "/d", "stray"}, "unexpected argument"},
        {{"--dir", "/d", "--tag", std::string(4013, 'x')}, "tag"},
    };
    for (ICase const& rCase : Bad)
    {
        IEmulatorOptions ignored;
        // Accepting a bad line fails too, since the empty string returned on success contains none
        // of the expected texts.
        EXPECT_NE(ParseCommandLine(rCase.m_Arguments, ignored).find(rCase.m_pError), std::string::npos)
            << rCase.m_Arguments.back();
    }
}

// Hard-sync beacons come at the rate the sensors send them unless --beacon-rate says otherwise.
TEST(Options, BeaconsComeAtTheSensorsRateByDefault)
{
    IEmulatorOptions options;
    ASSERT_EQ(ParseCommandLine({"--dir", "/d", "--hard-sync"}, options), "");
    EXPECT_EQ(options.m_Settings.m_BeaconRateHz, ZEL::KESTRIX_BEACON_RATE_HZ);
}

// bcdDevice follows the firmware's version unless --bcd-device gives it, before or after --firmware.
TEST(Options, AnExplicitBcdDeviceWinsInEitherOrder)
{
    struct ICase
    {
        std::vector<std::string> m_Arguments;
        std::uint16_t m_BcdDevice;
    };
    // The last row puts --serial, which derives identity fields of its own, and --firmware after
    // the explicit value, and neither may replace it.
    ICase const Cases[] = {
        {{}, 0x1002},
        {{"--firmware", "9.1.0-x"}, 0x0901},
        {{"--bcd-device", "0x0345"}, 0x0345},
        {{"--firmware", "9.1.0-x", "--bcd-device", "0x0345"}, 0x0345},
        {{"--bcd-device", "0x0345", "--firmware", "9.1.0-x"}, 0x0345},
        {{"--bcd-device=0x0345", "--serial", "7", "--firmware=12.34"}, 0x0345},
    };
    for (ICase const& rCase : Cases)
    {
        std::vector<std::string> arguments{"--dir", "/d"};
        arguments.insert(arguments.end(), rCase.m_Arguments.begin(), rCase.m_Arguments.end());
        IEmulatorOptions options;
        ASSERT_EQ(ParseCommandLine(arguments, options), "");
        EXPECT_EQ(options.m_Identity.m_BcdDevice, rCase.m_BcdDevice) << testing::PrintToString(rCase.m_Arguments);
    }
}

// One settings object goes through all the calls, so each check builds on what the earlier texts
// left behind.
TEST(Options, ControlFileTakesOnlyLiveOptions)
{
    IRuntimeSettings runtime;
    // A # starts a comment anywhere on a line, blank lines and leading spaces are skipped, a value
    // follows a space or an equals sign, and a flag without a value is switched on.
    EXPECT_EQ(ApplyControlText("# status\nbattery 30  # low\n\n  no-zlp\nvanish-after=12\nthrottle 1200000\n", runtime), "");
    EXPECT_EQ(runtime.m_Status.m_BatteryPercent, 30);
    EXPECT_TRUE(runtime.m_Faults.m_NoZeroLengthPacket);
    EXPECT_EQ(runtime.m_Faults.m_VanishAfterRecords, std::optional<std::uint64_t>(12));
    EXPECT_EQ(runtime.m_ThrottleBytesPerSecond, 1200000u);
    // battery=200 is out of range and ends the run: storage before it is applied, logging after it
    // is not, and the battery keeps the 30 of the first call.
    EXPECT_NE(ApplyControlText("storage=10\nbattery=200\nlogging=1\n", runtime), "");
    EXPECT_EQ(runtime.m_Status.m_StoragePercent, std::optional<int>(10)); // lines before the bad one stay applied
    EXPECT_EQ(runtime.m_Status.m_BatteryPercent, 30);
    EXPECT_FALSE(runtime.m_Status.m_Logging);
    EXPECT_NE(ApplyControlText("serial=3\n", runtime).find("serial"), std::string::npos);
    // A storage of -1 removes the override instead of storing a number, and 0 switches a flag off
    // again.
    EXPECT_EQ(ApplyControlText("storage=-1\nno-zlp=0\n", runtime), "");
    EXPECT_FALSE(runtime.m_Status.m_StoragePercent);
    EXPECT_FALSE(runtime.m_Faults.m_NoZeroLengthPacket);
    EXPECT_TRUE(runtime.m_Status.m_Bluetooth);
    EXPECT_EQ(ApplyControlText("bluetooth 0\n", runtime), "");
    EXPECT_FALSE(runtime.m_Status.m_Bluetooth);
}
} // namespace

namespace
{
// Times are passed in by the caller, so the test steps through a minute without sleeping.
TEST(Throttle, HoldsStreamingToItsRate)
{
    using namespace std::chrono_literals;
    SensorSim::VThrottle throttle;
    auto const Start = SensorSim::VThrottle::TClock::time_point() + 1h;
    EXPECT_TRUE(throttle.Allows(Start)); // no limit by default
    throttle.SetRate(1000, Start);       // 1000 bytes per second
    // Setting a rate starts with an empty bucket, and sending needs more than zero bytes in it.
    // After 10 ms at 1000 bytes per second there are 10.
    EXPECT_FALSE(throttle.Allows(Start));
    EXPECT_TRUE(throttle.Allows(Start + 10ms));
    throttle.Spend(100); // 10 bytes in the bucket, 100 spent: 90 in debt
    EXPECT_FALSE(throttle.Allows(Start + 10ms));
    // Paying off 90 bytes takes 90 ms and leaves exactly zero, which is still refused, so one more
    // millisecond is needed. That is the 101 ms of the next check.
    EXPECT_EQ(throttle.WaitMilliseconds(Start + 10ms), 91);
    EXPECT_TRUE(throttle.Allows(Start + 101ms));
    // An idle minute saves at most 20 ms worth of bytes.
    EXPECT_TRUE(throttle.Allows(Start + 61s));
    // 20 ms at 1000 bytes per second is 20 bytes, so spending 21 leaves a debt of 1. Without the
    // cap about 60900 bytes would have been saved and the next check would fail.
    throttle.Spend(21);
    EXPECT_FALSE(throttle.Allows(Start + 61s));
}
} // namespace
