/*
 * Gives each recording status its lower-case word.
 */
#include "src/ImuUsbDownloader/ImuSession.h"

namespace IMU
{
    std::string toString(RecordingMetadata::RecordingStatus i_Status)
    {
        switch (i_Status)
        {
        case RecordingMetadata::RecordingStatus::Expected: return "expected";
        case RecordingMetadata::RecordingStatus::Available: return "available";
        case RecordingMetadata::RecordingStatus::Unavailable: return "unavailable";
        }
        // Reached only by a value cast from a number without an enumerator, such as 3.
        return {};
    }
}
