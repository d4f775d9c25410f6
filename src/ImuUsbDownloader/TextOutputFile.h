// IMU::TextOutputFile: one text output file of a writer, a file of the writer's OutputFileSet (written under a
// temporary name until the set commits it), whose text collects in memory and reaches the file at each Flush. It
// keeps the first failure of creating, writing, flushing or closing it and then writes nothing more. It must be
// closed, and then left unused, before its set commits or discards. One user (thread) at a time.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"

#include <string>

namespace IMU
{
    class TextOutputFile
    {
    public:
        // Creates the file in the set at once; a file that cannot be created leaves its failure in Result().
        TextOutputFile(OutputFileSet& io_rFiles, std::string i_Path);
        TextOutputFile(TextOutputFile const&) = delete;
        TextOutputFile& operator=(TextOutputFile const&) = delete;

        // The final path.
        std::string const& Path() const { return m_Path; }
        // Ok while nothing failed, else the first failure: InvalidSettings, FileNotOpen, DiskFull or
        // FileIOFailure.
        ZEL::IResult Result() const { return m_Result; }

        // The text to write at the next Flush; grows while the file is good.
        std::string& Pending() { return m_Pending; }
        // Writes the pending text to the file; Result().
        ZEL::IResult Flush();
        // Flushes and closes the file (once); Result(). The set gives it its final name.
        ZEL::IResult Close();

    private:
        void Fail(int i_ErrorNumber);

        std::string const m_Path;
        OutputFileSet::File* m_pFile = nullptr;
        std::string m_Pending;
        ZEL::IResult m_Result = ZEL::Result::Ok;
    };
}
