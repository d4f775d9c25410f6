// KestrixDownload::VKestrixTransferJob<THandler>: the base of the jobs that run one transfer of the sensor link
// (THandler: VTransferSessionListHandler, VTransferSessionPreviewHandler, VTransferSessionDataHandler). It keeps
// the sensor and the transfer, turns a cancel before the transfer exists into an end with Canceled, and a later
// one into the transfer's cancel. Thread-safe; threads as VKestrixJob.
#pragma once

#include "Core/DebugServices/Assert.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"
#include "HardwareSupport/Olvarin/KestrixUsb/KestrixUsbDevice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace KestrixDownload
{
template <class THandler>
class VKestrixTransferJob : public VKestrixJob
{
public:
    using VKestrixJob::VKestrixJob;

    // Remembers the request; with a transfer running, sends its cancel (the job then ends through the
    // transfer's completion with whatever result that brings).
    void Cancel() override
    {
        std::lock_guard lock(m_Mutex);
        RememberCancel();
        if (m_pSensor && m_pTransferHandler)
            m_pSensor->CancelTransfer(m_pTransferHandler->TransferId(), [](ZEL::IResult) {});
    }

protected:
    using TStart = std::function<std::shared_ptr<THandler>(KestrixUsb::VKestrixUsbDevice&)>;

    // Unless a cancel came first, stores the sensor and the transfer i_rStart starts on it (the transfer's
    // callbacks wait until it is stored) and returns true. After a cancel it starts nothing and returns false:
    // the caller then ends the job with Canceled.
    bool StartTransferUnlessCanceled(std::shared_ptr<KestrixUsb::VKestrixUsbDevice> const& i_rpSensor,
                                     TStart const& i_rStart)
    {
        std::lock_guard lock(m_Mutex);
        if (CancelRequested())
            return false;
        m_pSensor = i_rpSensor;
        m_pTransferHandler = i_rStart(*i_rpSensor);
        return true;
    }

    // From a progress callback: reports a handler other than the job's own as a failed check.
    void CheckTransfer(std::shared_ptr<THandler> const& i_rpTransferHandler) const
    {
        std::lock_guard lock(m_Mutex);
        ASSERT_WARN(i_rpTransferHandler == m_pTransferHandler);
    }

    // From the completion callback: checks the handler like CheckTransfer, then lets go of the transfer and the
    // sensor (the transfer's callbacks hold the job, so keeping it would keep both alive for ever).
    void ReleaseTransfer(std::shared_ptr<THandler> const& i_rpTransferHandler)
    {
        std::shared_ptr<THandler> pTransferHandler;
        std::shared_ptr<KestrixUsb::VKestrixUsbDevice> pSensor;
        std::lock_guard lock(m_Mutex);
        ASSERT_WARN(i_rpTransferHandler == m_pTransferHandler);
        pTransferHandler = std::exchange(m_pTransferHandler, nullptr);
        pSensor = std::exchange(m_pSensor, nullptr);
        // Declared before the lock: both are released after it.
    }

private:
    mutable std::mutex m_Mutex; // guards the two members below and orders a cancel against the start
    std::shared_ptr<KestrixUsb::VKestrixUsbDevice> m_pSensor;
    std::shared_ptr<THandler> m_pTransferHandler;
};
} // namespace KestrixDownload
