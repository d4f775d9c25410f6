/*
 * Caches downloaded records through the base handler and adds the bookkeeping that resampling
 * needs afterwards. Each record goes to the base first, then updates the first start, the last
 * mode and the merged output period under the base's mutex. File errors can be asked for between
 * chunks, and the end closes the files with a reply built from the records counted here. The files
 * last as long as the object, so whoever reads the cache must finish before it is destroyed.
 */
#include "src/ImuUsbDownloader/CacheOnlyTransferSessionDataHandler.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixOutputPeriod.h"

#include <algorithm>

namespace IMU
{
    CacheOnlyTransferSessionDataHandler::CacheOnlyTransferSessionDataHandler(ZEL::IKestrixUuid const& i_rSessionUuid,
                                                                             boost::filesystem::path i_CacheDirectory,
                                                                             std::string i_FileStem)
        : VTransferSessionDataHandler(i_rSessionUuid, std::move(i_CacheDirectory), std::move(i_FileStem),
                                      TCallback(), TCallback())
    {
    }

    CacheOnlyTransferSessionDataHandler::~CacheOnlyTransferSessionDataHandler()
    {
        {
            // The inner block limits the lock to closing the writers; m_Mutex is free again when
            // RemoveOutputCache runs.
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // Writers still open are closed before their files go.
            for (auto& rEntry : m_SampleWriters)
                rEntry.second.reset();
            for (auto& rEntry : m_TimingWriters)
                rEntry.second.reset();
            m_pHardSyncWriter.reset();
        }
        RemoveOutputCache();
    }

    void CacheOnlyTransferSessionDataHandler::SessionDataItem(ZEL::IKestrixRecordHeader const& i_rHeader,
                                                              std::vector<std::byte> const& i_rSamples)
    {
        // The base must run first, because the start tick read below comes from its handling of
        // this record. It is called before the lock is taken, as std::mutex cannot be locked twice
        // by one thread.
        VTransferSessionDataHandler::SessionDataItem(i_rHeader, i_rSamples);
        using EType = ZEL::EKestrixRecordType;
        using EBit = ZEL::IKestrixAcquisitionMode::EEnableBit;
        ZEL::IKestrixAcquisitionMode const& rMode = i_rHeader.m_AcquisitionMode;
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // Records of these two types are cached and still set the mode below, but do not count
        // towards the start. The member begins at Min(), so the first counted record replaces it.
        if (i_rHeader.m_RecordType != EType::EOther6x && i_rHeader.m_RecordType != EType::EOther)
            m_FirstRecordStartTick = std::max(m_FirstRecordStartTick, m_EarliestStartTick);
        m_LastAcquisitionMode = rMode;
        if (rMode.m_EnabledOutputs.IsSet(EBit::EHighG))
        {
            // Only ever shortens the period; a high-g output slower than the current period
            // changes nothing.
            m_MergedOutputPeriod = std::min(m_MergedOutputPeriod, ZEL::KestrixHighGOutputPeriod(rMode));
        }
        else if (rMode.m_EnabledOutputs.IsSet(EBit::EMagnetometer) &&
                 !rMode.m_EnabledOutputs.AnySet(ZEL::IBitFlags<EBit>(EBit::EAccelerometer) | EBit::EGyroscope))
        {
            // A stored divisor of 0 is not used as such: the divisor is then calculated from the
            // mode.
            unsigned const Divisor = rMode.m_MagnetometerDivisor != 0 ? rMode.m_MagnetometerDivisor
                                                                      : rMode.CalculateMagnetometerRateDivisor();
            m_MergedOutputPeriod = ZEL::ITick<135000000>(m_MergedOutputPeriod.Tick() * (Divisor + 1));
        }
    }

    void CacheOnlyTransferSessionDataHandler::SessionDataEnd(ZEL::IResult i_Result)
    {
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            if (m_bEnded)
                return;
            // Set under the lock before the base is called, so a repeated end returns above
            // without reaching the base again.
            m_bEnded = true;
            // Every record cached is every record there was: the end fails only for the cache files.
            ZEL::IKestrixSessionDataReply Reply;
            Reply.m_SessionId = m_SessionUuid;
            Reply.m_RecordCount = m_ItemCount;
            // Has to be in place before the base's end runs, so that the count it finds matches
            // the records cached, for example 120 and 120.
            m_Reply = Reply;
        }
        VTransferSessionDataHandler::SessionDataEnd(i_Result);
    }

    ZEL::IResult CacheOnlyTransferSessionDataHandler::CheckForFileErrors()
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // An output that has no writer counts as Ok. A writer that failed earlier reports that
        // failure without another flush. When the flush itself fails, the writer's own result is
        // preferred if it holds an error, and FileIOFailure stands in when it still says Ok.
        auto const Check = [](KestrixUsb::Detail::VCacheFileWriter* i_pWriter) -> ZEL::IResult {
            if (i_pWriter == nullptr)
                return ZEL::Result::Ok;
            if (!i_pWriter->Result())
                return i_pWriter->Result();
            if (!i_pWriter->FlushFile())
                return i_pWriter->Result() ? ZEL::IResult(ZEL::Result::FileIOFailure) : i_pWriter->Result();
            return ZEL::Result::Ok;
        };
        // Samples, then timing, then hard sync: the first failure ends the check, and the writers
        // after it are not flushed by this call.
        for (auto const& rEntry : m_SampleWriters)
        {
            if (ZEL::IResult const Result = Check(rEntry.second.get()); !Result)
                return Result;
        }
        for (auto const& rEntry : m_TimingWriters)
        {
            if (ZEL::IResult const Result = Check(rEntry.second.get()); !Result)
                return Result;
        }
        return Check(m_pHardSyncWriter.get());
    }

    ZEL::IResult CacheOnlyTransferSessionDataHandler::EndResult() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // Ok is also the answer while no end result has been stored, so it says something about
        // the files only after SessionDataEnd.
        return m_EndResult.value_or(ZEL::Result::Ok);
    }

    void CacheOnlyTransferSessionDataHandler::CommonSampleTickRange(ZEL::ITick<16000000>& o_rStart,
                                                                    ZEL::ITick<16000000>& o_rEnd) const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        // Both ends are read under one lock, so they belong to the same state. The start is
        // tracked by this class, the end by the base.
        o_rStart = m_FirstRecordStartTick;
        o_rEnd = m_LatestEndTick;
    }

    ZEL::IKestrixAcquisitionMode CacheOnlyTransferSessionDataHandler::LastAcquisitionMode() const
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        return m_LastAcquisitionMode;
    }
}
