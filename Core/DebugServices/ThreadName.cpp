#include "Core/DebugServices/ThreadName.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace DebugServices
{
namespace
{
constexpr std::size_t s_MaxNameBytes = 15; // the kernel keeps 16 bytes including the terminator

// The name cut to the kernel's length without splitting a UTF-8 sequence.
std::string KernelThreadName(char const* i_pName)
{
    std::size_t length = std::strlen(i_pName);
    if (length > s_MaxNameBytes)
    {
        length = s_MaxNameBytes;
        while (length > 0 && (static_cast<unsigned char>(i_pName[length]) & 0xC0u) == 0x80u)
            --length; // i_pName[length] continues a sequence: cut before its start
    }
    return std::string(i_pName, length);
}
} // namespace

bool SetThreadName(char const* i_pName)
{
    if (i_pName == nullptr)
        return false;
    return pthread_setname_np(pthread_self(), KernelThreadName(i_pName).c_str()) == 0;
}

bool SetThreadName(char const* i_pName, unsigned int)
{
    return SetThreadName(i_pName);
}
} // namespace DebugServices
