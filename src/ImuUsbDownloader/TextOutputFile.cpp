#include "src/ImuUsbDownloader/TextOutputFile.h"

#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace IMU
{
    TextOutputFile::TextOutputFile(std::string i_Path) : m_Path(std::move(i_Path))
    {
        m_Descriptor = ::open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_Descriptor < 0)
            m_Result = ZEL::Result::FileNotOpen;
    }

    TextOutputFile::~TextOutputFile()
    {
        if (m_Descriptor >= 0)
            ::close(m_Descriptor);
    }

    void TextOutputFile::Fail(int i_ErrorNumber)
    {
        if (m_Result)
            m_Result = FileFailureFromErrno(i_ErrorNumber);
    }

    ZEL::IResult TextOutputFile::Flush()
    {
        if (!m_Result || m_Descriptor < 0)
        {
            m_Pending.clear();
            return m_Result;
        }
        char const* p = m_Pending.data();
        std::size_t left = m_Pending.size();
        while (left != 0)
        {
            ssize_t const Written = ::write(m_Descriptor, p, left);
            if (Written < 0 && errno == EINTR)
                continue;
            if (Written <= 0)
            {
                Fail(Written < 0 ? errno : ENOSPC);
                break;
            }
            p += Written;
            left -= static_cast<std::size_t>(Written);
        }
        m_Pending.clear();
        return m_Result;
    }

    ZEL::IResult TextOutputFile::Close()
    {
        if (m_Descriptor < 0)
            return m_Result;
        Flush();
        if (::close(std::exchange(m_Descriptor, -1)) != 0)
            Fail(errno);
        return m_Result;
    }
}
