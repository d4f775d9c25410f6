/*
 * Unpacks stored packets into record headers and samples. ParseRecord is the common entry for
 * finding the time range, filtering and decoding, which differ in how they treat a record that
 * fails to parse: the first skips it, the second keeps it, the third skips it and reports it.
 * GetSamples then picks a decoder by record type. The decoders consume the sample bytes value by
 * value and take each sample's time from the header's start and end ticks and its index.
 */
#include "src/ImuUsbDownloader/ImuSessionData.h"

#include "Core/DebugServices/Assert.h"
#include "Core/DebugServices/Log.h"
#include "Core/IOInterface/ZELIOSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/CommandHandlers.h"
#include "HardwareSupport/Olvarin/KestrixCommon/Packet.h"
#include "src/ImuUsbDownloader/ImuDeviceSessionItem.h"

namespace IMU
{
    namespace
    {
        using ZEL::IKestrixAcquisitionMode;
        using ZEL::IKestrixRecordHeader;
        using TTick = ZEL::ITick<16000000>;

        // The time of sample i (from 0) of a record of n samples: (i + 1) / n of the way from start to end.
        std::int64_t SampleTime(IKestrixRecordHeader const& i_rHeader, std::uint32_t i_Index)
        {
            // The last sample falls on the end tick and none on the start tick: four samples over
            // 16000 ticks lie 4000, 8000, 12000 and 16000 ticks after the start. The count is not
            // 0 here, as the decoders ask only for an index below it.
            double const Fraction = static_cast<double>(i_Index + 1) / static_cast<double>(i_rHeader.m_RecordSampleCount);
            TTick const Offset = TTick::TickFromFloatingPointSampleIndex(Fraction, i_rHeader.m_EndTick - i_rHeader.m_StartTick);
            return TicksToMicroseconds(i_rHeader.m_StartTick + Offset);
        }

        ImuSessionData::ISample NewSample(std::int32_t i_Type, IKestrixRecordHeader const& i_rHeader, std::uint32_t i_Index)
        {
            ImuSessionData::ISample sample;
            sample.m_Type = i_Type;
            sample.m_TimeMicrosecs = SampleTime(i_rHeader, i_Index);
            return sample;
        }

        void CheckSampleCount(IKestrixRecordHeader const& i_rRecordHeader, std::uint32_t SampleIndex)
        {
            // SampleIndex is where the decoder's loop stopped, so it equals the number of samples
            // completed. A smaller value than the header's count means the loop broke off early;
            // the samples appended until then stay.
            ASSERT_WARN(SampleIndex == i_rRecordHeader.m_RecordSampleCount);
        }

        // Reads one value and moves past it; false, reading nothing, when the bytes run out.
        template <class T>
        bool Read(ImuSessionData::TSampleBytes& io_rBytes, T& o_rValue)
        {
            return ZEL::IO::ReadSpanAndAdvance(io_rBytes, o_rValue) != 0;
        }

        template <class T>
        bool ReadOptional(ImuSessionData::TSampleBytes& io_rBytes, std::optional<T>& o_rValue)
        {
            // Read into a local first, so that the optional stays empty when the bytes run out
            // instead of holding a zero value.
            T value{};
            if (!Read(io_rBytes, value))
                return false;
            o_rValue = value;
            return true;
        }

        // A record without samples must not set an end of the time range, so it counts like one
        // that fails to parse. Use o_rHeader only after true.
        bool HasSamples(std::vector<std::byte> const& i_rPacket, IKestrixRecordHeader& o_rHeader)
        {
            std::vector<std::byte> samples;
            return ImuSessionData::ParseRecord(i_rPacket, o_rHeader, samples) && o_rHeader.m_RecordSampleCount != 0;
        }
    }

    ZEL::IResult ImuSessionData::ParseRecord(std::vector<std::byte> const& i_rPacket, IKestrixRecordHeader& o_rHeader,
                                             std::vector<std::byte>& o_rSamples)
    {
        // A packet shorter than its header has no complete message id to read below.
        if (i_rPacket.size() < KestrixCommon::VPacket::s_HeaderSize)
            return ZEL::Result::InvalidFormat;
        KestrixCommon::VPacket const Packet(i_rPacket);
        return KestrixCommon::MarshalTransferSessionDataNotify(Packet, Packet.MessageId(), o_rHeader, o_rSamples);
    }

