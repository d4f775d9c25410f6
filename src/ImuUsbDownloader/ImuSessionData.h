// IMU::ImuSessionData: a chunk of up to 64 raw NOTIFY_SESSION_DATA packets of one download item, as received,
// with its time range, filtering by time and decoding into raw samples. Filled by one thread, then shared
// read-only: any thread may read a chunk that left its handler.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELSpan.h"
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixRecordHeader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"
#include "src/ImuUsbDownloader/ClockRange.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace IMU
{
    struct ImuSessionData
    {
        // One decoded sample in the sensor's raw units.
        struct ISample
        {
            // 0 a sample of a low-g record, 1 of a high-g record, 2 of a quaternion (fused) record.
            std::int32_t m_Type = 0;
            // Microseconds on the sensor's time line.
            std::int64_t m_TimeMicrosecs = 0;
            // Low-g accelerometer (types 0 and 2) or high-g accelerometer (type 1); zero when absent.
            ZEL::TKestrixRawVector16 m_Accelerometer{};
            std::optional<ZEL::TKestrixRawVector16> m_Gyroscope;
            std::optional<ZEL::TKestrixRawVector16> m_Magnetometer;
            std::optional<ZEL::TKestrixRawVector16> m_GyroscopeBias;
            std::optional<ZEL::TKestrixRawVector32> m_Quaternion6;
            std::optional<ZEL::TKestrixRawVector32> m_Quaternion9;
            std::optional<ZEL::TKestrixRawVector32> m_MagnetometerCalibrated;
            // The 16-bit value after the nine-axis quaternion of a fused sample; 0 otherwise.
            std::uint16_t m_Quaternion9Word = 0;
        };

        using TSampleBytes = ZEL::ISpan<std::byte const>;

        // Whole packets (4-byte packet header, 60-byte record header, samples) in arrival order.
        std::vector<std::vector<std::byte>> m_Records;

        // The start of the first record with samples and the end of the last record with samples, in
        // microseconds (truncated toward zero); 0, 0 when no record that parses has samples. Records that do
        // not parse are skipped.
        void TimeRange(std::int64_t& o_rStart, std::int64_t& o_rEnd) const;
        // Fills this (empty) chunk with the source's records that belong to the range (ClockRange::HoldsRecord),
        // whole and in order: each by its own times, with samples or without (a marker), so that what is kept does
        // not depend on how the records were cut into chunks. A record that does not parse is kept: its writer
        // judges it as in a chunk that is not cut.
        void CreateFilteredDataset(std::shared_ptr<ImuSessionData> const& i_rpSource, ClockRange const& i_rRange);
        // Appends the samples of every record, in order. A record that does not parse is logged at Debug and
        // skipped; the result is then InvalidFormat (the first such record), else Ok.
        ZEL::IResult GetSamples(std::vector<ISample>& o_rSamples) const;

        // Parse one packet of the chunk into its record header and sample bytes (the packet's own message id is
        // the one expected).
        static ZEL::IResult ParseRecord(std::vector<std::byte> const& i_rPacket, ZEL::IKestrixRecordHeader& o_rHeader,
                                        std::vector<std::byte>& o_rSamples);

        // Decoders of one record's samples; each appends the samples it completed and raises a check when they
        // are fewer than the header announces. A sample i of n lies at start + (i + 1) / n of the record.
        static void SamplesFromLowGRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader, TSampleBytes i_Bytes,
                                          std::vector<ISample>& o_rSamples);
        static void SamplesFromHighGRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader, TSampleBytes i_Bytes,
                                           std::vector<ISample>& o_rSamples);
        static void SamplesFromQuaternionsRecord(ZEL::IKestrixRecordHeader const& i_rRecordHeader,
                                                 TSampleBytes i_Bytes, std::vector<ISample>& o_rSamples);

        // The 16-bit header of a fused sample: with and without the compass values.
        static constexpr std::uint16_t QUATERNION_DATA_WITH_COMPASS = 0xEC60;
        static constexpr std::uint16_t QUATERNION_DATA_WITHOUT_COMPASS = 0xCC40;
    };
}
