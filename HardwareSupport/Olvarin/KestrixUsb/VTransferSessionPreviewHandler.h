// KestrixUsb::VTransferSessionPreviewHandler: writes a preview transfer's samples, each with its interpolated tick,
// to the preview cache file. Interface operations: one thread at a time (the transfer's postal service); queries
// and waits: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELShared.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixUuid.h"
#include "HardwareSupport/Olvarin/KestrixUsb/ITransferSessionPreviewHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbIds.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VSampleCacheWriter.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferCacheReader.h"

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace KestrixUsb
{
class VKestrixUsbDevice;

class VTransferSessionPreviewHandler : public ITransferSessionPreviewHandler, public ZEL::VShared
{
public:
    // Called with the handler after the reply and each preview record (progress) or after the end
    // (completion), on the thread that delivered the operation, with no lock of the handler held.
    using TCallback = std::function<void(std::shared_ptr<VTransferSessionPreviewHandler> const&)>;

    // Creates a handler and starts its preview transfer of the session on the device; the transfer id is
    // stored before any query can see the handler.
    static std::shared_ptr<VTransferSessionPreviewHandler> StartTransfer(VKestrixUsbDevice& io_rDevice,
                                                                         ZEL::IKestrixUuid const& i_rSessionUuid,
                                                                         boost::filesystem::path const& i_rCachePath,
                                                                         TCallback i_Completion, TCallback i_Progress);
    // Creates a handler whose transfer is not started yet (see StartPendingTransfer).
    static std::shared_ptr<VTransferSessionPreviewHandler> SetupTransfer(ZEL::IKestrixUuid const& i_rSessionUuid,
                                                                         boost::filesystem::path const& i_rCachePath,
                                                                         TCallback i_Completion, TCallback i_Progress);
    // Starts the transfer of a handler made by SetupTransfer, storing the transfer id in that handler.
    static void StartPendingTransfer(VKestrixUsbDevice& io_rDevice,
                                     std::shared_ptr<VTransferSessionPreviewHandler> const& i_rpHandler);

    // Creates no file: the cache file is created (or truncated) when the reply arrives.
    VTransferSessionPreviewHandler(ZEL::IKestrixUuid const& i_rSessionUuid, boost::filesystem::path i_CachePath,
                                   TCallback i_Completion, TCallback i_Progress);

    void SessionPreviewReply(ZEL::IKestrixSessionPreviewReply const& i_rReply) override;
    void SessionPreviewItem(ZEL::IKestrixRecordHeader const& i_rTransferItemHeader,
                            std::vector<std::byte> const& i_rSamples) override;
    // Closes the cache file. The end result is i_Result when it is a failure; a success becomes the failure
    // of creating or writing the cache file (FileIOFailure, DiskFull), else Failed when no reply came or fewer
    // items than it announced.
    void SessionPreviewEnd(ZEL::IResult i_Result) override;

    TTransferId TransferId() const;
    // Waits up to i_Milliseconds for the end: true with its result, false on time-out.
    bool Complete(ZEL::IResult& o_rResult, TUInt32 i_Milliseconds) const;
    // Waits up to i_Milliseconds for the reply or the end: true with the reply's record count when a reply
    // came, else false.
    bool TransferInfo(TInt32& o_rRecordCount, TUInt32 i_Milliseconds) const;
    // Waits for the reply or the end (no time-out; meant for the progress callback): the reply's record
    // count, or 0 when the transfer ended without one. A handler whose transfer was never started (made by
    // SetupTransfer and not yet given to StartPendingTransfer) gets neither: it answers 0 at once.
    TInt32 TotalItemCount() const;
    // The preview records received, whatever their type.
    TInt32 TransferredItemCount() const;
    ZEL::IKestrixUuid const& TransferSessionUuid() const { return m_SessionUuid; }
    // The samples written to the cache file; 0 until the end has closed it, and 0 when the file could not
    // be created or written (its content is then incomplete).
    TUInt32 CacheSampleCount() const;
    // A reader on the cache file, refilling CACHE_READER_VALUES_PER_FILL values at a time.
    VTransferCacheReader PreviewCacheReader() const;
    // Deletes the cache file, ignoring a file that is missing or cannot be removed.
    void RemovePreviewCache() const;

private:
    ZEL::IKestrixUuid const m_SessionUuid;
    boost::filesystem::path const m_CachePath;
    TCallback const m_Completion;
    TCallback const m_Progress;
    mutable std::mutex m_Mutex; // guards the cache writer and every member below
    std::unique_ptr<Detail::VSampleCacheWriter> m_pCacheWriter; // made by the reply
    TTransferId m_TransferId;
    std::optional<ZEL::IKestrixSessionPreviewReply> m_Reply;
    mutable std::condition_variable m_Condition; // the reply or the end arrived
    TInt32 m_ItemCount = 0;
    std::optional<ZEL::IResult> m_EndResult;
};
} // namespace KestrixUsb