    void ImuSessionData::TimeRange(std::int64_t& o_rStart, std::int64_t& o_rEnd) const
    {
        o_rStart = 0;
        o_rEnd = 0;
        IKestrixRecordHeader header;
        for (auto const& rRecord : m_Records)
        {
            if (HasSamples(rRecord, header))
            {
                o_rStart = TicksToMicroseconds(header.m_StartTick);
                break;
            }
        }
        // Searches from the back, independently of the first loop. With records empty, 10 to 20,
        // 20 to 30, empty, the start comes from 10 and the end from 30. If the first loop found
        // nothing, neither does this one, and both stay 0.
        for (auto it = m_Records.rbegin(); it != m_Records.rend(); ++it)
        {
            if (HasSamples(*it, header))
            {
                o_rEnd = TicksToMicroseconds(header.m_EndTick);
                break;
            }
        }
    }

    void ImuSessionData::CreateFilteredDataset(std::shared_ptr<ImuSessionData> const& i_rpSource,
                                               ClockRange const& i_rRange)
    {
        // Without a source the chunk stays as it is.
        if (!i_rpSource)
            return;
        m_Records.reserve(i_rpSource->m_Records.size());
        IKestrixRecordHeader header;
        std::vector<std::byte> samples;
        for (auto const& rRecord : i_rpSource->m_Records)
        {
            // The order of the two tests matters: header is reused from record to record, so after
            // a failed parse its ticks must not be compared with the range.
            if (!ParseRecord(rRecord, header, samples) || i_rRange.HoldsRecord(header.m_StartTick, header.m_EndTick))
                m_Records.push_back(rRecord);
        }
    }

    ZEL::IResult ImuSessionData::GetSamples(std::vector<ISample>& o_rSamples) const
    {
        ZEL::IResult result = ZEL::Result::Ok;
        IKestrixRecordHeader header;
        std::vector<std::byte> samples;
        for (auto const& rRecord : m_Records)
        {
            if (ZEL::IResult const Parsed = ParseRecord(rRecord, header, samples); !Parsed)
            {
                LOG_STREAM("ImuSessionData", Debug) << "MarshalTransferSessionDataNotify failed:" << Parsed.Description();
                // One bad record does not stop the decoding, so the caller can receive samples
                // together with InvalidFormat. The specific error goes to the log only.
                if (result)
                    result = ZEL::Result::InvalidFormat;
                continue;
            }
            // The span points into samples, which the next parse fills again. Decoders take it by
            // value and copy what they read, so no sample refers to the buffer.
            TSampleBytes const Bytes(samples);
            switch (header.m_RecordType)
            {
            case ZEL::EKestrixRecordType::ELowG6x:
            case ZEL::EKestrixRecordType::ELowG:
                SamplesFromLowGRecord(header, Bytes, o_rSamples);
                break;
            case ZEL::EKestrixRecordType::EHighG6x:
            case ZEL::EKestrixRecordType::EHighG:
                SamplesFromHighGRecord(header, Bytes, o_rSamples);
                break;
            case ZEL::EKestrixRecordType::EQuaternion:
                SamplesFromQuaternionsRecord(header, Bytes, o_rSamples);
                break;
            // Other record types add no samples and leave the result unchanged.
            default:
                break;
            }
        }
        return result;
    }

    void ImuSessionData::SamplesFromLowGRecord(IKestrixRecordHeader const& i_rRecordHeader, TSampleBytes i_Bytes,
                                               std::vector<ISample>& o_rSamples)
    {
        IKestrixAcquisitionMode const& rMode = i_rRecordHeader.m_AcquisitionMode;
        // A divisor of 0 in the header means that it is calculated from the acquisition mode
        // instead.
        unsigned const Divisor =
            rMode.m_MagnetometerDivisor != 0 ? rMode.m_MagnetometerDivisor : rMode.CalculateMagnetometerRateDivisor();
        auto const Enabled = rMode.m_EnabledOutputs;
        std::uint32_t SampleIndex = 0;
        for (; SampleIndex < i_rRecordHeader.m_RecordSampleCount; ++SampleIndex)
        {
            ISample sample = NewSample(0, i_rRecordHeader, SampleIndex);
            // Each sample holds its enabled values in this order, without gaps for disabled ones.
            // Running out of bytes at any of them leaves the loop before push_back, so a partly
            // read sample is dropped.
            if (Enabled.IsSet(IKestrixAcquisitionMode::EAccelerometer) && !Read(i_Bytes, sample.m_Accelerometer))
                break;
            if (Enabled.IsSet(IKestrixAcquisitionMode::EGyroscope) && !ReadOptional(i_Bytes, sample.m_Gyroscope))
                break;
            // The magnetometer is stored with every (Divisor + 1)th sample: with a divisor of 3,
            // those at index 3, 7 and 11. Reading it at any other index would take the next
            // sample's bytes and shift all that follow.
            if (Enabled.IsSet(IKestrixAcquisitionMode::EMagnetometer) && (SampleIndex + 1) % (Divisor + 1) == 0 &&
                !ReadOptional(i_Bytes, sample.m_Magnetometer))
                break;
            o_rSamples.push_back(sample);
        }
        CheckSampleCount(i_rRecordHeader, SampleIndex);
    }

