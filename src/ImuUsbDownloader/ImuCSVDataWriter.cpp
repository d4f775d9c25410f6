/*
 * Turns samples into CSV text that gathers in the file's pending buffer and goes out in large
 * pieces. The constructor queues the heading, WriteSample adds a row for each sample inside the
 * region, and Close writes the rest, so the last rows depend on that call. Heading and RowCells
 * test the same flags in the same order, and must be changed together or the values would stand
 * under the wrong names. Two counters keep time: one places each sample for the region test, the
 * other numbers the rows written.
 */
#include "src/ImuUsbDownloader/ImuCSVDataWriter.h"

#include "HardwareSupport/Olvarin/KestrixDownload/RotationConversion.h"
#include "src/ImuUsbDownloader/CsvCellFormat.h"

#include <array>

namespace IMU
{
    namespace
    {
        // Rounded to four decimals. More digits would alter the output: at 2000 deg/s the
        // difference is about 0.0007, enough to change a cell's third decimal.
        constexpr double s_DegreesPerRadian = 57.2958;
        constexpr double s_MicroteslaPerTesla = 1000000.0;
        // Pending text is written out once it passes this size.
        constexpr std::size_t s_FlushBytes = 1 << 20;

        using EOutput = ZEL::EKestrixOutput;

        // Returns the number of cells filled, so the caller can advance its position by it.
        // o_pCells needs room for three.
        std::size_t AppendVector(ZEL::TKestrixVector const& i_rVector, double i_Scale, unsigned i_Decimals,
                                 ImuCSVDataWriter::ICell* o_pCells)
        {
            for (std::size_t i = 0; i < 3; ++i)
                o_pCells[i] = {static_cast<double>(i_rVector[i]) * i_Scale, i_Decimals};
            return 3;
        }
    }

    ImuCSVDataWriter::ImuCSVDataWriter(OutputFileSet& io_rFiles, std::string const& i_rPath,
                                       ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags,
                                       ZEL::ITick<135000000> i_OutputPeriod, AlignedRegion i_Region)
        : m_File(io_rFiles, i_rPath), m_OutputFlags(i_OutputFlags), m_OutputPeriod(i_OutputPeriod), m_Region(i_Region)
    {
        m_File.Pending() = Heading(m_OutputFlags);
        m_File.Pending() += '\n';
    }

    std::string ImuCSVDataWriter::Heading(ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags)
    {
        std::string heading = "time_s";
        if (i_OutputFlags.IsSet(EOutput::EAccelerometer))
            heading += ",ax_m/s/s,ay_m/s/s,az_m/s/s";
        if (i_OutputFlags.IsSet(EOutput::EGyroscope))
            heading += ",gx_deg/s,gy_deg/s,gz_deg/s";
        if (i_OutputFlags.IsSet(EOutput::EMagnetometer))
            heading += ",mx_microT,my_microT,mz_microT";
        if (i_OutputFlags.IsSet(EOutput::EHighGAccelerometer))
            heading += ",highg_ax_m/s/s,highg_ay_m/s/s,highg_az_m/s/s";
        if (i_OutputFlags.AnySet(ZEL::KESTRIX_QUATERNION_OUTPUTS))
            heading += ",x_deg,y_deg,z_deg,qx,qy,qz,qr";
        return heading;
    }

