/*
 * Checks that a thread can name itself: the name is set and then read back through
 * pthread_getname_np on the same short-lived thread. A name over 15 bytes must come back cut
 * without splitting a UTF-8 character, and a null name must report failure.
 */
#include "Core/DebugServices/ThreadName.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace
{
// The name the calling thread carries after SetThreadName(i_pName), run on a thread of its own.
std::string NameAfterSetting(char const* i_pName, bool& o_rSet)
{
    std::string name;
    // Joined before the function returns, so the captured references stay valid and the test
    // runner's own thread keeps its name.
    std::thread([&] {
        o_rSet = DebugServices::SetThreadName(i_pName);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        name = buffer;
    }).join();
    return name;
}

TEST(ThreadNameTest, NamesTheCallingThreadCutToFifteenBytes)
{
    struct VCase
    {
        char const* m_pName;
        char const* m_pExpected;
    };
    for (VCase const& rCase : {VCase{"Worker", "Worker"},
                               VCase{"DeviceManagerPostalService0", "DeviceManagerPo"},
                               VCase{"exactly15chars!", "exactly15chars!"},
                               VCase{"", ""},
                               VCase{"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"}}) // no half character
    {
        bool bSet = false;
        EXPECT_EQ(NameAfterSetting(rCase.m_pName, bSet), rCase.m_pExpected);
        EXPECT_TRUE(bSet) << rCase.m_pName;
    }
}

TEST(ThreadNameTest, NullNameFailsAndNumberedFormUsesTheName)
{
    // Starts as true so that the false below can only come from the call.
    bool bSet = true;
    NameAfterSetting(nullptr, bSet);
    EXPECT_FALSE(bSet);
    std::string name;
    std::thread([&] {
        EXPECT_TRUE(DebugServices::SetThreadName("Pool Thread 1 of 4", 3));
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        name = buffer;
    }).join();
    // These are the first 15 bytes of the given name; the number 3 leaves no trace.
    EXPECT_EQ(name, "Pool Thread 1 o");
}
} // namespace
