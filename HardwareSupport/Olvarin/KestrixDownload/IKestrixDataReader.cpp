/*
 * Supplies the default record source for readers that hold their timing records in a list, walking
 * that list by index without copying it.
 */
#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"

namespace KestrixDownload
{
namespace
{
// The records of a list that outlives the source.
class VListedTimeRecords : public IKestrixTimeRecordSource
{
public:
    explicit VListedTimeRecords(TKestrixTimeRecords const& i_rRecords) : m_rRecords(i_rRecords) {}
    bool Next(TKestrixTimeRecord& o_rRecord) override
    {
        if (m_Next == m_rRecords.size())
            return false;
        o_rRecord = m_rRecords[m_Next++];
        return true;
    }

private:
    TKestrixTimeRecords const& m_rRecords;
    std::size_t m_Next = 0;
};
} // namespace

std::unique_ptr<IKestrixTimeRecordSource> IKestrixDataReader::TimeRecordSource(
    ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs)
{
    // Each call returns a fresh source with its own position, so several can walk the same list
    // independently.
    return std::make_unique<VListedTimeRecords>(TimeRecords(i_rOutputs));
}
} // namespace KestrixDownload
