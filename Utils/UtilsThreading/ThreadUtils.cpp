#include "Utils/UtilsThreading/ThreadUtils.h"

namespace UtilsThreading
{
void SetThreadPriority(EThreadPriority) {}
void SetThreadPriority(EThreadPriority, unsigned int) {}
} // namespace UtilsThreading
