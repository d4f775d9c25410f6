// The notes text file of a download: capture time, duration, cropping, the regions of interest and the trial
// notes of a session. A pure function of its arguments but for the file: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "src/ImuUsbDownloader/DownloadConfig.h"
#include "src/ImuUsbDownloader/ImuSession.h"

#include <string>

namespace IMU
{
    // The whole text of the notes file.
    std::string NotesText(ImuSession const& i_rSession);

    // Writes the notes file at the path, under a temporary name until it is whole (OutputFileSet), then replacing
    // what stood there. InvalidSettings when the path holds something other than a regular file or a link,
    // FileNotOpen when the file cannot be created, DiskFull or FileIOFailure when the write or the close fails
    // (what stood at the path then stays as it was); Ok.
    ZEL::IResult WriteNotesText(std::string const& i_rPath, ImuSession const& i_rSession);

    // Writes the notes file of a "notes" output at once (DownloadConfig::NotesFilePath), its directory made first:
    // InvalidSettings when its name cannot be made, else as WriteNotesText.
    ZEL::IResult WriteNotesFile(DownloadConfig const& i_rConfig, ImuSession const& i_rSession);
}