    // o_pCells must have room for MAXIMUM_CELLS: four vectors of three cells, then three angles
    // and four quaternion parts, make 19.
    std::size_t ImuCSVDataWriter::RowCells(ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags,
                                           KestrixDownload::VKestrixSample const& i_rSample, ICell* o_pCells)
    {
        std::size_t count = 0;
        if (i_OutputFlags.IsSet(EOutput::EAccelerometer))
            count += AppendVector(i_rSample.m_Accelerometer, 1.0, 3, o_pCells + count);
        if (i_OutputFlags.IsSet(EOutput::EGyroscope))
            count += AppendVector(i_rSample.m_Gyroscope, s_DegreesPerRadian, 3, o_pCells + count);
        if (i_OutputFlags.IsSet(EOutput::EMagnetometer))
            count += AppendVector(i_rSample.m_Magnetometer, s_MicroteslaPerTesla, 1, o_pCells + count);
        if (i_OutputFlags.IsSet(EOutput::EHighGAccelerometer))
            count += AppendVector(i_rSample.m_HighGAccelerometer, 1.0, 3, o_pCells + count);
        if (i_OutputFlags.AnySet(ZEL::KESTRIX_QUATERNION_OUTPUTS))
        {
            // One rotation is written per row: the nine-axis one when its flag is set, otherwise
            // the six-axis one, under the same column names.
            ZEL::TKestrixQuaternion const& rQuaternion = i_OutputFlags.IsSet(EOutput::ENineAxisQuaternion)
                                                             ? i_rSample.m_NineAxisQuaternion
                                                             : i_rSample.m_SixAxisQuaternion;
            std::array<float, 3> angleAxis{};
            KestrixDownload::RotationConversion<float>::angleaxis_from_quaternion(angleAxis, rQuaternion);
            for (float value : angleAxis)
                o_pCells[count++] = {static_cast<double>(value) * s_DegreesPerRadian, 3};
            for (float value : rQuaternion)
                o_pCells[count++] = {static_cast<double>(value), 3};
        }
        return count;
    }

    std::int64_t ImuCSVDataWriter::RowMicroseconds(std::uint64_t i_Row, ZEL::ITick<135000000> i_Period)
    {
        // k x period / 135e6 s in tenths of a microsecond is k x period x 2 / 27, cut; then the tenths decide.
        auto const Tenths = static_cast<unsigned __int128>(i_Row) *
                            static_cast<unsigned __int128>(i_Period.Tick() > 0 ? i_Period.Tick() : 0) * 2u / 27u;
        // At 1125000 ticks (120 Hz), row 1 gives 83333 tenths and so 8333 microseconds; row 2
        // gives 166666 tenths and so 16667. Cutting to tenths loses nothing, since the tenths
        // digit alone decides the rounding. A period of zero or less gives 0 for every row.
        return static_cast<std::int64_t>((Tenths + 5u) / 10u);
    }

    // The flags passed in are ignored: the columns were fixed with the heading, and each row has
    // to match it.
    bool ImuCSVDataWriter::WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const&,
                                       KestrixDownload::VKestrixSample const& i_rSample)
    {
        if (!m_File.Result())
            return false;
        double const Time = static_cast<double>(m_SampleCounter) * m_OutputPeriod.ToMicroseconds();
        if (m_Region.Excludes(Time))
        {
            // A skipped sample still counts, or the time would stand still and a region that
            // starts later would never be reached. It returns true, as skipping is no failure.
            ++m_SampleCounter;
            return true;
        }
        std::array<ICell, MAXIMUM_CELLS> cells;
        std::size_t const Count = RowCells(m_OutputFlags, i_rSample, cells.data());
        std::string& rRow = m_File.Pending();
        // Uses the row counter, so the first row written is at time 0 wherever the region starts,
        // and integer arithmetic keeps long files free of drift.
        AppendCsvSeconds(rRow, RowMicroseconds(m_RowCounter, m_OutputPeriod));
        for (std::size_t i = 0; i < Count; ++i)
        {
            rRow += ',';
            AppendCsvDecimal(rRow, cells[i].m_Value, cells[i].m_Decimals);
        }
        rRow += '\n';
        ++m_SampleCounter;
        ++m_RowCounter;
        // Tested after a complete row, so the pending text can pass the limit by at most that row.
        if (rRow.size() >= s_FlushBytes)
            return static_cast<bool>(m_File.Flush());
        return true;
    }

    ZEL::IResult ImuCSVDataWriter::Close()
    {
        return m_File.Close();
    }
}
