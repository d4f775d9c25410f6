/*
 * Runs the handler in a death-test child and matches the line it leaves on standard error.
 */
#include "Core/DebugHandlers/AssertHandlerToAbort.h"

#include <gtest/gtest.h>

TEST(AssertHandlerToAbort, WritesThePlaceAndConditionThenAborts)
{
    VAssertHandlerToAbort Handler;
    EXPECT_DEATH(Handler.HandleAssert("x > 1", "Source.cpp", 12), "^Source\\.cpp\\(12\\): error assert failure: x > 1\n$");
}
