/*
 * Collects text and writes it through the file's descriptor. Flush empties the buffer whether or
 * not writing succeeds, and once m_Result holds a failure it skips the file; Close flushes first
 * and then closes the descriptor.
 */
#include "src/ImuUsbDownloader/TextOutputFile.h"

#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace IMU
{
    TextOutputFile::TextOutputFile(OutputFileSet& io_rFiles, std::string i_Path) : m_Path(std::move(i_Path))
    {
        m_Result = io_rFiles.Create(m_Path, m_pFile);
    }

    void TextOutputFile::Fail(int i_ErrorNumber)
    {
        if (m_Result)
            m_Result = FileFailureFromErrno(i_ErrorNumber);
    }

    ZEL::IResult TextOutputFile::Flush()
    {
        if (!m_Result || m_pFile == nullptr || m_pFile->Descriptor() < 0)
        {
            m_Pending.clear();
            return m_Result;
        }
        char const* p = m_Pending.data();
        std::size_t left = m_Pending.size();
        while (left != 0)
        {
            ssize_t const Written = ::write(m_pFile->Descriptor(), p, left);
            if (Written < 0 && errno == EINTR)
                continue;
            if (Written <= 0)
            {
                // A write that returns 0 sets no errno, so it is taken as a full disk.
                Fail(Written < 0 ? errno : ENOSPC);
                break;
            }
            // A write may take only part of the text; the loop goes on with the rest.
            p += Written;
            left -= static_cast<std::size_t>(Written);
        }
        m_Pending.clear();
        return m_Result;
    }

    ZEL::IResult TextOutputFile::Close()
    {
        if (m_pFile == nullptr || m_pFile->Descriptor() < 0)
            return m_Result;
        Flush();
        // Closed even after a failed flush, but the earlier failure stays the result.
        if (ZEL::IResult const Closed = m_pFile->CloseDescriptor(); !Closed && m_Result)
            m_Result = Closed;
        return m_Result;
    }
}
