// Posted calls of the postal callbacks: NotificationSystem::VCallableSharedPtr shares a callback
// holder and calls it; MakePostedCall binds one with value copies of a notification's arguments
// into the job that a postal service runs. Copies may be used on any thread.
#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace NotificationSystem
{
// Calls a shared holder; copies share the holder, which lives until the last copy is gone.
template <class TResult, class THolder>
class VCallableSharedPtr
{
public:
    explicit VCallableSharedPtr(std::shared_ptr<THolder> i_pHolder) : m_pHolder(std::move(i_pHolder)) {}

    // Calls the holder with the arguments; with TResult void its result is dropped.
    template <class... TArgs>
    TResult operator()(TArgs&&... i_rArgs) const
    {
        if constexpr (std::is_void_v<TResult>)
            static_cast<void>((*m_pHolder)(std::forward<TArgs>(i_rArgs)...));
        else
            return static_cast<TResult>((*m_pHolder)(std::forward<TArgs>(i_rArgs)...));
    }

private:
    std::shared_ptr<THolder> m_pHolder;
};

template <class THolder>
VCallableSharedPtr<void, THolder> MakeCallable(std::shared_ptr<THolder> i_pHolder)
{
    return VCallableSharedPtr<void, THolder>(std::move(i_pHolder));
}

namespace Detail
{
template <class TSignature>
struct VStoredArguments;

// A notification's arguments as a posted call keeps them: by value, as the signature's parameter
// types without references and cv-qualifiers, so nothing the notifier passed by pointer or
// reference is read after the notification has returned.
template <class... TParams>
struct VStoredArguments<void(TParams...)>
{
    using type = std::tuple<std::decay_t<TParams>...>;
};
} // namespace Detail

// The job that delivers one notification to a holder on a postal service's thread: it shares the
// holder and owns copies of the arguments, converted to the signature's parameter types now.
template <class TSignature, class THolder, class... TArgs>
std::function<void()> MakePostedCall(std::shared_ptr<THolder> i_pHolder, TArgs const&... i_rArgs)
{
    using TStored = typename Detail::VStoredArguments<TSignature>::type;
    static_assert(std::tuple_size_v<TStored> == sizeof...(TArgs), "a notification passes one argument per parameter");
    return
        [call = MakeCallable(std::move(i_pHolder)), arguments = TStored(i_rArgs...)]() { std::apply(call, arguments); };
}
} // namespace NotificationSystem
