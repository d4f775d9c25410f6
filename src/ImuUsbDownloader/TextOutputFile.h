// IMU::TextOutputFile: one text output file of a writer (created or truncated), whose text collects in memory and
// reaches the file at each Flush. It keeps the first failure of writing, flushing or closing it and then writes
// nothing more. One user (thread) at a time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"

#include <string>

namespace IMU
{
    class TextOutputFile
    {
    public:
        // Opens the file at once; a file that cannot be opened leaves Result() FileNotOpen.
        explicit TextOutputFile(std::string i_Path);
        // Closes a file still open; its outcome is then lost (call Close first).
        ~TextOutputFile();
        TextOutputFile(TextOutputFile const&) = delete;
        TextOutputFile& operator=(TextOutputFile const&) = delete;

        std::string const& Path() const { return m_Path; }
        // Ok while nothing failed, else the first failure: FileNotOpen, DiskFull or FileIOFailure.
        ZEL::IResult Result() const { return m_Result; }

        // The text to write at the next Flush; grows while the file is good.
        std::string& Pending() { return m_Pending; }
        // Writes the pending text to the file; Result().
        ZEL::IResult Flush();
        // Flushes and closes the file (once); Result().
        ZEL::IResult Close();

    private:
        void Fail(int i_ErrorNumber);

        std::string const m_Path;
        int m_Descriptor = -1;
        std::string m_Pending;
        ZEL::IResult m_Result = ZEL::Result::Ok;
    };
}
