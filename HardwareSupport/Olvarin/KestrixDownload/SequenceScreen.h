// KestrixDownload::VSequenceScreen and InSequence: screen a sequence of time stamps (beacon entries, timing records)
// for entries that break its order, so that one bad stamp costs its own entry alone. The screen takes entries one
// at a time, looking two ahead; InSequence screens a whole list. Plain values: one user at a time.
#pragma once

#include <deque>
#include <utility>
#include <vector>

namespace KestrixDownload
{
// Keeps the entries in order, leaving out each that cannot follow the last one kept, and each that its next entry
// breaks while that next entry can follow the last one kept (for the first entry: while the entry after the next
// can follow the next). An entry is thus judged against its neighbours on both sides: an outlier either way is
// dropped instead of every correct entry after it. TFollows (earlier, later) tells whether the later entry may
// follow the earlier; TBreaks (earlier, later) whether the later one goes against the earlier outright (for entries
// that merely repeat a stamp, which of the two is wrong cannot be told, and the earlier stays).
template <typename TEntry, typename TFollows, typename TBreaks>
class VSequenceScreen
{
public:
    VSequenceScreen(TFollows i_Follows, TBreaks i_Breaks) : m_Follows(std::move(i_Follows)), m_Breaks(std::move(i_Breaks)) {}

    // The next entry kept, taking entries from i_rTake (bool (TEntry&), false at the end) as needed; false when
    // none is left.
    template <typename TTake>
    bool Next(TTake& i_rTake, TEntry& o_rEntry)
    {
        for (;;)
        {
            while (m_Ahead.size() < 3 && !m_bTaken)
            {
                TEntry entry{};
                if (i_rTake(entry))
                    m_Ahead.push_back(entry);
                else
                    m_bTaken = true;
            }
            if (m_Ahead.empty())
                return false;
            TEntry const entry = m_Ahead.front();
            m_Ahead.pop_front();
            if (m_bKept && !m_Follows(m_Last, entry))
                continue;
            if (!m_Ahead.empty() && m_Breaks(entry, m_Ahead[0]))
            {
                bool const nextFitsBefore = m_bKept ? m_Follows(m_Last, m_Ahead[0])
                                                    : m_Ahead.size() > 1 && m_Follows(m_Ahead[0], m_Ahead[1]);
                if (nextFitsBefore)
                    continue;
            }
            m_bKept = true;
            m_Last = entry;
            o_rEntry = entry;
            return true;
        }
    }

private:
    TFollows m_Follows;
    TBreaks m_Breaks;
    bool m_bKept = false;         // an entry was kept
    TEntry m_Last{};              // the last entry kept
    std::deque<TEntry> m_Ahead;   // the entry to judge and up to two after it
    bool m_bTaken = false;        // every entry was taken
};

// The entries of the list that VSequenceScreen keeps, in order.
template <typename TEntry, typename TFollows, typename TBreaks>
std::vector<TEntry> InSequence(std::vector<TEntry> const& i_rEntries, TFollows const& i_rFollows,
                               TBreaks const& i_rBreaks)
{
    VSequenceScreen<TEntry, TFollows, TBreaks> screen(i_rFollows, i_rBreaks);
    std::size_t next = 0;
    auto take = [&](TEntry& o_rEntry) {
        if (next == i_rEntries.size())
            return false;
        o_rEntry = i_rEntries[next++];
        return true;
    };
    std::vector<TEntry> kept;
    kept.reserve(i_rEntries.size());
    for (TEntry entry{}; screen.Next(take, entry);)
        kept.push_back(entry);
    return kept;
}
} // namespace KestrixDownload
