// A file-size limit for one test: RLIMIT_FSIZE lowered, with SIGXFSZ ignored, so that a write past the limit
// fails with EFBIG instead of ending the process; both are restored on destruction. Process-wide while it lives.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace UtilsFileSystemTest
{
class VFileSizeLimit
{
public:
    explicit VFileSizeLimit(rlim_t i_Bytes) : m_PreviousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_Previous);
        rlimit Limit = m_Previous;
        Limit.rlim_cur = i_Bytes;
        m_bSet = ::setrlimit(RLIMIT_FSIZE, &Limit) == 0;
    }
    ~VFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_Previous);
        std::signal(SIGXFSZ, m_PreviousHandler);
    }
    VFileSizeLimit(VFileSizeLimit const&) = delete;
    VFileSizeLimit& operator=(VFileSizeLimit const&) = delete;
    bool IsSet() const { return m_bSet; }

private:
    rlimit m_Previous{};
    void (*m_PreviousHandler)(int);
    bool m_bSet = false;
};
} // namespace UtilsFileSystemTest
