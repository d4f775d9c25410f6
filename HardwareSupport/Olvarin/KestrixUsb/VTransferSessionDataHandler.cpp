/*
 * Sorts the records of a session transfer into one cache file per output and per time source, and
 * hands out readers for those files. SessionDataReply, SessionDataItem and SessionDataEnd change
 * the state under m_Mutex, release it and then run the callbacks; the waiting methods sleep on
 * m_Condition until a reply or an end is stored. An item passes from the switch on its record type
 * to a Write method, which creates writers on first use. Timing entries link a position in a
 * sample file to a tick, so their order relative to the sample writes matters.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"

#include "Core/DebugServices/Assert.h"
#include "Core/IOInterface/ZELIOSpan.h"
#include "Core/TypesInterface/ZELSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOutputPeriod.h"
#include "HardwareSupport/Olvarin/KestrixCommon/PayloadReaders.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"
#include "HardwareSupport/Olvarin/KestrixUsb/TransferHandlerSupport.h"

#include <boost/filesystem/operations.hpp>

#include <bit>
#include <utility>

namespace KestrixUsb
{
namespace
{
using EOutput = ZEL::EKestrixOutput;
using ESource = ZEL::EKestrixTimeSource;
using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;
using TSpan = ZEL::ISpan<std::byte const>;

// The header of each 64-byte quaternion sample.
constexpr TUInt16 QUATERNION_DATA_WITH_COMPASS = 0xEC60;
constexpr TUInt16 QUATERNION_DATA_WITHOUT_COMPASS = 0xCC40;
// Bytes after the nine-axis quaternion of a sample without compass, in place of the calibrated magnetometer.
constexpr std::size_t s_QuaternionPaddingBytes = 18;
// Bytes of the two leading values of a hard-sync record.
constexpr std::size_t s_HardSyncLeadBytes = 8;
// Bytes a record counts for besides its samples: its header.
constexpr TUInt64 s_RecordHeaderBytes = 60;

// Reads a value from the span and, when that worked, writes it to the writer; false on a short read.
template <typename TValue>
bool ReadAndWrite(TSpan& io_rSpan, Detail::VSampleCacheWriter& io_rWriter)
{
    // A false return means the span ran out of bytes. A failed write still returns true, so
    // parsing goes on through the record and the failure surfaces when CloseWriters collects the
    // results.
    TValue Value{};
    if (ZEL::IO::ReadSpanAndAdvance(io_rSpan, Value) == 0)
    {
        return false;
    }
    io_rWriter.WriteSample(Value); // a failed write is kept by the writer and reported at the end
    return true;
}

bool Skip(TSpan& io_rSpan, std::size_t i_Count)
{
    // A span that is too short is left as it was.
    if (io_rSpan.size() < i_Count)
    {
        return false;
    }
    io_rSpan = io_rSpan.subspan(i_Count);
    return true;
}
} // namespace

std::shared_ptr<VTransferSessionDataHandler> VTransferSessionDataHandler::StartTransfer(
    VKestrixUsbDevice& io_rDevice, ZEL::IKestrixUuid const& i_rSessionUuid, TInt32 i_FirstRecord, TInt32 i_LastRecord,
    boost::filesystem::path const& i_rCacheDirectory, std::string const& i_rFilePrefix, TCallback i_Completion,
    TCallback i_Progress)
{
    std::shared_ptr<VTransferSessionDataHandler> const pHandler = ZEL::MakeShared<VTransferSessionDataHandler>(
        i_rSessionUuid, i_rCacheDirectory, i_rFilePrefix, std::move(i_Completion), std::move(i_Progress));
    // The lock is held across the start of the transfer, so a callback arriving on another thread
    // waits until m_TransferId is stored. The mutex is not recursive, so the device must not call
    // the handler from within this call.
    std::lock_guard<std::mutex> const Lock(pHandler->m_Mutex);
    pHandler->m_TransferId = io_rDevice.TransferSessionData(i_rSessionUuid, i_FirstRecord, i_LastRecord, pHandler);
    return pHandler;
}

std::shared_ptr<VTransferSessionDataHandler> VTransferSessionDataHandler::ReadCache(
    boost::filesystem::path const& i_rCacheDirectory, std::string const& i_rFilePrefix)
{
    // No device is involved and no callbacks are set: such a handler serves to find, read or
    // remove files that already exist under the prefix.
    return ZEL::MakeShared<VTransferSessionDataHandler>(ZEL::IKestrixUuid{}, i_rCacheDirectory, i_rFilePrefix,
                                                        TCallback(), TCallback());
}

// Until the first item arrives, MergedOutputPeriod returns the period of output rate value 0, set
// here.
VTransferSessionDataHandler::VTransferSessionDataHandler(ZEL::IKestrixUuid const& i_rSessionUuid,
                                                         boost::filesystem::path i_CacheDirectory,
                                                         std::string i_FilePrefix, TCallback i_Completion,
                                                         TCallback i_Progress)
    : m_SessionUuid(i_rSessionUuid), m_CacheDirectory(std::move(i_CacheDirectory)),
      m_FilePrefix(std::move(i_FilePrefix)), m_Completion(std::move(i_Completion)),
      m_Progress(std::move(i_Progress)), m_MergedOutputPeriod(ZEL::KestrixOutputPeriod(ZEL::EKestrixOutputRate(0)))
{
}

void VTransferSessionDataHandler::SessionDataReply(ZEL::IKestrixSessionDataReply const& i_rReply)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        m_Reply = i_rReply;
    }
    // Wakes TransferInfo and TotalItemCount, which may be waiting for the reply. The lock is
    // already released, so a woken thread can take it at once.
    m_Condition.notify_all();
    // Runs without the lock, because a callback that uses a getter of this handler locks m_Mutex
    // again and would otherwise block itself.
    Detail::CallBack(m_Progress, *this);
}

void VTransferSessionDataHandler::SessionDataItem(ZEL::IKestrixRecordHeader const& i_rHeader,
                                                  std::vector<std::byte> const& i_rSamples)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        ++m_ItemCount;
        // A record with 960 bytes of samples adds 1020. Records that are written to no file count
        // as well.
        m_ByteCount += s_RecordHeaderBytes + i_rSamples.size();
        using EType = ZEL::EKestrixRecordType;
        // Records of the two other types leave the tick range alone, so it spans the remaining
        // record types.
        if (i_rHeader.m_RecordType != EType::EOther6x && i_rHeader.m_RecordType != EType::EOther)
        {
            m_EarliestStartTick = std::min(m_EarliestStartTick, i_rHeader.m_StartTick);
            m_LatestEndTick = std::max(m_LatestEndTick, i_rHeader.m_EndTick);
        }
        // Overwritten by each item, so the value reflects the acquisition mode of the latest
        // record.
        m_MergedOutputPeriod = ZEL::KestrixMergedOutputPeriod(i_rHeader.m_AcquisitionMode);
        // The 6x types share the layout of their plain counterparts and thus the same method.
        // Types without a case are counted above but write nothing.
        switch (i_rHeader.m_RecordType)
        {
        case EType::ELowG6x:
        case EType::ELowG:
            WriteLowGRecord(i_rHeader, i_rSamples);
            break;
        case EType::EHighG6x:
        case EType::EHighG:
            WriteHighGRecord(i_rHeader, i_rSamples);
            break;
        case EType::EQuaternion:
            WriteQuaternionsRecord(i_rHeader, i_rSamples);
            break;
        case EType::EHardSync:
            WriteHardSyncRecord(i_rSamples);
            break;
        default:
            break;
        }
    }
    Detail::CallBack(m_Progress, *this);
}

void VTransferSessionDataHandler::SessionDataEnd(ZEL::IResult i_Result)
{
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // The files are flushed and closed before m_EndResult is set, so a thread that Complete
        // releases finds finished files, and a file failure can still enter the end result.
        ZEL::IResult const FileResult = CloseWriters();
        // The count is empty when no reply ever came, which keeps that case apart from a reply
        // announcing 0 records.
        m_EndResult = Detail::TransferEndResult(
            i_Result, FileResult, m_Reply ? std::optional<TInt64>(m_Reply->m_RecordCount) : std::nullopt, m_ItemCount);
    }
    m_Condition.notify_all();
    Detail::CallBack(m_Completion, *this);
}

TTransferId VTransferSessionDataHandler::TransferId() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_TransferId;
}

bool VTransferSessionDataHandler::Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const
{
    // A unique_lock, since waiting on the condition has to release the mutex so that
    // SessionDataEnd can store its result.
    std::unique_lock<std::mutex> Lock(m_Mutex);
    return Detail::WaitForEnd(Lock, m_Condition, m_EndResult, o_rResult, i_Milliseconds);
}

bool VTransferSessionDataHandler::TransferInfo(TInt32& o_rRecordCount, TUInt32 i_Milliseconds) const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    ZEL::IKestrixSessionDataReply const* const pReply =
        Detail::WaitForReply(Lock, m_Condition, m_Reply, m_EndResult, std::optional(i_Milliseconds));
    // Without a reply the caller's count is left untouched.
    if (pReply == nullptr)
    {
        return false;
    }
    o_rRecordCount = pReply->m_RecordCount;
    return true;
}

TInt32 VTransferSessionDataHandler::TotalItemCount() const
{
    std::unique_lock<std::mutex> Lock(m_Mutex);
    // Every started transfer ends; one that was never started would leave the wait without end.
    std::optional<TUInt32> const Limit = m_TransferId.IsValid() ? std::nullopt : std::optional<TUInt32>(0);
    ZEL::IKestrixSessionDataReply const* const pReply =
        Detail::WaitForReply(Lock, m_Condition, m_Reply, m_EndResult, Limit);
    // Returns the count announced in the reply, not the items received so far; 0 stands for a
    // transfer that ended without a reply as well as for an announced 0.
    return pReply != nullptr ? pReply->m_RecordCount : 0;
}

TInt32 VTransferSessionDataHandler::TransferredItemCount() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_ItemCount;
}

TUInt64 VTransferSessionDataHandler::TransferSizeInBytes() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_ByteCount;
}

ZEL::ITick<16000000> VTransferSessionDataHandler::EarliestStartTick() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_EarliestStartTick;
}

ZEL::ITick<16000000> VTransferSessionDataHandler::LatestEndTick() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_LatestEndTick;
}

ZEL::ITick<135000000> VTransferSessionDataHandler::SampleRangeDuration() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    ZEL::ITick<135000000> Duration(0);
    // The duration stays 0 unless the earliest start lies before the latest end, so it cannot
    // become negative.
    if (m_EarliestStartTick < m_LatestEndTick)
    {
        // The conversion can lose a fraction because one 16 MHz tick is 8.4375 ticks at 135 MHz:
        // 16000 ticks become exactly 135000, but a single tick has no whole counterpart.
        Duration.LossyConvertFrom(m_LatestEndTick - m_EarliestStartTick);
    }
    return Duration;
}

ZEL::ITick<135000000> VTransferSessionDataHandler::MergedOutputPeriod() const
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    return m_MergedOutputPeriod;
}

boost::filesystem::path VTransferSessionDataHandler::CachePath(ZEL::EKestrixOutput i_Output) const
{
    // An output without a suffix still gets a usable name: the prefix run1 gives run1.unknown.bin.
    // Outputs and time sources that lack a suffix share that name.
    char const* const pSuffix = CacheFileSuffix(i_Output);
    return m_CacheDirectory / (m_FilePrefix + (pSuffix != nullptr ? pSuffix : ".unknown.bin"));
}

boost::filesystem::path VTransferSessionDataHandler::CachePath(ZEL::EKestrixTimeSource i_Source) const
{
    char const* const pSuffix = CacheFileSuffix(i_Source);
    return m_CacheDirectory / (m_FilePrefix + (pSuffix != nullptr ? pSuffix : ".unknown.bin"));
}

bool VTransferSessionDataHandler::HasOutputCache(ZEL::EKestrixOutput i_Output) const
{
    boost::system::error_code Error;
    // The error_code form does not throw on a file system error; such an error counts as no cache.
    return boost::filesystem::exists(CachePath(i_Output), Error) && !Error;
}

bool VTransferSessionDataHandler::HasOutputCache(ZEL::EKestrixTimeSource i_Source) const
{
    boost::system::error_code Error;
    return boost::filesystem::exists(CachePath(i_Source), Error) && !Error;
}

VTransferCacheReader VTransferSessionDataHandler::OutputCacheReader(ZEL::EKestrixOutput i_Output) const
{
    // The reader asks the file size once and the writers buffer their output, so a reader made
    // before the transfer has ended may miss values.
    return VTransferCacheReader(CachePath(i_Output), CACHE_READER_VALUES_PER_FILL);
}

VTransferCacheReader VTransferSessionDataHandler::OutputCacheReader(ZEL::EKestrixTimeSource i_Source) const
{
    return VTransferCacheReader(CachePath(i_Source), CACHE_READER_VALUES_PER_FILL);
}

void VTransferSessionDataHandler::RemoveOutputCache() const
{
    // A file that is missing or cannot be removed does not stop the loops. Removing files while
    // their writers are open makes Close report FileIOFailure, as the file is no longer at its
    // path.
    boost::system::error_code Ignored;
    for (EOutput const Output : ZEL::Enum::Values<EOutput>())
    {
        boost::filesystem::remove(CachePath(Output), Ignored);
    }
    for (ESource const Source : ZEL::Enum::Values<ESource>())
    {
        boost::filesystem::remove(CachePath(Source), Ignored);
    }
}

Detail::VSampleCacheWriter& VTransferSessionDataHandler::SampleCacheWriter(ZEL::EKestrixOutput i_Output)
{
    // The file is created, or an old one truncated, at the first request for its output, so
    // outputs that are never requested get no file. A writer that failed to open is kept too,
    // which means opening is not tried again. The handlers of incoming items call this with
    // m_Mutex held.
    std::unique_ptr<Detail::VSampleCacheWriter>& rpWriter = m_SampleWriters[i_Output];
    if (rpWriter == nullptr)
    {
        rpWriter = std::make_unique<Detail::VSampleCacheWriter>(CachePath(i_Output));
    }
    return *rpWriter;
}

Detail::VSampleCacheWriter& VTransferSessionDataHandler::VRecordWriters::operator[](ZEL::EKestrixOutput i_Output)
{
    // The slot is the number of the lowest set bit modulo 8, so 0x04 uses slot 2. Outputs used in
    // one record must differ in that number, or they would share a writer. Keeping the pointer
    // saves the lookup by output for the later samples of the record; it stays valid because the
    // handler owns the writer through a unique pointer.
    Detail::VSampleCacheWriter*& rpWriter = m_Writers[std::countr_zero(static_cast<unsigned>(i_Output)) % 8];
    if (rpWriter == nullptr)
    {
        rpWriter = &m_rHandler.SampleCacheWriter(i_Output);
    }
    return *rpWriter;
}

Detail::VSampleTimingCacheWriter& VTransferSessionDataHandler::SampleTimingCacheWriter(ZEL::EKestrixTimeSource i_Source)
{
    std::unique_ptr<Detail::VSampleTimingCacheWriter>& rpWriter = m_TimingWriters[i_Source];
    if (rpWriter == nullptr)
    {
        rpWriter = std::make_unique<Detail::VSampleTimingCacheWriter>(CachePath(i_Source));
    }
    return *rpWriter;
}

Detail::VSampleCacheWriter* VTransferSessionDataHandler::SampleCacheWriter(ZEL::EKestrixTimeSource i_Source)
{
    // Hard sync is the one time source whose events are stored as values of their own; for the
    // others the caller gets null and must not dereference it.
    if (i_Source != ESource::EHardSync)
    {
        return nullptr;
    }
    if (m_pHardSyncWriter == nullptr)
    {
        m_pHardSyncWriter = std::make_unique<Detail::VSampleCacheWriter>(CachePath(i_Source));
    }
    return m_pHardSyncWriter.get();
}

void VTransferSessionDataHandler::WriteSampleTiming(ZEL::EKestrixTimeSource i_Source,
                                                    ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                                    TUInt16 i_Position, bool i_bLastWrittenValue)
{
    // Fetching the writer first creates the timing file even if no reference output is found
    // below.
    Detail::VSampleTimingCacheWriter& rTimingWriter = SampleTimingCacheWriter(i_Source);
    // A record without samples has no spacing: its only position is its start.
    double const Fraction = i_rRecordHeader.m_RecordSampleCount != 0
                                ? static_cast<double>(i_Position) / i_rRecordHeader.m_RecordSampleCount
                                : 0.0;
    // Interpolates between the record's start and end. With start 1000, end 1800 and 8 samples,
    // position 2 gives 1000 + 2/8 of 800 = 1200, and position 8 gives the end, 1800.
    ZEL::ITick<16000000> const Tick =
        i_rRecordHeader.m_StartTick +
        ZEL::ITick<16000000>::TickFromFloatingPointSampleIndex(Fraction,
                                                               i_rRecordHeader.m_EndTick - i_rRecordHeader.m_StartTick);
    std::optional<EOutput> const Reference = OutputForTimeSource(i_Source, i_rRecordHeader.m_AcquisitionMode);
    if (!Reference)
    {
        return;
    }
    // The index is the number of values the reference output holds now, which is the index its
    // next value will get. Opening entries must therefore be written before the record's samples.
    TUInt32 Index = SampleCacheWriter(*Reference).SampleCount();
    // For a value already written the index is one less: after 13 values the last one has index
    // 12. The check for 0 keeps the unsigned index from wrapping.
    if (i_bLastWrittenValue && Index > 0)
    {
        --Index;
    }
    rTimingWriter.WriteSampleTiming(TSampleTimingEntry(Index, Tick));
}

void VTransferSessionDataHandler::WriteLowGRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                                  std::vector<std::byte> const& i_rSamples)
{
    WriteSampleTiming(ESource::ELowG, i_rRecordHeader, 0);
    ZEL::IKestrixAcquisitionMode const& Mode = i_rRecordHeader.m_AcquisitionMode;
    bool const bAccelerometer = Mode.m_EnabledOutputs.IsSet(EBit::EAccelerometer);
    bool const bGyroscope = Mode.m_EnabledOutputs.IsSet(EBit::EGyroscope);
    bool const bMagnetometer = Mode.m_EnabledOutputs.IsSet(EBit::EMagnetometer);
    // A divisor of 0 in the mode means none is given, so it is calculated from the mode instead.
    unsigned const Divisor =
        Mode.m_MagnetometerDivisor != 0 ? Mode.m_MagnetometerDivisor : Mode.CalculateMagnetometerRateDivisor();
    std::optional<TUInt16> MagnetometerIndex;
    VRecordWriters Writers(*this);
    TSpan Samples(i_rSamples);
    TUInt16 SampleIndex = 0;
    for (; SampleIndex < i_rRecordHeader.m_RecordSampleCount; ++SampleIndex)
    {
        if (bAccelerometer && !ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EAccelerometer]))
        {
            break;
        }
        if (bGyroscope && !ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EGyroscope]))
        {
            break;
        }
        // With a divisor of 3 a magnetometer value follows samples 3, 7, 11 and so on, the last of
        // each group of four. The test has to match the data exactly, since a value read in the
        // wrong place would shift the rest of the record.
        if (bMagnetometer && (SampleIndex + 1u) % (Divisor + 1u) == 0)
        {
            // The opening entry goes before the first magnetometer value, while the count still
            // equals that value's index. With 10 values stored and 12 samples in the record, it is
            // index 10 at 3/12 of the record.
            if (!MagnetometerIndex)
            {
                WriteSampleTiming(ESource::EMagnetometer, i_rRecordHeader, SampleIndex);
            }
            // Ends up as the last position with a magnetometer value, which the closing entry
            // needs.
            MagnetometerIndex = SampleIndex;
            if (!ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EMagnetometer]))
            {
                break;
            }
        }
    }
    ASSERT_WARN(SampleIndex == i_rRecordHeader.m_RecordSampleCount);
    // A record that ran short gets no closing entry, because its end tick would not belong to the
    // number of samples actually written. Values read before the break stay in their files.
    if (SampleIndex == i_rRecordHeader.m_RecordSampleCount)
    {
        WriteClosingLowGTiming(i_rRecordHeader, MagnetometerIndex);
    }
}

void VTransferSessionDataHandler::WriteHighGRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                                   std::vector<std::byte> const& i_rSamples)
{
    ASSERT_WARN(i_rRecordHeader.m_AcquisitionMode.m_EnabledOutputs.IsSet( ZEL::IKestrixAcquisitionMode::EHighG ));
    WriteSampleTiming(ESource::EHighG, i_rRecordHeader, 0);
    VRecordWriters Writers(*this);
    TSpan Samples(i_rSamples);
    TUInt16 SampleIndex = 0;
    for (; SampleIndex < i_rRecordHeader.m_RecordSampleCount; ++SampleIndex)
    {
        if (!ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EHighGAccelerometer]))
        {
            break;
        }
    }
    ASSERT_WARN(SampleIndex == i_rRecordHeader.m_RecordSampleCount);
    if (SampleIndex == i_rRecordHeader.m_RecordSampleCount)
    {
        // Pairs the sample count after the record with its end tick. If the next record opens at
        // that same index, the timing writer drops the opening entry as a repeat.
        WriteSampleTiming(ESource::EHighG, i_rRecordHeader, i_rRecordHeader.m_RecordSampleCount);
    }
}

void VTransferSessionDataHandler::WriteQuaternionsRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                                         std::vector<std::byte> const& i_rSamples)
{
    WriteSampleTiming(ESource::ELowG, i_rRecordHeader, 0);
    std::optional<TUInt16> MagnetometerIndex;
    VRecordWriters Writers(*this);
    TSpan Samples(i_rSamples);
    TUInt16 SampleIndex = 0;
    for (; SampleIndex < i_rRecordHeader.m_RecordSampleCount; ++SampleIndex)
    {
        TUInt16 Header = 0;
        if (ZEL::IO::ReadSpanAndAdvance(Samples, Header) == 0)
        {
            break;
        }
        ASSERT_WARN(Header == QUATERNION_DATA_WITH_COMPASS || Header == QUATERNION_DATA_WITHOUT_COMPASS);
        // The header decides the layout of the rest of the sample, so an unknown one ends the
        // record.
        if (Header != QUATERNION_DATA_WITH_COMPASS && Header != QUATERNION_DATA_WITHOUT_COMPASS)
        {
            break;
        }
        bool const bCompass = Header == QUATERNION_DATA_WITH_COMPASS;
        if (bCompass)
        {
            if (!MagnetometerIndex)
            {
                // Taken before the sample's values are read, so the index is that of the
                // magnetometer value about to be written.
                WriteSampleTiming(ESource::EMagnetometer, i_rRecordHeader, SampleIndex);
            }
            MagnetometerIndex = SampleIndex;
        }
        TUInt16 Dropped = 0;
        // The operands run left to right in the order of the data and stop at the first short
        // read. Both layouts fill 64 bytes: 2 for the header, 18 for three short vectors, 24 for
        // two quaternions and 2 dropped, then either 6 + 12 for the two magnetometer vectors or 18
        // of padding.
        bool const bWhole =
            ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EAccelerometer]) &&
            ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EGyroscope]) &&
            ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EGyroscopeBias]) &&
            (!bCompass || ReadAndWrite<TCacheVector16>(Samples, Writers[EOutput::EMagnetometer])) &&
            ReadAndWrite<TCacheVector32>(Samples, Writers[EOutput::ESixAxisQuaternion]) &&
            ReadAndWrite<TCacheVector32>(Samples, Writers[EOutput::ENineAxisQuaternion]) &&
            ZEL::IO::ReadSpanAndAdvance(Samples, Dropped) != 0 &&
            (bCompass ? ReadAndWrite<TCacheVector32>(Samples, Writers[EOutput::ECalibratedMagnetometer])
                      : Skip(Samples, s_QuaternionPaddingBytes));
        if (!bWhole)
        {
            break;
        }
    }
    ASSERT_WARN(SampleIndex == i_rRecordHeader.m_RecordSampleCount);
    if (SampleIndex == i_rRecordHeader.m_RecordSampleCount)
    {
        WriteClosingLowGTiming(i_rRecordHeader, MagnetometerIndex);
    }
}

void VTransferSessionDataHandler::WriteClosingLowGTiming(ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                                         std::optional<TUInt16> i_MagnetometerIndex)
{
    // Position equal to the sample count gives the record's end tick.
    WriteSampleTiming(ESource::ELowG, i_rRecordHeader, i_rRecordHeader.m_RecordSampleCount);
    if (i_MagnetometerIndex)
    {
        // The entry belongs to the last magnetometer value itself, so the index steps back by one.
        // With 3 values added to 10, at samples 3, 7 and 11 of 12, it is index 12 at 11/12. A
        // record with a single magnetometer value repeats its opening index, and the timing writer
        // drops it.
        WriteSampleTiming(ESource::EMagnetometer, i_rRecordHeader, *i_MagnetometerIndex, true);
    }
}

void VTransferSessionDataHandler::WriteHardSyncRecord(std::vector<std::byte> const& i_rSamples)
{
    TSpan Events(i_rSamples);
    Skip(Events, s_HardSyncLeadBytes);
    ZEL::IKestrixHardSyncRecord Event;
    while (KestrixCommon::ReadHardSyncEvent(Events, Event))
    {
        // Asking for the writer per event means that a record without events creates no file. The
        // pointer is not null for this source.
        SampleCacheWriter(ESource::EHardSync)->WriteSample(Event);
    }
}

ZEL::IResult VTransferSessionDataHandler::CloseWriters()
{
    ZEL::IResult First = ZEL::Result::Ok;
    auto const Close = [&First](Detail::VCacheFileWriter& io_rWriter) {
        ZEL::IResult const Result = io_rWriter.Close();
        // Keeps the first failure but goes on closing, so one bad file does not leave the others
        // unflushed. The closed writers stay in place and refuse further values.
        if (First && !Result)
        {
            First = Result;
        }
    };
    for (auto& [Output, pWriter] : m_SampleWriters)
    {
        Close(*pWriter);
    }
    for (auto& [Source, pWriter] : m_TimingWriters)
    {
        Close(*pWriter);
    }
    if (m_pHardSyncWriter != nullptr)
    {
        Close(*m_pHardSyncWriter);
    }
    return First;
}
} // namespace KestrixUsb
