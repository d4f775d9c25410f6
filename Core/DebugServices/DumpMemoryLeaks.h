// DebugServices::VDumpMemoryLeaks: the scope at whose end an application would list the memory it leaked.
// This platform dumps nothing: the scope holds an empty pointer and does nothing. Any thread.
#pragma once

#include <memory>

namespace DebugServices
{
class VDumpMemoryLeaks
{
public:
    VDumpMemoryLeaks() {}

private:
    std::shared_ptr<void> m_pImpl;
};
} // namespace DebugServices
