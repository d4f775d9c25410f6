// ZEL::ICallbackPostal: a single-subscriber slot whose call runs on a postal service the
// subscriber chose, or directly on the notifying thread. Thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELCallback.h"
#include "Core/NotificationSystem/ZELPostalService.h"

#include <memory>

namespace ZEL
{
template <class TSignature>
class ICallbackPostal : public ICallback<TSignature>
{
public:
    using typename ICallback<TSignature>::TFunction;

    ~ICallbackPostal() override = default;

    // Stores the function to run on the given postal service (null: on the notifying thread),
    // replacing the earlier function and its postal service.
    virtual void SetPostal(TFunction i_Function, std::shared_ptr<IPostalService> i_pPostalService) = 0;
    // Stores the function to run on the notifying thread, replacing the earlier registration.
    virtual void SetDirect(TFunction i_Function) = 0;
};
} // namespace ZEL
