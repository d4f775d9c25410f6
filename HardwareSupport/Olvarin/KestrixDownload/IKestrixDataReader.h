// KestrixDownload::IKestrixDataReader: a source of samples that the resampler pulls from. Implementations say
// which thread may call them; the resampler calls one source from one thread.
#pragma once

#include "Core/TypesInterface/ZELBitFlags.h"
#include "Core/TypesInterface/ZELTick.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"
#include "HardwareSupport/Olvarin/KestrixDownload/VKestrixSample.h"

#include <memory>
#include <utility>
#include <vector>

namespace KestrixDownload
{
// One timing record: the index of a sample in its output stream and the 16 MHz tick it was taken at.
using TKestrixTimeRecord = std::pair<ZEL::TUInt32, ZEL::ITick<16000000>>;
using TKestrixTimeRecords = std::vector<TKestrixTimeRecord>;
// Pairs (sensor time, output time) in seconds, in increasing sensor time: a piecewise-linear map.
using TKestrixTimeMap = std::vector<std::pair<double, double>>;

// A time group's timing records, taken one at a time in the order they were recorded.
class IKestrixTimeRecordSource
{
public:
    virtual ~IKestrixTimeRecordSource() = default;
    // The next record; false when there is none.
    virtual bool Next(TKestrixTimeRecord& o_rRecord) = 0;
};

class IKestrixDataReader
{
public:
    IKestrixDataReader() = default;
    IKestrixDataReader(IKestrixDataReader const&) = delete;
    IKestrixDataReader& operator=(IKestrixDataReader const&) = delete;
    virtual ~IKestrixDataReader() = default;

    // The outputs this source can deliver.
    virtual ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const = 0;
    // Fills the map from this source's clock onto the common time line; called once.
    virtual void FillTimeMap(TKestrixTimeMap& o_rTimeMap) = 0;
    // The timing records of the time source the given outputs share; empty when they share none or the
    // source has no records for it. The reference stays valid as long as the source.
    virtual TKestrixTimeRecords const& TimeRecords(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs) = 0;
    // The same records taken one at a time (the resampler's way); valid as long as the source. By default over
    // TimeRecords; a source may read them as they are taken instead of holding them all.
    virtual std::unique_ptr<IKestrixTimeRecordSource> TimeRecordSource(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs);
    // Reads the next value of each given output into its member of the sample; false when any of them has no
    // further value or cannot be read.
    virtual bool UpdateSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs, VKestrixSample& o_rSample) = 0;
};
} // namespace KestrixDownload
