// Helpers of the benchmarks over emulated sessions: the emulator's fastest recording settings, a session written
// into cache files through the data handler, a scratch directory, and the process's resident sizes. One thread.
#pragma once

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"
#include "tools/sensor-sim/Emulator/SessionLayout.h"
#include "tools/sensor-sim/Emulator/SessionRecords.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace BenchSupport
{
using KestrixUsb::VTransferSessionDataHandler;
using TClock = std::chrono::steady_clock;

constexpr std::uint32_t s_Serial = 12345;
constexpr char const* s_Prefix = "session";

inline SensorSim::ISessionSettings FastestSettings(double i_Seconds)
{
    SensorSim::ISessionSettings Settings;
    Settings.m_OutputRate = 0;  // 1125 Hz
    Settings.m_HighGRate = 0;   // 3200 Hz
    Settings.m_HardSync = true;
    Settings.m_Seconds = i_Seconds;
    return Settings;
}

// A "<kB> kB" field of /proc/self/status, in MiB.
inline double StatusMiB(char const* i_pField)
{
    std::ifstream Status("/proc/self/status");
    std::string Line;
    std::string const Prefix = std::string(i_pField) + ":";
    while (std::getline(Status, Line))
    {
        if (Line.compare(0, Prefix.size(), Prefix) == 0)
        {
            return std::stod(Line.substr(Prefix.size())) / 1024.0;
        }
    }
    return -1.0;
}

// Starts a new peak resident size (VmHWM) from the current one. False, said once on stderr, when the system
// refused: VmHWM is then the peak of the whole process so far, which says nothing about this run.
inline bool ResetPeakRss()
{
    // A reset peak lies within a page or so of the resident size; allow for the reads of the status file.
    constexpr double s_SlackMiB = 1.0;
    std::ofstream ClearRefs("/proc/self/clear_refs");
    bool const bReset = static_cast<bool>(ClearRefs << "5" << std::flush) &&
                        StatusMiB("VmHWM") - StatusMiB("VmRSS") <= s_SlackMiB;
    static bool s_bSaid = false;
    if (!bReset && !s_bSaid)
    {
        std::fprintf(stderr, "the peak resident size cannot be reset here (/proc/self/clear_refs): PeakRSS_MiB and "
                             "Growth_MiB are reported as -1\n");
        s_bSaid = true;
    }
    return bReset;
}

// The peak resident size since ResetPeakRss, in MiB, or -1 when i_bReset says that it failed.
inline double PeakRssMiB(bool i_bReset) { return i_bReset ? StatusMiB("VmHWM") : -1.0; }

// A directory of its own under /tmp, removed with its files at the end.
class VBenchDirectory
{
public:
    VBenchDirectory()
        : m_Path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("quennet-bench-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_Path);
    }
    // A directory at the given path, kept with its files at the end.
    explicit VBenchDirectory(boost::filesystem::path i_Path) : m_Path(std::move(i_Path)), m_bKeep(true)
    {
        boost::filesystem::create_directories(m_Path);
    }
    ~VBenchDirectory()
    {
        boost::system::error_code Ignored;
        if (!m_bKeep)
            boost::filesystem::remove_all(m_Path, Ignored);
    }
    VBenchDirectory(VBenchDirectory const&) = delete;
    VBenchDirectory& operator=(VBenchDirectory const&) = delete;
    boost::filesystem::path const& Path() const { return m_Path; }

    // The sizes of the files in the directory.
    std::vector<std::uintmax_t> FileSizes() const
    {
        std::vector<std::uintmax_t> Sizes;
        for (boost::filesystem::directory_iterator It(m_Path), End; It != End; ++It)
        {
            if (boost::filesystem::is_regular_file(It->path()))
                Sizes.push_back(boost::filesystem::file_size(It->path()));
        }
        return Sizes;
    }

private:
    boost::filesystem::path m_Path;
    bool m_bKeep = false;
};

inline std::uintmax_t Total(std::vector<std::uintmax_t> const& i_rSizes)
{
    std::uintmax_t Sum = 0;
    for (std::uintmax_t const Size : i_rSizes)
    {
        Sum += Size;
    }
    return Sum;
}

// Writes the whole session into the directory's cache files; returns the seconds spent in the handler.
inline double WriteSession(SensorSim::VSessionLayout const& i_rLayout, boost::filesystem::path const& i_rDirectory)
{
    SensorSim::VSessionLayout const& Layout = i_rLayout;
    auto const pHandler = ZEL::MakeShared<VTransferSessionDataHandler>(SensorSim::SessionIdOf(s_Serial, 0),
                                                                       i_rDirectory, s_Prefix, nullptr, nullptr);
    std::vector<SensorSim::IRecordSlot> const& Records = Layout.Records();
    TClock::duration InHandler{};
    ZEL::IKestrixSessionDataReply Reply;
    Reply.m_RecordCount = static_cast<TInt32>(Records.size());
    pHandler->SessionDataReply(Reply);
    std::vector<std::byte> Samples;
    for (std::size_t Index = 0; Index < Records.size(); ++Index)
    {
        SensorSim::TBytes const Payload = SensorSim::RecordNotificationPayload(Layout, Index);
        Samples.assign(Payload.begin() + ZEL::IKestrixRecordHeader::s_WireSize, Payload.end());
        ZEL::IKestrixRecordHeader const Header = SensorSim::RecordHeaderOf(Layout, Records[Index]);
        TClock::time_point const Start = TClock::now();
        pHandler->SessionDataItem(Header, Samples);
        InHandler += TClock::now() - Start;
    }
    TClock::time_point const Start = TClock::now();
    pHandler->SessionDataEnd(ZEL::Result::Ok);
    InHandler += TClock::now() - Start;
    ZEL::IResult Result = ZEL::Result::NotSet;
    if (!pHandler->Complete(Result, 0) || !Result)
    {
        std::fprintf(stderr, "cache write failed: %s\n", Result.Description());
    }
    return std::chrono::duration<double>(InHandler).count();
}

} // namespace BenchSupport
