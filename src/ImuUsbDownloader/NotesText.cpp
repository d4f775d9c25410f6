#include "src/ImuUsbDownloader/NotesText.h"

#include "src/ImuUsbDownloader/CsvCellFormat.h"
#include "src/ImuUsbDownloader/WriterFileErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace IMU
{
    namespace
    {
        // The capture time as local calendar text, the date-time rounded to whole seconds.
        std::string CaptureTimeText(std::int64_t i_DateTimeMicrosecs)
        {
            std::time_t const Seconds =
                static_cast<std::time_t>(RoundCsvCell(static_cast<double>(i_DateTimeMicrosecs) / 1000000.0, 0));
            std::tm local = {};
            char buffer[80] = {};
            if (::localtime_r(&Seconds, &local) != nullptr)
                std::strftime(buffer, sizeof(buffer), "%Y-%m-%d-%H-%M-%S", &local);
            return buffer;
        }

        // The first failure of a file: its stream's error number at the failing call.
        class VNotesFile
        {
        public:
            explicit VNotesFile(std::string const& i_rPath) : m_pFile(std::fopen(i_rPath.c_str(), "w")) {}
            ~VNotesFile()
            {
                if (m_pFile != nullptr)
                    std::fclose(m_pFile);
            }
            VNotesFile(VNotesFile const&) = delete;
            VNotesFile& operator=(VNotesFile const&) = delete;

            bool IsOpen() const { return m_pFile != nullptr; }
            ZEL::IResult Result() const { return m_Result; }

            template <class... Args>
            void Print(char const* i_pFormat, Args... i_Args)
            {
                if (m_Result)
                    Check(std::fprintf(m_pFile, i_pFormat, i_Args...) >= 0);
            }
            void Write(std::string const& i_rText)
            {
                if (m_Result)
                    Check(std::fwrite(i_rText.data(), 1, i_rText.size(), m_pFile) == i_rText.size());
            }
            ZEL::IResult Close()
            {
                if (m_Result)
                    Check(std::fflush(m_pFile) == 0);
                errno = 0;
                bool const bClosed = std::fclose(m_pFile) == 0;
                m_pFile = nullptr;
                if (m_Result && !bClosed)
                    m_Result = FileFailureFromErrno(errno);
                return m_Result;
            }

        private:
            void Check(bool i_bGood)
            {
                if (!i_bGood)
                    m_Result = FileFailureFromErrno(errno);
            }

            std::FILE* m_pFile;
            ZEL::IResult m_Result = ZEL::Result::Ok;
        };
    }

    ZEL::IResult WriteNotesText(std::string const& i_rPath, ImuSession const& i_rSession)
    {
        VNotesFile file(i_rPath);
        if (!file.IsOpen())
            return ZEL::Result::FileNotOpen;

        std::uint64_t duration = 0;
        std::int64_t cropStart = 0;
        std::int64_t cropEnd = 0;
        for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
        {
            duration = std::max(duration, static_cast<std::uint64_t>(rRecording.m_End - rRecording.m_Start));
            cropStart = std::max(cropStart, rRecording.m_TrimStart);
            cropEnd = std::max(cropEnd, rRecording.m_TrimEnd);
        }
        if (cropEnd == 0)
            cropEnd = static_cast<std::int64_t>(duration);

        std::uint64_t const Seconds = duration / 1000000;
        file.Print("Captured, %s, %02d:%02d:%02d\n", CaptureTimeText(i_rSession.m_SessionMetadata.m_DateTime).c_str(),
                   static_cast<int>(duration / 3600000000ULL), static_cast<int>((Seconds % 3600) / 60),
                   static_cast<int>(Seconds % 60));
        file.Print("Cropped (s), %f, %f\n", static_cast<double>(static_cast<float>(cropStart) / 1000000.0f),
                   static_cast<double>(static_cast<float>(cropEnd) / 1000000.0f));
        for (ROI const& rRoi : i_rSession.m_ROIs)
        {
            file.Print("%s, %.3f, %.3f\n", rRoi.Label.c_str(),
                       static_cast<double>(static_cast<float>(rRoi.Start) / 1000000.0f),
                       static_cast<double>(static_cast<float>(rRoi.End) / 1000000.0f));
        }
        if (!i_rSession.m_TrialNotes.empty())
            file.Write("\n" + i_rSession.m_TrialNotes);
        return file.Close();
    }
}
