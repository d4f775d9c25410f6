/*
 * Copies the caches of a finished transfer into text files, value by value and without converting
 * units. WriteDebugDumps names the cache, value type, suffix and header for each dump; WriteDump
 * does the shared work, and the value type selects the WriteLine overload that lays out a line.
 * Dumps are independent of each other, and Keep reduces their outcomes to the first failure.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/DebugDumps.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTimeSource.h"
#include "HardwareSupport/Olvarin/KestrixDownload/OutputFailure.h"
#include "HardwareSupport/Olvarin/KestrixUsb/SessionCacheFormat.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"
#include "Utils/UtilsDebug/CSVEntry.h"
#include "Utils/UtilsFileSystem/StandardStreams.h"

#include <cerrno>
#include <fstream>

namespace KestrixDownload
{
namespace
{
using ZEL::EKestrixOutput;
using ZEL::EKestrixTimeSource;

constexpr char s_TimingHeader[] = "index,timestamp";
constexpr char s_VectorHeader[] = "x,y,z";
constexpr char s_HardSyncHeader[] = "frame_number,delivery_time,predicted_time,predicted_period";

// One line per cached value.
void WriteLine(std::ostream& io_rStream, KestrixUsb::TSampleTimingEntry const& i_rEntry)
{
    // The stamp is written as its tick value, not in seconds.
    io_rStream << i_rEntry.first << ',' << i_rEntry.second.Tick() << '\n';
}
void WriteLine(std::ostream& io_rStream, ZEL::TKestrixRawVector16 const& i_rValue)
{
    io_rStream << i_rValue[0] << ',' << i_rValue[1] << ',' << i_rValue[2] << '\n';
}
void WriteLine(std::ostream& io_rStream, ZEL::IKestrixHardSyncRecord const& i_rRecord)
{
    UtilsDebug::CSV::Detail::DoWriteEntry(i_rRecord, io_rStream, false);
    io_rStream << '\n';
}

// Keeps the first failure.
void Keep(ZEL::IResult& io_rFirst, ZEL::IResult i_Result)
{
    // Only a failure that follows an Ok is stored, so DiskFull from one dump is not replaced by
    // FileNotOpen from a later one.
    if (io_rFirst && !i_Result)
        io_rFirst = i_Result;
}

// Writes one dump of the cache of i_Key (an output or time source) with values of type TValue.
template <typename TValue, typename TKey>
ZEL::IResult WriteDump(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer, TKey i_Key,
                       boost::filesystem::path const& i_rBasePath, char const* i_pSuffix, char const* i_pHeader)
{
    // An absent cache counts as success and creates no file. VCSVDataReader relies on this: it
    // announces the gyroscope and high-g outputs only when their files open.
    if (!i_rTransfer.HasOutputCache(i_Key))
        return ZEL::Result::Ok;
    boost::filesystem::path path = i_rBasePath;
    // Appending with += adds no separator, so the base "out/run1" becomes
    // "out/run1.lowg-accel.csv"; /= would make the suffix a file inside a directory "run1".
    path += i_pSuffix;
    auto [stream, opened] = UtilsFileSystem::OutputStream(path, UtilsFileSystem::EFileMode::Text);
    if (!opened)
        return ZEL::Result::FileNotOpen;

    ZEL::IResult result = ZEL::Result::Ok;
    // Cleared so that a failure below is judged by an error number from this dump, not one left by
    // earlier work.
    errno = 0;
    stream << i_pHeader << '\n';
    KestrixUsb::VTransferCacheReader reader = i_rTransfer.OutputCacheReader(i_Key);
    TValue value{};
    // The stream is tested first, so no further value is read once writing has failed. ReadValue
    // ends the loop both at the end of the cache and on a read error; the IsOpen test below tells
    // them apart.
    while (stream.good() && reader.ReadValue(value))
        WriteLine(stream, value);
    // Flushing brings out errors of text still in the buffer while errno can still name their
    // cause.
    if (stream.good())
        stream.flush();
    if (!stream.good())
        Keep(result, OutputFailureFromErrorNumber(errno));
    errno = 0;
    stream.close();
    // A stream that failed earlier still reports failure here, but Keep holds on to the earlier
    // cause.
    if (stream.fail())
        Keep(result, OutputFailureFromErrorNumber(errno));
    // Checked last, so a write failure takes precedence over a cache failure. The lines written
    // before a read error stay in the file.
    if (!reader.IsOpen())
        Keep(result, ZEL::Result::FileIOFailure); // the cache could not be opened or read
    return result;
}
} // namespace

ZEL::IResult WriteDebugDumps(KestrixUsb::VTransferSessionDataHandler const& i_rTransfer,
                             boost::filesystem::path const& i_rBasePath)
{
    using TTiming = KestrixUsb::TSampleTimingEntry;
    using TVector = ZEL::TKestrixRawVector16;
    auto const& transfer = i_rTransfer;
    auto const& base = i_rBasePath;
    ZEL::IResult result = ZEL::Result::Ok;
    // WriteDump is an argument and therefore runs before Keep looks at the result, so every dump
    // is attempted whatever happened to those before it.
    Keep(result, WriteDump<TTiming>(transfer, EKestrixTimeSource::ELowG, base, ".lowg-timing.csv", s_TimingHeader));
    Keep(result, WriteDump<TVector>(transfer, EKestrixOutput::EAccelerometer, base, ".lowg-accel.csv", s_VectorHeader));
    Keep(result, WriteDump<TVector>(transfer, EKestrixOutput::EGyroscope, base, ".lowg-gyro.csv", s_VectorHeader));
    Keep(result, WriteDump<TVector>(transfer, EKestrixOutput::EMagnetometer, base, ".lowg-mag.csv", s_VectorHeader));
    Keep(result, WriteDump<TTiming>(transfer, EKestrixTimeSource::EHighG, base, ".highg-timing.csv", s_TimingHeader));
    Keep(result, WriteDump<TVector>(transfer, EKestrixOutput::EHighGAccelerometer, base, ".highg-accel.csv",
                                    s_VectorHeader));
    Keep(result, WriteDump<ZEL::IKestrixHardSyncRecord>(transfer, EKestrixTimeSource::EHardSync, base,
                                                        ".hard_sync.csv", s_HardSyncHeader));
    return result;
}
} // namespace KestrixDownload
