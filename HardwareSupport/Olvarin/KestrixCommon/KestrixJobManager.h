// ZEL::IKestrixJobManager: runs work on Kestrix sensors as jobs, one queue per sensor, each job named by the
// caller's job id and each sensor by its serial number text. Thread-safe.
#pragma once

#include "Core/NotificationSystem/ZELMultiCallbackPostal.h"
#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypedId.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixCaptureRecord.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <utility>
#include <vector>

namespace ZEL
{
// A job's id, chosen by the caller; 0 is the invalid id.
using TKestrixJobId = ITypedId<unsigned long long, IKestrixJobIdTag, IInvalidIdValueZero>;

class IKestrixJobManager
{
public:
    virtual ~IKestrixJobManager() = default;

    // Replaces the vector's content with the serial number texts of the connected sensors whose firmware is
    // supported, in ascending byte-wise order; Ok.
    virtual IResult ConnectedDeviceIds(std::vector<std::string>& o_rIds) = 0;
    // Notified, without arguments, when a supported sensor connects, disconnects or reconnects.
    virtual IMultiCallbackPostal<void()>& ConnectedDevicesChangedCallback() = 0;
    // Queues the download of a capture, or a range of it, into one file (see the implementation for the results).
    virtual IResult DownloadSession(TKestrixJobId i_JobId, IKestrixCaptureRecord const& i_rRecord,
                                    ITick<135000000> i_Period,
                                    std::vector<std::pair<double, double>> const& i_rDriftRatioWaypoints,
                                    boost::filesystem::path const& i_rOutputPath) = 0;
    // Queues the deletion of every session stored on the sensor (see the implementation for the results).
    virtual IResult DeleteAllSessions(TKestrixJobId i_JobId, std::string const& i_rSerial) = 0;
    // Cancels a pending or running job: Ok, or NotFound for an id that is not a live job.
    virtual IResult CancelJob(TKestrixJobId i_JobId) = 0;
    // (job id, fraction done) as jobs progress.
    virtual IMultiCallbackPostal<void(TKestrixJobId, float)>& JobProgressCallback() = 0;
    // (job id, result, one-line summary), exactly once for every job queued.
    virtual IMultiCallbackPostal<void(TKestrixJobId, IResult, std::string)>& JobCompleteCallback() = 0;
};
} // namespace ZEL
