// KestrixDownload::VKestrixResample: turns one sensor's samples, as a sample reader delivers them in sensor
// order, into samples at a fixed output period on the common time line of the reader's time map, and hands each
// to a list of sample writers. Each time group (low-g, magnetometer, high-g) is placed by its own retimer;
// vectors are interpolated linearly, quaternions spherically. One thread at a time; reader and writers are
// called on the calling thread.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataWriter.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"

#include <memory>
#include <vector>

namespace KestrixDownload
{
class VOutputClock;

class VKestrixResample
{
public:
    using TWriters = std::vector<std::unique_ptr<IKestrixDataWriter>>;

    // Keeps references to the reader and the writer list (both must outlive the resampler) and takes the
    // reader's time map, leaving out every point whose sensor time does not increase on the last one kept.
    VKestrixResample(IKestrixDataReader& io_rReader, TWriters& io_rWriters,
                     ZEL::IBitFlags<ZEL::EKestrixOutput> i_OutputFlags);

    // Writes output samples 0, 1, 2, ... at k x period / 135 MHz + start seconds to every writer. True when the
    // data ran out (output stops at the earliest end among the groups, or at once when a group has fewer than
    // two timing records). False, with nothing written, for a period of 0 or below, a start that is not
    // finite, output flags that select no output, a time map of fewer than two points or a reader that cannot
    // give two samples; false also after a writer refused a sample (every writer still got it). Call once.
    bool Resample(ZEL::ITick<135000000> i_Period, double i_StartInSeconds);
    // The same with instants at k / rate + start seconds; a rate of 0 is refused.
    bool Resample(TUInt64 i_RateInHz, double i_StartInSeconds);

    // The time map in use: the reader's, as every user of this reader's time line must read it.
    TKestrixTimeMap const& TimeMap() const { return m_TimeMap; }
    // The output times within which every time group of the outputs has samples on both sides of each instant
    // (VSampleRetimer::FilledSpan): from the latest first record of a group to the earliest end; instants must
    // stay below the end. False when a group has fewer than two records or no output is selected.
    bool FilledSpan(double& o_rFirst, double& o_rLast);

private:
    bool Run(VOutputClock const& i_rClock);

    TKestrixTimeMap m_TimeMap;
    ZEL::IBitFlags<ZEL::EKestrixOutput> const m_OutputFlags;
    IKestrixDataReader& m_rReader;
    TWriters& m_rWriters;
};
} // namespace KestrixDownload
