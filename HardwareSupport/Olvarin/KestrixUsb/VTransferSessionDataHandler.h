// KestrixUsb::VTransferSessionDataHandler: decodes a data transfer's records into the session cache files
// (docs/session-cache-files.md) and reads them back. Interface operations: one thread at a time (the transfer's
// postal service); queries and waits: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"
#include "HardwareSupport/Olvarin/KestrixUsb/SessionCacheFormat.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VSampleCacheWriter.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VSampleTimingCacheWriter.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferCacheReader.h"

#include <boost/container/flat_map.hpp>
#include <boost/filesystem/path.hpp>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace KestrixUsb
{
class VKestrixUsbDevice;

class VTransferSessionDataHandler : public ITransferSessionDataHandler, public ZEL::VShared
{
public:
    // Called with the handler after the reply and each item (progress) or after the end (completion), on
    // the thread that delivered the operation, with no lock of the handler held.
    using TCallback = std::function<void(std::shared_ptr<VTransferSessionDataHandler> const&)>;

    // Creates a handler and starts its transfer of the records [i_FirstRecord, i_LastRecord] of the session
    // on the device; the transfer id is stored before any query can see the handler.
    static std::shared_ptr<VTransferSessionDataHandler> StartTransfer(
        VKestrixUsbDevice& io_rDevice, ZEL::IKestrixUuid const& i_rSessionUuid, TInt32 i_FirstRecord,
        TInt32 i_LastRecord, boost::filesystem::path const& i_rCacheDirectory, std::string const& i_rFilePrefix,
        TCallback i_Completion, TCallback i_Progress);

    // A handler with an all-zero uuid and no callbacks, for reading cache files written earlier.
    static std::shared_ptr<VTransferSessionDataHandler> ReadCache(boost::filesystem::path const& i_rCacheDirectory,
                                                                  std::string const& i_rFilePrefix);

    // Opens no file: cache files are created as the first value of each arrives.
    VTransferSessionDataHandler(ZEL::IKestrixUuid const& i_rSessionUuid, boost::filesystem::path i_CacheDirectory,
                                std::string i_FilePrefix, TCallback i_Completion, TCallback i_Progress);

    void SessionDataReply(ZEL::IKestrixSessionDataReply const& i_rReply) override;
    void SessionDataItem(ZEL::IKestrixRecordHeader const& i_rHeader,
                         std::vector<std::byte> const& i_rSamples) override;
    // Closes every cache file. The end result is i_Result when it is a failure; a success becomes the first
    // failure of creating or writing a cache file (FileIOFailure, DiskFull), else Failed when no reply came
    // or fewer items than it announced.
    void SessionDataEnd(ZEL::IResult i_Result) override;

    TTransferId TransferId() const;
    // Waits up to i_Milliseconds for the end: true with its result, false on time-out.
    bool Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const;
    // Waits up to i_Milliseconds for the reply or the end: true with the reply's record count when a reply
    // came, else false.
    bool TransferInfo(TInt32& o_rRecordCount, TUInt32 i_Milliseconds) const;
    // Waits for the reply or the end (no time-out; meant for the progress callback): the reply's record
    // count, or 0 when the transfer ended without one. A handler whose transfer was never started (no transfer
    // id) gets neither: it answers 0 at once.
    TInt32 TotalItemCount() const;
    TInt32 TransferredItemCount() const;
    // 60 per item plus its sample bytes.
    TUInt64 TransferSizeInBytes() const;
    ZEL::IKestrixUuid const& TransferSessionUuid() const { return m_SessionUuid; }
    // The latest end tick minus the earliest start tick of the sample records, at 135 MHz; 0 before any.
    ZEL::ITick<135000000> SampleRangeDuration() const;
    // The earliest start tick and the latest end tick of the sample records (sensor clock); Max() and Min()
    // before any.
    ZEL::ITick<16000000> EarliestStartTick() const;
    ZEL::ITick<16000000> LatestEndTick() const;
    // The merged output period of the latest record's acquisition mode.
    ZEL::ITick<135000000> MergedOutputPeriod() const;

    // Whether the cache file exists (an error of the file system counts as absent).
    bool HasOutputCache(ZEL::EKestrixOutput i_Output) const;
    bool HasOutputCache(ZEL::EKestrixTimeSource i_Source) const;
    // A reader on the cache file, refilling CACHE_READER_VALUES_PER_FILL values at a time.
    VTransferCacheReader OutputCacheReader(ZEL::EKestrixOutput i_Output) const;
    VTransferCacheReader OutputCacheReader(ZEL::EKestrixTimeSource i_Source) const;
    // Deletes the files of the eight outputs and then of the four time sources, ignoring files that are
    // missing or cannot be removed. Writers still open are not closed.
    void RemoveOutputCache() const;

protected:
    boost::filesystem::path CachePath(ZEL::EKestrixOutput i_Output) const;
    boost::filesystem::path CachePath(ZEL::EKestrixTimeSource i_Source) const;

    // The writers, made on first use (which creates the file); a writer whose file could not be created is
    // kept, failed. The hard-sync writer is the time source form for EHardSync (null for other sources).
    // Call under m_Mutex.
    Detail::VSampleCacheWriter& SampleCacheWriter(ZEL::EKestrixOutput i_Output);
    Detail::VSampleTimingCacheWriter& SampleTimingCacheWriter(ZEL::EKestrixTimeSource i_Source);
    Detail::VSampleCacheWriter* SampleCacheWriter(ZEL::EKestrixTimeSource i_Source);

    ZEL::IKestrixUuid const m_SessionUuid;
    boost::filesystem::path const m_CacheDirectory;
    std::string const m_FilePrefix;
    TCallback const m_Completion;
    TCallback const m_Progress;

    mutable std::mutex m_Mutex; // guards every member below
    TTransferId m_TransferId;
    std::optional<ZEL::IKestrixSessionDataReply> m_Reply;
    mutable std::condition_variable m_Condition; // the reply or the end arrived
    TInt32 m_ItemCount = 0;
    TUInt64 m_ByteCount = 0;
    ZEL::ITick<16000000> m_EarliestStartTick = ZEL::ITick<16000000>::Max();
    ZEL::ITick<16000000> m_LatestEndTick = ZEL::ITick<16000000>::Min();
    ZEL::ITick<135000000> m_MergedOutputPeriod;
    boost::container::flat_map<ZEL::EKestrixOutput, std::unique_ptr<Detail::VSampleCacheWriter>> m_SampleWriters;
    boost::container::flat_map<ZEL::EKestrixTimeSource, std::unique_ptr<Detail::VSampleTimingCacheWriter>>
        m_TimingWriters;
    std::unique_ptr<Detail::VSampleCacheWriter> m_pHardSyncWriter;
    std::optional<ZEL::IResult> m_EndResult;

private:
    // The sample writers of one record, taken from the map on first use only. Under m_Mutex.
    class VRecordWriters
    {
    public:
        explicit VRecordWriters(VTransferSessionDataHandler& io_rHandler) : m_rHandler(io_rHandler) {}
        Detail::VSampleCacheWriter& operator[](ZEL::EKestrixOutput i_Output);

    private:
        VTransferSessionDataHandler& m_rHandler;
        std::array<Detail::VSampleCacheWriter*, 8> m_Writers{};
    };

    // The record decoders: they write the record's values and timing entries. Under m_Mutex.
    void WriteLowGRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader, std::vector<std::byte> const& i_rSamples);
    void WriteHighGRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader, std::vector<std::byte> const& i_rSamples);
    void WriteQuaternionsRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                std::vector<std::byte> const& i_rSamples);
    void WriteHardSyncRecord(std::vector<std::byte> const& i_rSamples);

    // Writes the entry (values in the source's reference output file, tick at i_Position of the record's
    // m_RecordSampleCount spaced between its start and end) to the source's timing file, which this creates.
    // With i_bLastWrittenValue the index is that of the reference output's last value instead. No entry when
    // the record's mode gives the source no reference output.
    void WriteSampleTiming(ZEL::EKestrixTimeSource i_Source, ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                           TUInt16 i_Position, bool i_bLastWrittenValue = false);

    // The closing timing entries of a low-g or quaternion record whose samples were all read: low-g at the
    // record's end and, when the record had magnetometer values, the magnetometer at the last of them.
    void WriteClosingLowGTiming(ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                std::optional<TUInt16> i_MagnetometerIndex);

    // Closes every writer; the first failure among them, else Ok.
    ZEL::IResult CloseWriters();
};
} // namespace KestrixUsb
