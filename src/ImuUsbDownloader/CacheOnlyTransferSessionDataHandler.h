// IMU::CacheOnlyTransferSessionDataHandler: the aligned writer's cache of one download item's records. It is the
// sensor link's session-data handler fed from downloaded chunks instead of a transfer: each record goes to the
// per-output cache files, which the session cache reader reads back for resampling. It also tracks the start of
// the first sample record, the last acquisition mode and the output period the resampling keeps by default.
// Records, the check and the end run on one thread at a time (the download job's service); the queries take the
// base handler's lock and may be called from any thread. Created only through ZEL::MakeShared.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTick.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixAcquisitionMode.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"

#include <string>

namespace IMU
{
    class CacheOnlyTransferSessionDataHandler : public KestrixUsb::VTransferSessionDataHandler
    {
    public:
        // No file is opened yet; the cache files are named from the directory and the stem.
        CacheOnlyTransferSessionDataHandler(ZEL::IKestrixUuid const& i_rSessionUuid,
                                            boost::filesystem::path i_CacheDirectory, std::string i_FileStem);
        // Removes the cache and timing files.
        ~CacheOnlyTransferSessionDataHandler() override;

        // Caches the record (base handler), then notes the first sample record's start, the acquisition mode,
        // and the period the resampling keeps by default: the high-g period when that is shorter, or the
        // magnetometer's when the record carries nothing faster.
        void SessionDataItem(ZEL::IKestrixRecordHeader const& i_rHeader,
                             std::vector<std::byte> const& i_rSamples) override;
        // Closes every cache file (once: a second end changes nothing).
        void SessionDataEnd(ZEL::IResult i_Result) override;

        // Flushes every cache file written so far: Ok, or the first failure of a cache file (DiskFull when the
        // system said so, else FileIOFailure). How many samples a chunk added does not matter.
        ZEL::IResult CheckForFileErrors();
        // After the end: the first failure of writing or closing a cache file, else Ok.
        ZEL::IResult EndResult() const;

        // The start of the first sample record and the end of the last (sensor clock); Max() and Min() before any.
        void CommonSampleTickRange(ZEL::ITick<16000000>& o_rStart, ZEL::ITick<16000000>& o_rEnd) const;
        // The acquisition mode of the last record.
        ZEL::IKestrixAcquisitionMode LastAcquisitionMode() const;

    private:
        ZEL::IKestrixAcquisitionMode m_LastAcquisitionMode; // guarded by the base's m_Mutex
        ZEL::ITick<16000000> m_FirstRecordStartTick = ZEL::ITick<16000000>::Min();
        bool m_bEnded = false;
    };
}
