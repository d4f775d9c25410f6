// KestrixDownload::InSequence: screens a list of time stamps (beacon entries, timing records) for entries that
// break its order, so that one bad stamp costs its own entry alone. A free function: any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace KestrixDownload
{
// The entries in order, leaving out each that cannot follow the last one kept, and each that its next entry breaks
// while that next entry can follow the last one kept (for the first entry: while the entry after the next can
// follow the next). An entry is thus judged against its neighbours on both sides: an outlier either way is dropped
// instead of every correct entry after it. i_rFollows (earlier, later) tells whether the later entry may follow
// the earlier; i_rBreaks (earlier, later) whether the later one goes against the earlier outright (for entries
// that merely repeat a stamp, which of the two is wrong cannot be told, and the earlier stays).
template <typename TEntry, typename TFollows, typename TBreaks>
std::vector<TEntry> InSequence(std::vector<TEntry> const& i_rEntries, TFollows const& i_rFollows,
                               TBreaks const& i_rBreaks)
{
    std::vector<TEntry> kept;
    kept.reserve(i_rEntries.size());
    std::size_t const count = i_rEntries.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        TEntry const& entry = i_rEntries[i];
        if (!kept.empty() && !i_rFollows(kept.back(), entry))
            continue;
        if (i + 1 < count && i_rBreaks(entry, i_rEntries[i + 1]))
        {
            bool const nextFitsBefore = kept.empty() ? i + 2 < count && i_rFollows(i_rEntries[i + 1], i_rEntries[i + 2])
                                                     : i_rFollows(kept.back(), i_rEntries[i + 1]);
            if (nextFitsBefore)
                continue;
        }
        kept.push_back(entry);
    }
    return kept;
}
} // namespace KestrixDownload
