// A check site of its own, in a second source file.
#include "AssertTestSupport.h"

namespace AssertTest
{
int FailSiteInOtherFile(bool i_bCondition)
{
    ASSERT_WARN(i_bCondition);
    return __LINE__ - 1;
}
} // namespace AssertTest
