/*
 * Runs an output file from opening to closing. Open drops the state of an earlier file, opens the
 * stream and has the subclass write the header block; Close appends the index and then patches the
 * header through the back-patch helpers, or removes the file when discarding. m_bFileGood carries
 * the outcome between them, so a file that has failed is not finished.
 */
#include "FileIO/RnKIO/RnKExporter.h"

#include "Core/DebugServices/Assert.h"

#include <cstdio>
#include <limits>
#include <utility>

namespace RnKIO
{
    VExporter::VExporter(std::string i_Filename, ZEL::ITick135MHz i_FramePeriod)
        : m_Filename(std::move(i_Filename)), m_FramePeriod(i_FramePeriod)
    {
    }

    VExporter::~VExporter()
    {
        Close(false);
    }

    bool VExporter::Open()
    {
        ASSERT_WARN(!m_bFileGood);
        if (m_TheFileStream.IsOpen())
        {
            return false;
        }
        // A new file starts afresh: nothing of a file written before (its frames, its outcome, the marks
        // it left when it failed) carries over.
        m_bFileGood = false;
        m_IndexTable.Reset(m_Filename);
        m_FrameCount.m_Value = 0;
        // SetMark warns when a mark is still set, so leftovers must go before WriteHeaderBlock
        // marks again.
        m_FrameCount.Unmark();
        m_IndexTableOffset.Unmark();
        m_DataOffset.Unmark();
        if (!m_TheFileStream.Open(m_Filename))
        {
            return false;
        }
        m_bFileGood = true;
        if (!WriteHeaderBlock())
        {
            m_bFileGood = false;
            m_TheFileStream.Close();
        }
        return m_bFileGood;
    }

    bool VExporter::Close(bool i_bDiscard)
    {
        if (i_bDiscard)
        {
            if (!m_TheFileStream.IsOpen())
            {
                return false;
            }
            using std::remove;
            m_TheFileStream.Close();
            m_IndexTable.Reset(m_Filename);
            m_bFileGood = false;
            return VERIFY_WARN(-1 != remove( m_Filename.c_str() ));
        }
        if (!m_TheFileStream.IsOpen())
        {
            // A second Close, such as the destructor's after an explicit one, ends here and writes
            // nothing.
            return m_bFileGood;
        }
        m_bFileGood = m_bFileGood && FinishFile();
        // The index is in the file, or the file failed: its entries (and their spill) go either way.
        m_IndexTable.Reset(m_Filename);
        return m_bFileGood;
    }

    bool VExporter::WriteIndexTable(ZEL::TUInt64& o_rTableStart)
    {
        return m_TheFileStream.GetPosition(o_rTableStart) && m_IndexTable.Write(m_TheFileStream) &&
               m_TheFileStream.Flush();
    }

    bool VExporter::FinishFile()
    {
        ZEL::TUInt64 TableStart = 0;
        // The count is stored as a u32. A larger table fails here, before either header
        // placeholder is patched.
        if (!WriteIndexTable(TableStart) || m_IndexTable.Size() > std::numeric_limits< ZEL::TUInt32 >::max())
        {
            return false;
        }
        m_FrameCount.m_Value = static_cast< ZEL::TUInt32 >(m_IndexTable.Size());
        // Each Complete returns to the end of the stream. With a table from 5000 to 5100, the
        // second patches 5000, not 5100.
        return m_FrameCount.Complete(m_TheFileStream) && m_IndexTableOffset.Complete(m_TheFileStream, TableStart) &&
               m_TheFileStream.Close();
    }
}
