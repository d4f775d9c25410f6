/*
 * Checks the life cycle of objects made by ZEL::MakeShared: constructor, second stage with an
 * owner, pre-destructor, destructor. The tracked classes append a line to one static event list at
 * each stage, and the tests compare the whole list, so a missing, repeated or misplaced stage
 * fails. Because that list outlives a test, the fixture empties it before each one. Further tests
 * cover getting shared and weak pointers back from raw ones, casts between bases, and null
 * pointers.
 */
#include "Core/TypesInterface/ZELShared.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Records the stages of every shared object of this test, in order.
std::vector<std::string>& Events()
{
    static std::vector<std::string> s_Events;
    return s_Events;
}

class VTracked : public ZEL::VShared
{
public:
    explicit VTracked(std::string i_Name, bool i_bThrowInSecondStage = false)
        : m_Name(std::move(i_Name)), m_bThrowInSecondStage(i_bThrowInSecondStage)
    {
        // No shared pointer owns the object while its constructor runs, so Shared() throws
        // std::bad_weak_ptr. Catching it here turns that into an event and lets construction go
        // on.
        try
        {
            Shared<VTracked>();
            Events().push_back("constructor: shared");
        }
        catch (std::bad_weak_ptr const&)
        {
            Events().push_back("constructor: no owner");
        }
    }
    ~VTracked() override { Events().push_back("destructor " + m_Name); }

    void SecondStageConstructor() override
    {
        // Only the raw address is kept. A shared pointer to itself stored in the object would form
        // a cycle, and the destructor would never run.
        m_pSeenInSecondStage = Shared<VTracked>().get();
        m_pWeakSelf = ZEL::Weak(this);
        Events().push_back("second stage " + m_Name);
        // The throw comes after the event and after m_pWeakSelf is set, so the pre-destructor of a
        // failed object still has a weak pointer that once had an owner.
        if (m_bThrowInSecondStage)
            throw std::runtime_error("second stage");
    }
    void PreDestructor() override
    {
        // An empty weak pointer also fails to lock, so "expired" says something about ownership
        // only once the second stage has set m_pWeakSelf.
        Events().push_back(std::string("pre-destructor ") + (m_pWeakSelf.lock() ? "locks" : "expired"));
    }

    std::string m_Name;
    bool m_bThrowInSecondStage;
    VTracked const* m_pSeenInSecondStage = nullptr;
    std::weak_ptr<VTracked> m_pWeakSelf;
};

class VDerived : public VTracked
{
public:
    VDerived() : VTracked("derived") {}
    void SecondStageConstructor() override
    {
        // Recorded before the call to the base, so the list shows which override was entered
        // first.
        Events().push_back("derived second stage");
        VTracked::SecondStageConstructor();
    }
};

class VThrowsInConstructor : public ZEL::VShared
{
public:
    VThrowsInConstructor() { throw std::invalid_argument("constructor"); }
    void SecondStageConstructor() override { Events().push_back("unexpected second stage"); }
    void PreDestructor() override { Events().push_back("unexpected pre-destructor"); }
};

class VUnrelated : public ZEL::VShared
{
};

// An interface first, the shared base second (as transfer handlers are declared).
struct IHandler
{
    virtual ~IHandler() = default;
    virtual int Answer() const = 0;
};
// Both bases are polymorphic, so the VShared part does not start at the object's address and
// pointer conversions must adjust it.
class VHandler : public IHandler, public ZEL::VShared
{
public:
    int Answer() const override { return 42; }
};

class SharedTest : public testing::Test
{
protected:
    void SetUp() override { Events().clear(); }
};

TEST_F(SharedTest, SecondStageRunsOwnedAndPreDestructorRunsFirst)
{
    std::shared_ptr<VTracked> pObject = ZEL::MakeShared<VTracked>(std::string("a"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"constructor: no owner", "second stage a"}));
    // The temporary owner taken in the second stage is gone, and m_pWeakSelf does not count.
    EXPECT_EQ(pObject.use_count(), 1);
    EXPECT_EQ(pObject->m_pWeakSelf.lock(), pObject);
    EXPECT_EQ(ZEL::Shared(pObject.get()), pObject);
    EXPECT_EQ(ZEL::Shared(static_cast<VTracked const*>(pObject.get())), pObject);
    EXPECT_EQ(ZEL::Weak(pObject.get()).lock(), pObject);

    std::weak_ptr<VTracked> const pWeak = pObject;
    // Drops the construction events, so the next comparison sees the destruction stages alone.
    Events().clear();
    pObject.reset();
    // The weak pointer no longer locks inside PreDestructor; both stages ran once, and the storage is gone
    // although a weak pointer remains.
    EXPECT_EQ(Events(), (std::vector<std::string>{"pre-destructor expired", "destructor a"}));
    EXPECT_TRUE(pWeak.expired());
}

TEST_F(SharedTest, SecondStageSeesThePointerMakeSharedReturns)
{
    std::shared_ptr<VTracked> const pObject = ZEL::MakeShared<VTracked>("b");
    EXPECT_EQ(pObject->m_pSeenInSecondStage, pObject.get());
}

TEST_F(SharedTest, ThrowingSecondStageDestroysTheObjectBeforeTheExceptionArrives)
{
    EXPECT_THROW(ZEL::MakeShared<VTracked>(std::string("c"), true), std::runtime_error);
    EXPECT_EQ(Events(), (std::vector<std::string>{"constructor: no owner", "second stage c", "pre-destructor expired",
                                                   "destructor c"}));
}

TEST_F(SharedTest, ThrowingConstructorRunsNoOtherStage)
{
    EXPECT_THROW(ZEL::MakeShared<VThrowsInConstructor>(), std::invalid_argument);
    EXPECT_TRUE(Events().empty());
}

TEST_F(SharedTest, MostDerivedSecondStageRunsOnce)
{
    std::shared_ptr<VDerived> pObject = ZEL::MakeShared<VDerived>();
    EXPECT_EQ(Events(), (std::vector<std::string>{"constructor: no owner", "derived second stage", "second stage derived"}));
    std::shared_ptr<VTracked> const pBase = pObject;
    // The cast goes down from the base pointer and shares ownership with the original.
    EXPECT_EQ(pBase->Shared<VDerived>(), pObject);
    EXPECT_EQ(pBase->Shared<VUnrelated>(), nullptr); // not that class: empty, no exception
}

TEST_F(SharedTest, SharedBaseNeedNotBeTheFirstBase)
{
    std::shared_ptr<VHandler> const pHandler = ZEL::MakeShared<VHandler>();
    // IHandler and VShared are unrelated except through VHandler, so this request crosses from one
    // base to the other.
    std::shared_ptr<IHandler> const pInterface = pHandler->Shared<IHandler>();
    ASSERT_NE(pInterface, nullptr);
    EXPECT_EQ(pInterface->Answer(), 42);
    EXPECT_EQ(ZEL::Shared(pHandler.get()), pHandler);
}

TEST_F(SharedTest, UnownedObjectsAndNullPointers)
{
    // The cast gives the template a type to deduce, which a bare nullptr would not.
    EXPECT_EQ(ZEL::Shared(static_cast<VTracked*>(nullptr)), nullptr);
    EXPECT_TRUE(ZEL::Weak(static_cast<VTracked*>(nullptr)).expired());
    static_assert(std::is_abstract_v<VTracked>, "only MakeShared can create shared objects");
    static_assert(!std::is_abstract_v<MakeSharedDetail::VSharedFinal<VTracked>>);
}
} // namespace
