/*
 * Turns command-line arguments and control-file text into emulator options, both through one table
 * of option specs. Each spec pairs a name with an applier that parses the value and stores it; an
 * empty string returned means success, any other text is the error. ParseCommandLine collects its
 * pairs before applying them, because the serial has to come first and bcd-device last.
 * ApplyControlText works line by line and accepts only the specs marked live. The usage text is
 * generated from the same table.
 */
#include "tools/sensor-sim/Emulator/Options.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixSessionLimits.h"
#include "HardwareSupport/Olvarin/KestrixCommon/MessageType.h"
#include "HardwareSupport/Olvarin/KestrixCommon/ResultCode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

namespace SensorSim
{
namespace
{
using TApply = std::function<std::string(IEmulatorOptions&, std::string const&)>;

// One row of the option table. m_Apply returns an error without the option's name, which
// ApplyOption puts in front. It is null for an option that ParseCommandLine handles itself.
struct IOptionSpec
{
    char const* m_pName;
    char const* m_pValue; // null for a flag
    bool m_Live;          // allowed in the control file
    char const* m_pHelp;
    TApply m_Apply;
};

std::optional<long long> ParseInteger(std::string const& i_rText, long long i_Minimum, long long i_Maximum)
{
    // strtoll reads an empty text as 0 and ends at its terminator, so without this test an empty
    // value would pass as zero.
    if (i_rText.empty())
    {
        return std::nullopt;
    }
    char* pEnd = nullptr;
    // strtoll reports overflow only through errno and does not reset it on success, so an older
    // error would otherwise be taken for this call's.
    errno = 0;
    // Base 0 accepts decimal, hexadecimal and octal: "0x10" is 16 and "010" is 8, while "08" is
    // refused because parsing stops at the 8.
    long long const Value = std::strtoll(i_rText.c_str(), &pEnd, 0);
    if (errno != 0 || *pEnd != '\0' || Value < i_Minimum || Value > i_Maximum)
    {
        return std::nullopt;
    }
    return Value;
}

std::optional<double> ParseNumber(std::string const& i_rText, double i_Minimum, double i_Maximum)
{
    if (i_rText.empty())
    {
        return std::nullopt;
    }
    char* pEnd = nullptr;
    double const Value = std::strtod(i_rText.c_str(), &pEnd);
    // Written as a negated "inside the range" test so that NaN, for which both comparisons are
    // false, is refused. An overflowing number becomes infinite and falls outside the finite
    // bounds.
    if (*pEnd != '\0' || !(Value >= i_Minimum && Value <= i_Maximum))
    {
        return std::nullopt;
    }
    return Value;
}

std::optional<bool> ParseBool(std::string const& i_rText)
{
    // The spellings are matched exactly, so "On" or "TRUE" yields no value and the caller reports
    // an error.
    if (i_rText == "1" || i_rText == "on" || i_rText == "true" || i_rText == "yes")
    {
        return true;
    }
    if (i_rText == "0" || i_rText == "off" || i_rText == "false" || i_rText == "no")
    {
        return false;
    }
    return std::nullopt;
}

// A message type by number or by its name in the protocol's table.
std::optional<std::uint8_t> ParseCommand(std::string const& i_rText)
{
    // The number is tried first and need not be in the protocol's table, so faults can also be set
    // for message types without a name. A number outside 0..255 falls through to the name search
    // and finds nothing there.
    if (std::optional<long long> const Number = ParseInteger(i_rText, 0, 255))
    {
        return static_cast<std::uint8_t>(*Number);
    }
    for (KestrixCommon::EMessageType const Type : ZEL::Enum::Values<KestrixCommon::EMessageType>())
    {
        std::string name;
        if (ZEL::Enum::ValueToName(Type, name) && name == i_rText)
        {
            return static_cast<std::uint8_t>(Type);
        }
    }
    return std::nullopt;
}

// A sensor result code by number or by its name in the protocol's table.
std::optional<std::uint32_t> ParseResultCode(std::string const& i_rText)
{
    // The upper bound is the largest 32-bit value, so the cast below loses nothing. As with
    // commands, a code without a name is accepted.
    if (std::optional<long long> const Number = ParseInteger(i_rText, 0, 0xFFFFFFFFLL))
    {
        return static_cast<std::uint32_t>(*Number);
    }
    for (KestrixCommon::EResultCode const Code : ZEL::Enum::Values<KestrixCommon::EResultCode>())
    {
        std::string name;
        if (ZEL::Enum::ValueToName(Code, name) && name == i_rText)
        {
            return static_cast<std::uint32_t>(Code);
        }
    }
    return std::nullopt;
}

// Appliers for the common shapes of option.
template <class T>
TApply Integer(T IEmulatorOptions::*i_pMember, long long i_Minimum, long long i_Maximum)
{
    // Captures by value, because the returned function outlives this call's parameters. The bounds
    // given must fit T, since the cast after the range check does not test again.
    return [=](IEmulatorOptions& io_rOptions, std::string const& i_rValue) -> std::string {
        std::optional<long long> const Value = ParseInteger(i_rValue, i_Minimum, i_Maximum);
        if (!Value)
        {
            return "expects a whole number from " + std::to_string(i_Minimum) + " to " + std::to_string(i_Maximum);
        }
        io_rOptions.*i_pMember = static_cast<T>(*Value);
        return "";
    };
}

TApply Text(std::string IEmulatorOptions::*i_pMember)
{
    // Takes the value unchanged, the empty text included; an empty directory is caught later by
    // Validate.
    return [=](IEmulatorOptions& io_rOptions, std::string const& i_rValue) -> std::string {
        io_rOptions.*i_pMember = i_rValue;
        return "";
    };
}

template <class TAssign>
TApply Setting(long long i_Minimum, long long i_Maximum, TAssign i_Assign)
{
    // For targets inside nested structs, which a pointer to a member of IEmulatorOptions cannot
    // reach. The assigner gets a value already in range and may still refuse it by returning an
    // error, as the rate options do.
    return [=](IEmulatorOptions& io_rOptions, std::string const& i_rValue) -> std::string {
        std::optional<long long> const Value = ParseInteger(i_rValue, i_Minimum, i_Maximum);
        if (!Value)
        {
            return "expects a whole number from " + std::to_string(i_Minimum) + " to " + std::to_string(i_Maximum);
        }
        return i_Assign(io_rOptions, *Value);
    };
}

template <class TAssign>
TApply Flag(TAssign i_Assign)
{
    // A flag given without a value arrives here as "1", but an explicit value works too:
    // "--hard-sync=0" turns it off again.
    return [=](IEmulatorOptions& io_rOptions, std::string const& i_rValue) -> std::string {
        std::optional<bool> const Value = ParseBool(i_rValue);
        if (!Value)
        {
            return "expects 0 or 1";
        }
        i_Assign(io_rOptions, *Value);
        return "";
    };
}

template <class TAssign>
TApply CommandSet(TAssign i_Assign)
{
    return [=](IEmulatorOptions& io_rOptions, std::string const& i_rValue) -> std::string {
        std::optional<std::uint8_t> const Command = ParseCommand(i_rValue);
        if (!Command)
        {
            return "expects a message type number or name";
        }
        // The assigner must return a reference to one of the fault sets, hence the explicit return
        // types in the table; a lambda with a deduced type would return a copy and the insertion
        // would be lost. Repeated options add to the set, and a command given twice counts once.
        i_Assign(io_rOptions.m_Runtime.m_Faults).insert(*Command);
        return "";
    };
}

std::string ApplyOutputs(IEmulatorOptions& io_rOptions, std::string const& i_rValue)
{
    ISessionSettings& rSettings = io_rOptions.m_Settings;
    // Everything is switched off first, so the list replaces the default instead of adding to it:
    // "accel,mag" leaves gyroscope and high-g off. An empty list or "none" leaves all four off.
    rSettings.m_Accelerometer = rSettings.m_Gyroscope = rSettings.m_Magnetometer = rSettings.m_HighG = false;
    std::istringstream list(i_rValue);
    std::string name;
    while (std::getline(list, name, ','))
    {
        if (name == "accel")
        {
            rSettings.m_Accelerometer = true;
        }
        else if (name == "gyro")
        {
            rSettings.m_Gyroscope = true;
        }
        else if (name == "mag")
        {
            rSettings.m_Magnetometer = true;
        }
        else if (name == "highg")
        {
            rSettings.m_HighG = true;
        }
        else if (name != "none")
        {
            return "expects a comma-separated list of accel, gyro, mag, highg (or none)";
        }
    }
    return "";
}

std::string ApplyPort(IEmulatorOptions& io_rOptions, std::string const& i_rValue)
{
    // Collected in a local list and stored only after every check, so a refused path leaves the
    // ports as they were. "1.4.2" becomes 1, 4, 2 with the root first; an empty piece, as in
    // "1..2", is refused by ParseInteger.
    std::vector<std::uint8_t> ports;
    std::istringstream path(i_rValue);
    std::string number;
    while (std::getline(path, number, '.'))
    {
        std::optional<long long> const Port = ParseInteger(number, 1, 255);
        if (!Port)
        {
            return "expects port numbers 1..255 joined by dots";
        }
        ports.push_back(static_cast<std::uint8_t>(*Port));
    }
    // An empty value yields no pieces at all and is caught here rather than in the loop.
    if (ports.empty() || ports.size() > 7)
    {
        return "expects 1 to 7 port numbers";
    }
    io_rOptions.m_Identity.m_Ports = ports;
    return "";
}

std::string ApplyError(IEmulatorOptions& io_rOptions, std::string const& i_rValue)
{
    // Splits at the last colon: "5:0x20" sets code 32 for command 5.
    std::size_t const Colon = i_rValue.rfind(':');
    // Both halves stay empty when there is no colon, which leads to the one format error below.
    // The test also keeps Colon + 1 from wrapping to 0 and reading the whole text as a code.
    std::optional<std::uint8_t> const Command =
        Colon == std::string::npos ? std::nullopt : ParseCommand(i_rValue.substr(0, Colon));
    std::optional<std::uint32_t> const Code =
        Colon == std::string::npos ? std::nullopt : ParseResultCode(i_rValue.substr(Colon + 1));
    if (!Command || !Code)
    {
        return "expects COMMAND:CODE (numbers or names)";
    }
    // One code is kept for each command, so a later option for the same command replaces the
    // earlier code.
    io_rOptions.m_Runtime.m_Faults.m_ErrorFor[*Command] = *Code;
    return "";
}

std::vector<IOptionSpec> const& OptionSpecs()
{
    using O = IEmulatorOptions;
    // Built on the first call and constant from then on, which lets FindSpec return pointers into
    // it that stay valid. The strings after the live mark appear in the usage text. A live entry
    // must change nothing but m_Runtime, because ApplyControlText copies only that part back.
    static std::vector<IOptionSpec> const SPECS{
        {"dir", "DIR", false, "the bus directory (default: $USBSIM_DIR)", Text(&O::m_Directory)},
        {"serial", "N", false, "serial number 1..99999999 (default 1); derives every identity field", nullptr},
        {"bus", "N", false, "bus number 1..255 (default 1)",
         Setting(1, 255, [](O& o, long long v) { o.m_Identity.m_Bus = std::uint8_t(v); return std::string(); })},
        {"port", "P[.P...]", false, "port path, root first (default: derived from the serial)", ApplyPort},
        {"vendor", "ID", false, "USB vendor id (default 0x3156)",
         Setting(0, 0xFFFF, [](O& o, long long v) { o.m_Identity.m_VendorId = std::uint16_t(v); return std::string(); })},
        {"product", "ID", false, "USB product id (default 0x0001)",
         Setting(0, 0xFFFF, [](O& o, long long v) { o.m_Identity.m_ProductId = std::uint16_t(v); return std::string(); })},
        {"serial-text", "TEXT", false, "serial number text it reports, at most 12 bytes (default: SN and the serial)",
         [](O& o, std::string const& v) {
             if (v.size() > 12)
             {
                 return std::string("expects at most 12 bytes");
             }
             o.m_Identity.m_SerialText = v;
             return std::string();
         }},
        {"firmware", "TEXT", false, "firmware version text, at most 40 bytes (default 10.2.3-sim)",
         [](O& o, std::string const& v) {
             if (v.size() > 40)
             {
                 return std::string("expects at most 40 bytes");
             }
             o.m_Identity.m_Firmware = v;
             o.m_Identity.m_BcdDevice = BcdDeviceOfFirmware(v); // an explicit --bcd-device is applied after it
             return std::string();
         }},
        {"bcd-device", "N", false, "bcdDevice (default: BCD of the firmware's major.minor)",
         Setting(0, 0xFFFF, [](O& o, long long v) { o.m_Identity.m_BcdDevice = std::uint16_t(v); return std::string(); })},
        {"battery", "PCT", true, "battery remaining 0..100 (default 80)",
         Setting(0, 100, [](O& o, long long v) { o.m_Runtime.m_Status.m_BatteryPercent = int(v); return std::string(); })},
        {"storage", "PCT", true, "storage used 0..100, or -1 for 2 per stored session (default)",
         Setting(-1, 100, [](O& o, long long v) {
             // The range starts at -1, so that is the only negative value to arrive here. It
             // clears the fixed percentage, whereas 0 is a real setting of zero percent.
             o.m_Runtime.m_Status.m_StoragePercent = v < 0 ? std::nullopt : std::optional<int>(int(v));
             return std::string();
         })},
        {"logging", "0|1", true, "recording a session now (default 0)",
         Flag([](O& o, bool v) { o.m_Runtime.m_Status.m_Logging = v; })},
        {"bluetooth", "0|1", true, "Bluetooth on at plug-in; a change from the control file is notified (default 1)",
         Flag([](O& o, bool v) { o.m_Runtime.m_Status.m_Bluetooth = v; })},
        {"max-sessions", "N", false, "sessions the sensor can hold (default 64)", Integer(&O::m_MaximumSessions, 0, 1000000)},
        {"sessions", "N", false, "stored sessions of a fresh sensor (default 2)", Integer(&O::m_SessionCount, 0, 65535)},
        {"seconds", "S", false, "length of every session in seconds (default 10)",
         [](O& o, std::string const& v) {
             std::optional<double> const S = ParseNumber(v, 0.001, 86400.0);
             if (!S)
             {
                 return std::string("expects seconds from 0.001 to 86400");
             }
             o.m_Settings.m_Seconds = *S;
             return std::string();
         }},
        {"outputs", "LIST", false, "recorded outputs: accel,gyro,mag,highg or none (default all four)", ApplyOutputs},
        {"rate", "CODE", false, "low-g rate code 0, 1, 4, 8 or 10: 1125 Hz / (code + 1) (default 4)",
         Setting(0, 10, [](O& o, long long v) {
             // The range check lets 0..10 through and this test removes the codes in between. Code
             // 4 gives 1125 / 5 = 225 Hz, code 10 about 102 Hz.
             if (v != 0 && v != 1 && v != 4 && v != 8 && v != 10)
             {
                 return std::string("expects 0, 1, 4, 8 or 10");
             }
             o.m_Settings.m_OutputRate = std::uint8_t(v);
             return std::string();
         })},
        {"quat-rate", "HZ", false, "quaternion rate 50..225 Hz; quaternion records replace low-g records (default 0: off)",
         Setting(0, 225, [](O& o, long long v) {
             // 0 means off and must pass, so the lower limit of 50 cannot be part of the range
             // check; 1..49 are refused here.
             if (v != 0 && v < 50)
             {
                 return std::string("expects 0 or 50..225");
             }
             o.m_Settings.m_QuaternionRate = std::uint16_t(v);
             return std::string();
         })},
        {"highg-rate", "CODE", false, "high-g rate code 0..3: base / (code + 1) (default 3)",
         Setting(0, 3, [](O& o, long long v) { o.m_Settings.m_HighGRate = std::uint8_t(v); return std::string(); })},
        {"highg-base-1600", nullptr, false, "high-g base rate 1600 Hz instead of 3200 Hz",
         Flag([](O& o, bool v) { o.m_Settings.m_HighGBase1600Hz = v; })},
        {"drift-ppm", "PPM", false, "the sensor clock runs fast by PPM (negative: slow; default 0)",
         [](O& o, std::string const& v) {
             // The limits amount to one percent either way: at 10000 ppm the sensor clock gains
             // 0.1 s over a 10 s session.
             std::optional<double> const Ppm = ParseNumber(v, -10000.0, 10000.0);
             if (!Ppm)
             {
                 return std::string("expects -10000..10000");
             }
             o.m_Settings.m_DriftPpm = *Ppm;
             return std::string();
         }},
        {"start-delay", "S", false, "every session starts S true seconds later, 0..86400 (default 0)",
         [](O& o, std::string const& v) {
             std::optional<double> const Delay = ParseNumber(v, 0.0, 86400.0);
             if (!Delay)
             {
                 return std::string("expects 0..86400");
             }
             o.m_Settings.m_StartDelaySeconds = *Delay;
             return std::string();
         }},
        {"hard-sync", nullptr, false, "record hard-sync beacons (--beacon-rate per true second)",
         Flag([](O& o, bool v) { o.m_Settings.m_HardSync = v; })},
        {"beacon-rate", "HZ", false, "hard-sync beacons per true second, 0.01..1000 (default 25, as sensors send them)",
         [](O& o, std::string const& v) {
             std::optional<double> const Rate = ParseNumber(v, 0.01, 1000.0);
             if (!Rate)
             {
                 return std::string("expects 0.01..1000");
             }
             o.m_Settings.m_BeaconRateHz = *Rate;
             return std::string();
         }},
        {"legacy", nullptr, false, "sessions of the older firmware: record types 6, 7, 8, 11, microsecond times",
         Flag([](O& o, bool v) { o.m_Settings.m_Legacy = v; })},
        {"position", "N", false, "device position 0..255 (default 0)",
         Setting(0, 255, [](O& o, long long v) { o.m_Settings.m_Position = std::uint8_t(v); return std::string(); })},
        {"session-group", "N", false, "session ids derive from N, 1..99999999 (default: the serial)",
         Setting(1, MAXIMUM_SERIAL, [](O& o, long long v) {
             o.m_Settings.m_SessionGroup = std::uint32_t(v);
             return std::string();
         })},
        {"tag", "TEXT", false, "tag of every session of a fresh sensor, at most 4012 bytes (default \"Session <n>\")",
         [](O& o, std::string const& v) {
             // The limit also stands as a number in the message and in the help text, so all three
             // have to change together.
             if (v.size() > ZEL::KESTRIX_MAXIMUM_SESSION_TAG_SIZE)
             {
                 return std::string("expects at most 4012 bytes");
             }
             o.m_Tag = v;
             return std::string();
         }},
        {"state", "FILE", false, "keep the stored sessions in FILE across restarts", Text(&O::m_StatePath)},
        {"control", "FILE", false, "apply FILE's live options on SIGUSR1", Text(&O::m_ControlPath)},
        {"throttle", "BYTES", true, "stream at most BYTES per second; 1200000 is full-speed USB (default 0: no limit)",
         Setting(0, 1LL << 40, [](O& o, long long v) {
             o.m_Runtime.m_ThrottleBytesPerSecond = std::uint64_t(v);
             return std::string();
         })},
        {"vanish-after", "N", true, "leave the bus after N streamed records (0: never)",
         Setting(0, 1LL << 40, [](O& o, long long v) {
             // Zero is stored as no limit, so that it means never and not after zero records.
             o.m_Runtime.m_Faults.m_VanishAfterRecords = v == 0 ? std::nullopt : std::optional<std::uint64_t>(v);
             return std::string();
         })},
        {"no-reply", "CMD", true, "never answer CMD (number or name; repeatable)",
         CommandSet([](IFaults& f) -> std::set<std::uint8_t>& { return f.m_NoReply; })},
        {"lose-reply", "CMD", true, "carry CMD out but send no answer: a reboot leaves before its reply (repeatable)",
         CommandSet([](IFaults& f) -> std::set<std::uint8_t>& { return f.m_LoseReply; })},
        {"error", "CMD:CODE", true, "answer CMD with an error response of CODE (repeatable)", ApplyError},
        {"malformed", "CMD", true, "answer CMD with a burst of malformed packets (repeatable)",
         CommandSet([](IFaults& f) -> std::set<std::uint8_t>& { return f.m_Malformed; })},
        {"wrong-id", "CMD", true, "answer CMD with the message id + 1 (repeatable)",
         CommandSet([](IFaults& f) -> std::set<std::uint8_t>& { return f.m_WrongId; })},
        {"no-zlp", nullptr, true, "no zero-length packet after a packet whose size is a multiple of 64",
         Flag([](O& o, bool v) { o.m_Runtime.m_Faults.m_NoZeroLengthPacket = v; })},
        {"clear-faults", nullptr, true, "drop every fault set so far",
         Flag([](O& o, bool v) {
             // Order matters: this drops the faults set before it and leaves later ones alone.
             // Faults persist from one control file to the next, because each reload starts from
             // the current settings, so a file meant to replace them begins with this option. The
             // value 0 does nothing.
             if (v)
             {
                 o.m_Runtime.m_Faults = IFaults();
             }
         })},
        {"help", nullptr, false, "print this summary", Flag([](O& o, bool v) { o.m_Help = v; })},
    };
    return SPECS;
}

IOptionSpec const* FindSpec(std::string const& i_rName)
{
    // Names must match in full; abbreviations are not recognised. A null result is left for the
    // callers to report, each in its own words.
    for (IOptionSpec const& rSpec : OptionSpecs())
    {
        if (i_rName == rSpec.m_pName)
        {
            return &rSpec;
        }
    }
    return nullptr;
}

std::string ApplyOption(IOptionSpec const& i_rSpec, std::string const& i_rValue, IEmulatorOptions& io_rOptions)
{
    // True for "serial", which ParseCommandLine has already applied. Calling an empty
    // std::function would throw.
    if (!i_rSpec.m_Apply)
    {
        return "";
    }
    std::string const Error = i_rSpec.m_Apply(io_rOptions, i_rValue);
    return Error.empty() ? Error : std::string(i_rSpec.m_pName) + ": " + Error;
}

// Checks rules that span several options, so it runs after all of them are applied and their order
// does not matter. The control file needs no such check, since its live options do not touch the
// settings tested here.
std::string Validate(IEmulatorOptions const& i_rOptions)
{
    ISessionSettings const& rSettings = i_rOptions.m_Settings;
    if (rSettings.m_Legacy && (rSettings.m_QuaternionRate != 0 || rSettings.m_HardSync))
    {
        return "legacy: the older firmware has no quaternion or hard-sync records";
    }
    if (i_rOptions.m_Directory.empty())
    {
        return "no bus: give --dir or set USBSIM_DIR";
    }
    return "";
}
} // namespace

// Works in passes: split the arguments, apply the serial, then apply the rest in the order given,
// so the last of a repeated option wins. On an error o_rOptions may already be partly changed, and
// the caller should not use it.
std::string ParseCommandLine(std::vector<std::string> const& i_rArguments, IEmulatorOptions& o_rOptions)
{
    // Split into (spec, value) pairs first: --serial sets the identity every other identity option changes.
    std::vector<std::pair<IOptionSpec const*, std::string>> given;
    for (std::size_t i = 0; i < i_rArguments.size(); ++i)
    {
        std::string const& rArgument = i_rArguments[i];
        if (rArgument.rfind("--", 0) != 0)
        {
            return "unexpected argument \"" + rArgument + "\"";
        }
        std::size_t const Equals = rArgument.find('=');
        // The count excludes the two dashes: in "--rate=4" the equals sign is at index 6, so 4
        // characters are taken, "rate". Without an equals sign the rest of the argument is the
        // name.
        std::string const Name = rArgument.substr(2, Equals == std::string::npos ? std::string::npos : Equals - 2);
        IOptionSpec const* const pSpec = FindSpec(Name);
        if (pSpec == nullptr)
        {
            return "unknown option --" + Name;
        }
        std::string value = "1";
        if (Equals != std::string::npos)
        {
            value = rArgument.substr(Equals + 1);
        }
        else if (pSpec->m_pValue != nullptr)
        {
            if (i + 1 >= i_rArguments.size())
            {
                return "--" + Name + " expects " + pSpec->m_pValue;
            }
            // The next argument is taken whatever it looks like, so negative numbers work:
            // "--drift-ppm -50". Advancing i keeps the value from being read as an option of its
            // own.
            value = i_rArguments[++i];
        }
        given.emplace_back(pSpec, value);
    }
    // Read before the given options are applied, so an explicit --dir overrides the environment.
    if (char const* const pDirectory = std::getenv("USBSIM_DIR"))
    {
        o_rOptions.m_Directory = pDirectory;
    }
    for (auto const& [pSpec, rValue] : given)
    {
        // Replaces the whole identity, which is why it happens before the other options: in "--bus
        // 3 --serial 7" the bus number would otherwise be lost.
        if (std::string(pSpec->m_pName) == "serial")
        {
            std::optional<long long> const Serial = ParseInteger(rValue, 1, MAXIMUM_SERIAL);
            if (!Serial)
            {
                return "serial: expects a whole number from 1 to " + std::to_string(MAXIMUM_SERIAL);
            }
            o_rOptions.m_Identity = MakeSensorIdentity(static_cast<std::uint32_t>(*Serial));
        }
    }
    // --bcd-device last: given, it wins over the bcdDevice --firmware derives, whatever their order.
    std::stable_partition(given.begin(), given.end(),
                          [](auto const& i_rGiven) { return std::string(i_rGiven.first->m_pName) != "bcd-device"; });
    // The partition above is stable because order still counts among the others: --clear-faults
    // drops only the faults given before it.
    for (auto const& [pSpec, rValue] : given)
    {
        std::string const Error = ApplyOption(*pSpec, rValue, o_rOptions);
        if (!Error.empty())
        {
            return Error;
        }
    }
    // Asking for help needs no bus directory, so the final check is skipped; a malformed option is
    // still reported.
    return o_rOptions.m_Help ? "" : Validate(o_rOptions);
}

std::string ApplyControlText(std::string const& i_rText, IRuntimeSettings& io_rRuntime)
{
    // A scratch object, needed because the appliers take complete options. Only its runtime part
    // is filled in and copied back.
    IEmulatorOptions options;
    options.m_Runtime = io_rRuntime;
    std::istringstream lines(i_rText);
    std::string line;
    std::string error;
    while (error.empty() && std::getline(lines, line))
    {
        // A '#' starts a comment anywhere in the line, even inside a value. Without one, find
        // returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::size_t const Begin = line.find_first_not_of(" \t\r");
        if (Begin == std::string::npos)
        {
            continue;
        }
        // Trims both ends, including the carriage return of a file with Windows line endings,
        // which would otherwise become part of the value.
        line = line.substr(Begin, line.find_last_not_of(" \t\r") + 1 - Begin);
        // The name ends at the first blank or equals sign, and the whole run of these is skipped:
        // in "battery = 50" the separator is at 7 and the value starts at 10. "battery=50" and
        // "battery 50" give the same result.
        std::size_t const Separator = line.find_first_of("= \t");
        std::string const Name = line.substr(0, Separator);
        std::string value = "1";
        if (Separator != std::string::npos)
        {
            std::size_t const ValueBegin = line.find_first_not_of("= \t", Separator);
            // A separator with nothing behind it, as in "battery =", gives an empty value, which
            // the number parser refuses; it is not treated as a bare flag.
            value = ValueBegin == std::string::npos ? "" : line.substr(ValueBegin);
        }
        IOptionSpec const* const pSpec = FindSpec(Name);
        // The null test comes first, so m_Live is read only from a spec that was found. An option
        // that exists but is not live gets the same message as an unknown one.
        error = pSpec == nullptr || !pSpec->m_Live ? "control: unknown or fixed option \"" + Name + "\""
                                                   : ApplyOption(*pSpec, value, options);
        if (error.empty())
        {
            // Copied back after each good line, so the lines before an error stay in effect while
            // the failing line changes nothing, even if its applier had already altered the
            // scratch object.
            io_rRuntime = options.m_Runtime;
        }
    }
    return error;
}

std::string UsageText()
{
    std::string text = "usage: sensor-sim [--option value]...\n"
                       "Plays one sensor on the simulated USB bus (docs/usb-simulation.md).\n"
                       "Options marked * may also appear in the control file.\n";
    for (IOptionSpec const& rSpec : OptionSpecs())
    {
        std::string left = std::string("  --") + rSpec.m_pName + (rSpec.m_pValue ? std::string(" ") + rSpec.m_pValue : "");
        // Pads the left column to 26 characters but always adds at least one blank, so a longer
        // entry would shift its help text instead of running into it. "  --port P[.P...]" has 17
        // characters and gets 9 blanks.
        left.resize(std::max<std::size_t>(left.size() + 1, 26), ' ');
        text += left + (rSpec.m_Live ? "* " : "  ") + rSpec.m_pHelp + "\n";
    }
    return text;
}
} // namespace SensorSim
