// KestrixDownload::VJobProgressList: the job manager's progress subscribers. A registration through Add runs on
// the default postal service and receives, of a burst of reports, the last one of each job; AddPostal and
// AddDirect registrations receive every report. Thread-safe; nothing is called under its locks.
#pragma once

#include "Core/NotificationSystem/MultiCallbackPostal.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixJobManager.h"

#include <boost/container/flat_map.hpp>

#include <memory>
#include <mutex>

namespace KestrixDownload
{
class VJobProgressList : public ZEL::IMultiCallbackPostal<void(ZEL::TKestrixJobId, float)>
{
public:
    using TSignature = void(ZEL::TKestrixJobId, float);

    explicit VJobProgressList(std::shared_ptr<ZEL::IPostalService> i_pDefaultPostalService);

    void* Add(TFunction const& i_rFunction) override;
    void* AddPostal(TFunction const& i_rFunction, std::shared_ptr<ZEL::IPostalService> i_pPostalService) override;
    void* AddDirect(TFunction const& i_rFunction) override;
    unsigned Remove(void* i_pHandle) override;
    unsigned Clear() override;
    unsigned Count() const override;

    // Reports the job's progress to every registration.
    void operator()(ZEL::TKestrixJobId i_JobId, float i_Fraction);

private:
    // The registrations made through Add (direct registrations of a list run on the default postal service) and
    // the last report of each job not yet delivered to them. Posted deliveries share it.
    struct VCollapsed
    {
        // Delivers the job's pending report.
        void Deliver(ZEL::TKestrixJobId i_JobId);

        NotificationSystem::VMultiCallbackPostal<TSignature> m_List{nullptr};
        std::mutex m_Mutex; // guards the pending reports
        boost::container::flat_map<ZEL::TKestrixJobId, float> m_Pending;
    };

    std::shared_ptr<ZEL::IPostalService> const m_pDefaultPostalService;
    std::shared_ptr<VCollapsed> const m_pCollapsed;
    NotificationSystem::VMultiCallbackPostal<TSignature> m_Every{nullptr};
};
} // namespace KestrixDownload
