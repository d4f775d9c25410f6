// The notes text file of a download: capture time, duration, cropping, the regions of interest and the trial
// notes of a session. A pure function of its arguments but for the file: any thread.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "src/ImuUsbDownloader/ImuSession.h"

#include <string>

namespace IMU
{
    // Writes (replacing) the notes file at the path. FileNotOpen when it cannot be created; DiskFull or
    // FileIOFailure when a write, the flush or the close fails; Ok.
    ZEL::IResult WriteNotesText(std::string const& i_rPath, ImuSession const& i_rSession);
}
