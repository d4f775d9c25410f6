#include "HardwareSupport/Olvarin/KestrixDownload/SequenceScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
using KestrixDownload::InSequence;
using KestrixDownload::VStamp;
using TEntry = std::pair<TInt64, TInt64>; // (count, 16 MHz tick)
using TEntries = std::vector<TEntry>;

constexpr TInt64 s_Second = 16000000;

TEntries Screened(TEntries const& i_rEntries)
{
    return InSequence(i_rEntries, [](TEntry const& i_rEntry) { return VStamp{i_rEntry.first, i_rEntry.second}; });
}

// The entries less exact repeats of the one before: what the screen keeps of an honest sequence.
TEntries WithoutRepeats(TEntries const& i_rEntries)
{
    TEntries kept;
    for (TEntry const& rEntry : i_rEntries)
    {
        if (kept.empty() || kept.back() != rEntry)
            kept.push_back(rEntry);
    }
    return kept;
}

// The timing stamps of a 225 Hz stream cut into records of 60 samples from 1000 s on: one per record, or (as a
// timing file holds them) each record's start and end, so that every end repeats the next record's start.
TEntries Records(int i_Count, bool i_bStartAndEnd, double i_Rate = 225.0)
{
    TEntries entries;
    auto const Stamp = [i_Rate](int i_Record) {
        return TEntry(60 * i_Record, 1000 * s_Second + std::llround(i_Record * 60.0 / i_Rate * 16e6));
    };
    for (int record = 0; record < i_Count; ++record)
    {
        entries.push_back(Stamp(record));
        if (i_bStartAndEnd)
            entries.push_back(Stamp(record + 1));
    }
    return entries;
}

// Runs of corrupt stamps, first, in the middle or last, of 1 to 5 stamps, a tick or an index far ahead or behind:
// each costs its own stamps alone, whether or not the stamps repeat.
TEST(SequenceScreen, ARunOfCorruptStampsCostsItsOwnStampsAlone)
{
    struct ICorruption
    {
        char const* m_pName;
        TEntry m_Shift; // added to each stamp of the run
    };
    ICorruption const Corruptions[] = {
        {"ticks 100 s ahead", {0, 100 * s_Second}},
        {"ticks 100 s behind", {0, -100 * s_Second}},
        {"ticks an hour ahead", {0, 3600 * s_Second}},
        {"indexes far ahead", {1000000, 0}},
        {"indexes far behind", {-1000000, 0}},
    };
    char const* const Places[] = {"first", "in the middle", "last"};
    for (bool const bStartAndEnd : {false, true})
    {
        TEntries const Honest = Records(60, bStartAndEnd);
        for (ICorruption const& rCorruption : Corruptions)
        {
            for (std::size_t place = 0; place < std::size(Places); ++place)
            {
                for (std::size_t length = 1; length <= 5; ++length)
                {
                    SCOPED_TRACE(std::string(rCorruption.m_pName) + ", " + Places[place] + ", " +
                                 std::to_string(length) + (bStartAndEnd ? " of starts and ends" : " of starts"));
                    std::size_t const First = place == 0 ? 0 : place == 1 ? Honest.size() / 2 : Honest.size() - length;
                    TEntries entries = Honest;
                    TEntries expected;
                    for (std::size_t i = 0; i < entries.size(); ++i)
                    {
                        if (i >= First && i < First + length)
                        {
                            entries[i].first += rCorruption.m_Shift.first;
                            entries[i].second += rCorruption.m_Shift.second;
                        }
                        else
                        {
                            expected.push_back(entries[i]);
                        }
                    }
                    EXPECT_EQ(Screened(entries), WithoutRepeats(expected));
                }
            }
        }
    }
}

// What an honest sensor records is kept whole: records lost (a gap under a second), a pause, a change of rate,
// beacons lost for minutes (the count goes on with the time), a stamp a little off on either side of the line.
TEST(SequenceScreen, AnHonestSequenceIsKeptAndAStampALittleOffCostsItselfAlone)
{
    TEntries const Line = Records(60, false);
    auto const Shifted = [](TEntries i_Entries, std::size_t i_From, TEntry i_Shift) {
        for (std::size_t i = i_From; i < i_Entries.size(); ++i)
        {
            i_Entries[i].first += i_Shift.first;
            i_Entries[i].second += i_Shift.second;
        }
        return i_Entries;
    };
    TEntries lost = Line;
    lost.erase(lost.begin() + 30, lost.begin() + 32);
    // 30 records at 225 Hz, then 30 at 1125 Hz from where the 31st would have started.
    TEntries faster = Records(30, false);
    TInt64 const Switch = Records(31, false).back().second - 1000 * s_Second;
    for (TEntry const& rEntry : Records(30, false, 1125.0))
        faster.emplace_back(rEntry.first + 1800, rEntry.second + Switch);
    TEntries aheadInTheMiddle = Line;
    aheadInTheMiddle[30].second += s_Second / 2;
    TEntries aheadFirst = Line;
    aheadFirst[0].second += s_Second / 2;
    TEntries behindInTheMiddle = Line;
    behindInTheMiddle[30].second -= s_Second / 2;

    struct ICase
    {
        char const* m_pName;
        TEntries m_Entries;
        TEntries m_Kept;
    };
    auto const Without = [](TEntries i_Entries, std::size_t i_Index) {
        i_Entries.erase(i_Entries.begin() + static_cast<std::ptrdiff_t>(i_Index));
        return i_Entries;
    };
    ICase const Cases[] = {
        {"starts and ends", Records(60, true), WithoutRepeats(Records(60, true))},
        {"two records lost", lost, lost},
        {"a pause of a minute", Shifted(Line, 30, {0, 60 * s_Second}), Shifted(Line, 30, {0, 60 * s_Second})},
        {"a pause of a minute, 8 stamps before the end", Shifted(Line, 52, {0, 60 * s_Second}),
         Shifted(Line, 52, {0, 60 * s_Second})},
        {"a rate five times faster", faster, faster},
        {"counts lost for 200 s", Shifted(Line, 30, {45000, 200 * s_Second}),
         Shifted(Line, 30, {45000, 200 * s_Second})},
        {"half a second ahead in the middle", aheadInTheMiddle, Without(Line, 30)},
        {"half a second ahead first", aheadFirst, Without(Line, 0)},
        {"half a second behind in the middle", behindInTheMiddle, Without(Line, 30)},
    };
    for (ICase const& rCase : Cases)
        EXPECT_EQ(Screened(rCase.m_Entries), rCase.m_Kept) << rCase.m_pName;
}
} // namespace
