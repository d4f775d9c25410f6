/*
 * Keeps the frame index as a vector in insertion order and finds frames by binary search. Nothing
 * here sorts, so lookups work only if the AddItem calls came in increasing frame order.
 */
#include "FileIO/RnKIO/RnKIndexTable.h"

namespace RnKIO
{
    void VIndexTable::AddItem(ZEL::TUInt32 i_FrameNumber, ZEL::TUInt64 i_Position)
    {
        m_Entries.emplace_back(i_FrameNumber, i_Position);
    }

    void VIndexTable::AddItem(TEntry const& i_rEntry)
    {
        m_Entries.push_back(i_rEntry);
    }

    bool VIndexTable::IndexOfFrameNumber(ZEL::TUInt32 i_FrameNumber, ZEL::TUInt32& o_rIndex) const
    {
        // Position 0 is the smallest possible, so the probe sorts before or level with every entry
        // of its frame. With entries (3,100) and (7,200), frame 5 lands on 7 and fails the check
        // below.
        auto const Found = std::lower_bound(m_Entries.begin(), m_Entries.end(), TEntry(i_FrameNumber, 0));
        if (Found == m_Entries.end() || Found->first != i_FrameNumber)
        {
            return false;
        }
        o_rIndex = static_cast< ZEL::TUInt32 >(Found - m_Entries.begin());
        return true;
    }

    bool VIndexTable::ItemAtFrameNumber(ZEL::TUInt32 i_FrameNumber, TEntry& o_rEntry) const
    {
        ZEL::TUInt32 Index = 0;
        return IndexOfFrameNumber(i_FrameNumber, Index) && ItemAtFrameIndex(Index, o_rEntry);
    }

    void VIndexTable::FrameNumbers(std::vector< ZEL::TUInt32 >& o_rFrameNumbers) const
    {
        o_rFrameNumbers.clear();
        o_rFrameNumbers.reserve(m_Entries.size());
        for (TEntry const& rEntry : m_Entries)
        {
            o_rFrameNumbers.push_back(rEntry.first);
        }
    }
}
