#include "HardwareSupport/Olvarin/KestrixDownload/KestrixJob.h"

#include <utility>

namespace KestrixDownload
{
VKestrixJob::VKestrixJob(std::shared_ptr<IKestrixJobServices> i_pJobServices, ZEL::TKestrixJobId i_JobId)
    : m_pJobServices(std::move(i_pJobServices)), m_JobId(i_JobId)
{
}
} // namespace KestrixDownload
