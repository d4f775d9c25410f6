/*
 * Turns a session's metadata into a short plain text and puts it on disk. NotesText builds the
 * whole text in memory, one formatted line at a time, from times held in microseconds.
 * WriteNotesText hands that text to a TextOutputFile over an OutputFileSet, and WriteNotesFile
 * first works out the path and directory from the configuration.
 */
#include "src/ImuUsbDownloader/NotesText.h"

#include "src/ImuUsbDownloader/CsvCellFormat.h"
#include "src/ImuUsbDownloader/OutputFileSet.h"
#include "src/ImuUsbDownloader/TextOutputFile.h"

#include <algorithm>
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
            // When the conversion fails the buffer stays all zero, so the result is an empty
            // string.
            if (::localtime_r(&Seconds, &local) != nullptr)
                std::strftime(buffer, sizeof(buffer), "%Y-%m-%d-%H-%M-%S", &local);
            return buffer;
        }

        // The text of one printf-style line.
        template <class... Args>
        void AppendLine(std::string& io_rText, char const* i_pFormat, Args... i_Args)
        {
            // The first call only measures; zero or a negative size (an empty or failed format)
            // adds nothing.
            int const Size = std::snprintf(nullptr, 0, i_pFormat, i_Args...);
            if (Size <= 0)
                return;
            // One character more than measured, because snprintf also writes a terminator, which
            // pop_back removes again.
            std::string line(static_cast<std::size_t>(Size) + 1, '\0');
            std::snprintf(line.data(), line.size(), i_pFormat, i_Args...);
            line.pop_back();
            io_rText += line;
        }
    }

    std::string NotesText(ImuSession const& i_rSession)
    {
        std::uint64_t duration = 0;
        std::int64_t cropStart = 0;
        std::int64_t cropEnd = 0;
        for (RecordingMetadata const& rRecording : i_rSession.m_Recordings)
        {
            // Each of the three values is the largest over the recordings, taken separately, so
            // they can come from different recordings.
            duration = std::max(duration, static_cast<std::uint64_t>(rRecording.m_End - rRecording.m_Start));
            cropStart = std::max(cropStart, rRecording.m_TrimStart);
            cropEnd = std::max(cropEnd, rRecording.m_TrimEnd);
        }
        // No recording has a trim end above zero, so the crop runs to the full duration.
        if (cropEnd == 0)
            cropEnd = static_cast<std::int64_t>(duration);

        std::string text;
        std::uint64_t const Seconds = duration / 1000000;
        // For example 3725000000 microseconds give 3725 seconds and print as 01:02:05; the hours
        // do not wrap at 24.
        AppendLine(text, "Captured, %s, %02d:%02d:%02d\n", CaptureTimeText(i_rSession.m_SessionMetadata.m_DateTime).c_str(),
                   static_cast<int>(duration / 3600000000ULL), static_cast<int>((Seconds % 3600) / 60),
                   static_cast<int>(Seconds % 60));
        AppendLine(text, "Cropped (s), %f, %f\n", static_cast<double>(static_cast<float>(cropStart) / 1000000.0f),
                   static_cast<double>(static_cast<float>(cropEnd) / 1000000.0f));
        for (ROI const& rRoi : i_rSession.m_ROIs)
        {
            AppendLine(text, "%s, %.3f, %.3f\n", rRoi.Label.c_str(),
                       static_cast<double>(static_cast<float>(rRoi.Start) / 1000000.0f),
                       static_cast<double>(static_cast<float>(rRoi.End) / 1000000.0f));
        }
        // Appended without a format, so percent signs in the notes stay as typed.
        if (!i_rSession.m_TrialNotes.empty())
            text += "\n" + i_rSession.m_TrialNotes;
        return text;
    }

    ZEL::IResult WriteNotesText(std::string const& i_rPath, ImuSession const& i_rSession)
    {
        // Declared before the file that uses it, so it is destroyed after it; an early return then
        // discards the temporary.
        OutputFileSet files;
        TextOutputFile file(files, i_rPath);
        if (!file.Result())
            return file.Result();
        file.Pending() = NotesText(i_rSession);
        // The commit must wait for a successful close, or an incomplete text could take the final
        // name.
        if (ZEL::IResult const Closed = file.Close(); !Closed)
            return Closed;
        return files.CommitAll();
    }

    ZEL::IResult WriteNotesFile(DownloadConfig const& i_rConfig, ImuSession const& i_rSession)
    {
        std::string path;
        if (!i_rConfig.NotesFilePath(path))
            return ZEL::Result::InvalidSettings;
        MakeOutputDirectory(i_rConfig.OutputDirectory());
        return WriteNotesText(path, i_rSession);
    }
}
