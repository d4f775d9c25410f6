/*
 * Keeps a transfer's two ids and its postal service, and passes jobs from derived classes to that
 * service, to run outside the queue's locked calls.
 */
#include "HardwareSupport/Olvarin/KestrixUsb/Transfer.h"

namespace KestrixUsb::Detail
{
ITransfer::ITransfer(std::shared_ptr<ZEL::IPostalService> i_pPostalService, TConnectionId i_ConnectionId,
                     TTransferId i_TransferId)
    : m_pPostalService(std::move(i_pPostalService)), m_ConnectionId(i_ConnectionId), m_TransferId(i_TransferId)
{
}

ITransfer::~ITransfer() = default;

void ITransfer::Post(std::function<void()> const& i_rJob) const
{
    m_pPostalService->Post(i_rJob, nullptr);
}
} // namespace KestrixUsb::Detail
