// ZEL::IMultiCallbackPostal: a subscriber list whose every registration runs on the postal
// service its subscriber chose, or directly on the notifying thread. Thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELMultiCallback.h"
#include "Core/NotificationSystem/ZELPostalService.h"

#include <memory>

namespace ZEL
{
template <class TSignature>
class IMultiCallbackPostal : public IMultiCallback<TSignature>
{
public:
    using typename IMultiCallback<TSignature>::TFunction;

    ~IMultiCallbackPostal() override = default;

    // Registers the function to run on the given postal service (null: on the notifying thread);
    // returns the handle that Remove takes.
    virtual void* AddPostal(TFunction const& i_rFunction, std::shared_ptr<IPostalService> i_pPostalService) = 0;
    // Registers the function to run on the notifying thread; returns the handle that Remove takes.
    virtual void* AddDirect(TFunction const& i_rFunction) = 0;
};
} // namespace ZEL
