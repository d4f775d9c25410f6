/*
 * Exercises weakly bound member functions across the life of their target: a live target runs the
 * call and yields true, a dead one yields false and nothing runs. The tests bind through
 * WeakCallback and call through WeakCallbackSafeCall or a dispatcher. Where a test has to observe
 * the target's death, the log or flag it reads is a local declared before the target, since the
 * target holds a reference to it.
 */
#include "Core/NotificationSystem/ZELWeakCallback.h"
#include "Core/NotificationSystem/ZELWeakCallbackDispatcher.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace
{
using NotificationTest::VCallLog;
using NotificationTest::VSubscriber;

// A shared object that tries to form a weak callback of itself in each construction stage.
class VSelfBinder : public ZEL::VShared
{
public:
    // While the constructor runs no shared_ptr owns the object, so forming the weak callback
    // throws std::bad_weak_ptr. The handler turns that into a flag the test can check.
    VSelfBinder()
    {
        try
        {
            ZEL::WeakCallback(this);
        }
        catch (std::bad_weak_ptr const&)
        {
            m_bConstructorThrew = true;
        }
    }
    // An owner exists by this stage, so binding to this succeeds. The object stores a callback to
    // itself; only the weak binding keeps that from being an ownership cycle.
    void SecondStageConstructor() override { m_SelfCall = std::bind(&VSelfBinder::Touch, ZEL::WeakCallback(this)); }
    void Touch() { ++m_Touches; }

    bool m_bConstructorThrew = false;
    std::function<void()> m_SelfCall;
    int m_Touches = 0;
};

// A shared object whose callbacks throw, or release the object's last owner from inside the call.
class VThrower : public ZEL::VShared
{
public:
    explicit VThrower(bool& o_rDestroyed) : m_rDestroyed(o_rDestroyed) {}
    ~VThrower() override { m_rDestroyed = true; }
    void ThrowOrdinary() { throw std::runtime_error("ordinary"); }
    void ThrowDeregister() { throw ZEL::VDeregisterWeakCallbackException(); }
    // Drops the caller's owner and then reads a member. That is valid only if the weak call itself
    // holds the object until this function returns.
    void ReleaseOwner(std::shared_ptr<VThrower>* io_pOwner, bool* o_pDestroyedDuringCall)
    {
        io_pOwner->reset();
        *o_pDestroyedDuringCall = m_rDestroyed;
    }

    bool& m_rDestroyed;
};

TEST(WeakCallback, CallsWhileTheTargetLivesAndReportsItGoneAfterwards)
{
    VCallLog log;
    std::shared_ptr<VSubscriber> pSubscriber = ZEL::MakeShared<VSubscriber>(log, "a");
    std::function<void(int)> callback = pSubscriber->ValueCallback();

    EXPECT_TRUE(ZEL::WeakCallbackSafeCall(callback, 7));
    std::weak_ptr<VSubscriber> pWeak = pSubscriber;
    pSubscriber.reset();
    EXPECT_TRUE(pWeak.expired()) << "a registered weak callback must not keep its target alive";
    EXPECT_FALSE(ZEL::WeakCallbackSafeCall(callback, 8));
    EXPECT_FALSE(ZEL::WeakCallbackSafeCall(callback, 9));
    // A single entry shows that 8 and 9 never reached OnValue.
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"a:7"});
}

TEST(WeakCallback, WeakCallbackOfAnEmptyPointerIsDeadFromTheStart)
{
    std::function<void(int)> callback =
        std::bind(&VSubscriber::OnValue, ZEL::WeakCallback(std::shared_ptr<VSubscriber>()), std::placeholders::_1);
    EXPECT_FALSE(ZEL::WeakCallbackSafeCall(callback, 1));
}

TEST(WeakCallback, SelfBindingWorksFromTheSecondStageOnly)
{
    std::shared_ptr<VSelfBinder> pBinder = ZEL::MakeShared<VSelfBinder>();
    EXPECT_TRUE(pBinder->m_bConstructorThrew);
    ASSERT_TRUE(pBinder->m_SelfCall);
    // Copied out because the member m_SelfCall dies with the object, and the call is needed after
    // the reset.
    std::function<void()> call = pBinder->m_SelfCall;
    EXPECT_TRUE(ZEL::WeakCallbackSafeCall(call));
    EXPECT_EQ(pBinder->m_Touches, 1);
    pBinder.reset(); // the stored self-callback does not keep the object alive
    EXPECT_FALSE(ZEL::WeakCallbackSafeCall(call));
}

TEST(WeakCallback, OrdinaryExceptionsPassThroughAndTheDeregisterSignalReadsAsGone)
{
    bool bDestroyed = false;
    std::shared_ptr<VThrower> pThrower = ZEL::MakeShared<VThrower>(bDestroyed);
    EXPECT_THROW(ZEL::WeakCallbackSafeCall(std::bind(&VThrower::ThrowOrdinary, ZEL::WeakCallback(pThrower))),
                 std::runtime_error);
    // The target is still alive here, so the false comes from the exception alone.
    EXPECT_FALSE(ZEL::WeakCallbackSafeCall(std::bind(&VThrower::ThrowDeregister, ZEL::WeakCallback(pThrower))));
}

TEST(WeakCallback, TargetReleasedInsideItsOwnCallbackDiesOnlyAfterTheCall)
{
    bool bDestroyed = false;
    std::shared_ptr<VThrower> pThrower = ZEL::MakeShared<VThrower>(bDestroyed);
    // Starts as true so that the later check for false also proves ReleaseOwner ran and wrote it.
    bool bDestroyedDuringCall = true;
    auto call = std::bind(&VThrower::ReleaseOwner, ZEL::WeakCallback(pThrower), &pThrower, &bDestroyedDuringCall);
    EXPECT_TRUE(ZEL::WeakCallbackSafeCall(call));
    EXPECT_FALSE(bDestroyedDuringCall);
    EXPECT_TRUE(bDestroyed);
}

TEST(WeakCallbackDispatcher, SkipsAJobWhoseTargetIsGone)
{
    VCallLog log;
    std::shared_ptr<VSubscriber> pSubscriber = ZEL::MakeShared<VSubscriber>(log, "a");
    ZEL::VWeakCallbackDispatcher const dispatcher(std::bind(&VSubscriber::OnValue, ZEL::WeakCallback(pSubscriber), 5),
                                                  nullptr);
    // The copy is taken while the target lives and called after its death, so it must have kept
    // the binding weak.
    ZEL::VWeakCallbackDispatcher const copy(dispatcher);
    dispatcher();
    pSubscriber.reset();
    EXPECT_NO_THROW(copy());
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"a:5"});
}
} // namespace
