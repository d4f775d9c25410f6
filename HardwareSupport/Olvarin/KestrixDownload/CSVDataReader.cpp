/*
 * Turns the text dumps of a session back into converted samples. The constructor opens the
 * streams, passes their header lines and loads both timing dumps whole; after that each
 * UpdateSample call takes one more line from every output it is asked for. The streams keep their
 * own positions and are not rewound, so samples come out in file order and cannot be read twice.
 * The hard-sync dump is left unread until the first FillTimeMap call, and is used only when the
 * caller gave no map.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/CSVDataReader.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "Utils/UtilsDebug/CSVEntry.h"

#include <limits>
#include <utility>

namespace KestrixDownload
{
namespace
{
void SkipLine(std::ifstream& io_rStream)
{
    // The maximum count means no length limit, so a header of any length is passed. On a stream
    // that did not open nothing is read.
    io_rStream.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// Every line of a dump as entries of type T, each starting from T's zero value, until a line cannot be read.
template <typename T>
std::vector<T> ReadAll(std::istream& io_rStream)
{
    std::vector<T> entries;
    for (T entry{}; UtilsDebug::CSV::ReadEntry(entry, io_rStream); entry = T{})
        entries.push_back(entry);
    return entries;
}
} // namespace

VCSVDataReader::VCSVDataReader(std::string const& i_rPrefix, TKestrixTimeMap i_GivenTimeMap)
    : m_AccelerometerStream(i_rPrefix + ".lowg-accel.csv"), m_GyroscopeStream(i_rPrefix + ".lowg-gyro.csv"),
      m_MagnetometerStream(i_rPrefix + ".lowg-mag.csv"), m_HighGStream(i_rPrefix + ".highg-accel.csv"),
      m_HardSyncStream(i_rPrefix + ".hard_sync.csv"), m_LowGTimingStream(i_rPrefix + ".lowg-timing.csv"),
      m_HighGTimingStream(i_rPrefix + ".highg-timing.csv"), m_GivenTimeMap(std::move(i_GivenTimeMap))
{
    SkipLine(m_AccelerometerStream);
    SkipLine(m_LowGTimingStream);
    SkipLine(m_MagnetometerStream);
    // A file that did not open leaves its stream failed, so good() stands for "this dump exists".
    // It is asked before the header is skipped, because reaching the end of a very short file
    // would also clear it.
    if (m_GyroscopeStream.good())
    {
        m_OutputFlags |= ZEL::EKestrixOutput::EGyroscope;
        SkipLine(m_GyroscopeStream);
    }
    if (m_HighGStream.good())
    {
        m_OutputFlags |= ZEL::EKestrixOutput::EHighGAccelerometer;
        SkipLine(m_HighGStream);
        SkipLine(m_HighGTimingStream);
    }
    SkipLine(m_HardSyncStream);
    m_LowGTimeRecords = ReadAll<TKestrixTimeRecord>(m_LowGTimingStream);
    m_HighGTimeRecords = ReadAll<TKestrixTimeRecord>(m_HighGTimingStream);
}

ZEL::IBitFlags<ZEL::EKestrixOutput> VCSVDataReader::OutputFlags() const
{
    return m_OutputFlags;
}

void VCSVDataReader::BuildTimeMap()
{
    if (!m_GivenTimeMap.empty())
    {
        m_TimeMap = m_GivenTimeMap;
        return;
    }
    if (m_HardSyncStream.good() &&
        BuildTimeMapFromBeaconFrameTimes(m_TimeMap, ReadAll<ZEL::IKestrixHardSyncTimeEntry>(m_HardSyncStream),
                                         ZEL::KESTRIX_BEACON_RATE_HZ))
        return;
    // The assignment also replaces whatever an unsuccessful build left in the map.
    m_TimeMap = {{0.0, 0.0}, {1.0, 1.0}};
}

void VCSVDataReader::FillTimeMap(TKestrixTimeMap& o_rTimeMap)
{
    // Building once is required, not just quicker: the beacons are consumed from the stream, so a
    // second build would find none and fall back to the identity.
    if (!m_bTimeMapBuilt)
    {
        BuildTimeMap();
        m_bTimeMapBuilt = true;
    }
    o_rTimeMap = m_TimeMap;
}

TKestrixTimeRecords const& VCSVDataReader::TimeRecords(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs)
{
    // 0x23 is 32 + 2 + 1. A request for 128 alone selects the high-g records, while a mixed one
    // such as 129 selects the low-g records.
    constexpr ZEL::IBitFlags<ZEL::EKestrixOutput> s_LowGOutputs{std::uint8_t(0x23)};
    return i_rOutputs.AnySet(s_LowGOutputs) ? m_LowGTimeRecords : m_HighGTimeRecords;
}

std::ifstream& VCSVDataReader::InputStream(ZEL::EKestrixOutput i_Output)
{
    switch (i_Output)
    {
    case ZEL::EKestrixOutput::EAccelerometer: return m_AccelerometerStream;
    case ZEL::EKestrixOutput::EGyroscope: return m_GyroscopeStream;
    case ZEL::EKestrixOutput::EMagnetometer: return m_MagnetometerStream;
    case ZEL::EKestrixOutput::EHighGAccelerometer: return m_HighGStream;
    default: return m_NullStream;
    }
}

bool VCSVDataReader::ReadEntry(ZEL::EKestrixOutput i_Output, VKestrixSample& o_rSample)
{
    ZEL::TKestrixRawVector16 raw{};
    // Returning here leaves the sample's earlier value for this output in place.
    if (!UtilsDebug::CSV::ReadEntry(raw, InputStream(i_Output)))
        return false;
    return o_rSample.SetVector(i_Output, ZEL::KestrixConvertVector(i_Output, raw));
}

bool VCSVDataReader::UpdateSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs, VKestrixSample& o_rSample)
{
    bool bRead = true;
    // The visit has no early exit, so bRead turns the remaining calls into no-ops. Outputs before
    // the failing one have already advanced: if the gyroscope dump ends first, the accelerometer
    // has consumed one line more.
    i_rOutputs.ForEachFlag([&](ZEL::EKestrixOutput i_Output) {
        if (bRead)
            bRead = ReadEntry(i_Output, o_rSample);
    });
    return bRead;
}
} // namespace KestrixDownload