    void ImuSessionData::SamplesFromHighGRecord(IKestrixRecordHeader const& i_rRecordHeader, TSampleBytes i_Bytes,
                                                std::vector<ISample>& o_rSamples)
    {
        // The flag does not steer the decoding: the loop reads one accelerometer vector per
        // sample.
        ASSERT_WARN(i_rRecordHeader.m_AcquisitionMode.m_EnabledOutputs.IsSet( ZEL::IKestrixAcquisitionMode::EHighG ));
        std::uint32_t SampleIndex = 0;
        for (; SampleIndex < i_rRecordHeader.m_RecordSampleCount; ++SampleIndex)
        {
            ISample sample = NewSample(1, i_rRecordHeader, SampleIndex);
            if (!Read(i_Bytes, sample.m_Accelerometer))
                break;
            o_rSamples.push_back(sample);
        }
        CheckSampleCount(i_rRecordHeader, SampleIndex);
    }

    void ImuSessionData::SamplesFromQuaternionsRecord(IKestrixRecordHeader const& i_rRecordHeader,
                                                      TSampleBytes i_Bytes, std::vector<ISample>& o_rSamples)
    {
        constexpr std::size_t s_SkippedWithoutCompass = 18;
        std::uint32_t SampleIndex = 0;
        for (; SampleIndex < i_rRecordHeader.m_RecordSampleCount; ++SampleIndex)
        {
            // Each sample starts with its own header, so samples with and without compass values
            // may be mixed in one record.
            std::uint16_t Header = 0;
            if (!Read(i_Bytes, Header))
                break;
            if (Header != QUATERNION_DATA_WITH_COMPASS && Header != QUATERNION_DATA_WITHOUT_COMPASS)
            {
                ASSERT_WARN(Header == QUATERNION_DATA_WITH_COMPASS || Header == QUATERNION_DATA_WITHOUT_COMPASS);
                // The header decides how many bytes the sample takes; with an unknown one the
                // start of the next sample cannot be found, so the rest of the record is given up.
                break;
            }
            bool const bCompass = Header == QUATERNION_DATA_WITH_COMPASS;
            ISample sample = NewSample(2, i_rRecordHeader, SampleIndex);
            // The || chain reads the values in their stored order and stops at the first that
            // fails. The magnetometer is read only with a compass header and sits between the
            // gyroscope bias and the first quaternion.
            if (!Read(i_Bytes, sample.m_Accelerometer) || !ReadOptional(i_Bytes, sample.m_Gyroscope) ||
                !ReadOptional(i_Bytes, sample.m_GyroscopeBias) ||
                (bCompass && !ReadOptional(i_Bytes, sample.m_Magnetometer)) ||
                !ReadOptional(i_Bytes, sample.m_Quaternion6) || !ReadOptional(i_Bytes, sample.m_Quaternion9) ||
                !Read(i_Bytes, sample.m_Quaternion9Word))
                break;
            if (bCompass)
            {
                if (!ReadOptional(i_Bytes, sample.m_MagnetometerCalibrated))
                    break;
            }
            else
            {
                // A sample without compass values still ends in 18 bytes that must be passed over,
                // or the next header would be read from the middle of this one. The size is
                // checked first because subspan needs an offset within the span.
                if (i_Bytes.size() < s_SkippedWithoutCompass)
                    break;
                i_Bytes = i_Bytes.subspan(s_SkippedWithoutCompass);
            }
            o_rSamples.push_back(sample);
        }
        CheckSampleCount(i_rRecordHeader, SampleIndex);
    }
}
