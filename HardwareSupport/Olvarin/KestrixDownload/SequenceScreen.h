// KestrixDownload::VSequenceScreen and InSequence: screen a sequence of time stamps (beacon entries, timing records)
// for those that do not lie on the line the sequence follows, so that a corrupt stamp, or a run of them, costs its
// own entries alone while an honest break in the line (a pause, a change of rate) is taken up. The screen takes
// entries one at a time, looking a fixed number ahead; InSequence screens a whole list. Plain values: one user at
// a time.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"
#include "HardwareSupport/Olvarin/KestrixDownload/CancelPoll.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace KestrixDownload
{
// A time stamp as the screen reads it: a count (a sample index, a beacon frame) and the sensor clock's 16 MHz tick
// at it.
struct VStamp
{
    TInt64 m_Count = 0;
    TInt64 m_Tick = 0;
};

// The line is the ticks per count that the stamps around the one judged follow: the median of the steps between
// consecutive stamps of the last ones kept and of those ahead (a run of corrupt stamps spoils only the few steps
// into, within and out of it). A stamp fits after another when both its count and its tick increase and its tick
// lies within a second and 1000 ppm of the line through the other: far beyond a clock's drift, and a gap of a
// second (samples or beacons lost, a short pause) is no break. An entry is kept when it fits after the last one
// kept, unless it is a little off: the next one goes against it (its count or tick goes back) while fitting
// after the last one kept, and lies nearer the line through the last one kept. One that does not fit is
// dropped when one further ahead still fits after the last one kept: the line goes on past it. When none ahead
// does, the line has broken: the entry is kept only when its count and tick increase on the last one kept and at
// least s_LeastLine stamps ahead, itself included, fit after it, which takes up a long pause or a change of rate
// and drops a run of fewer stamps (so a line of fewer stamps after a break at the very end is dropped too). The
// first entry is kept when s_LeastLine stamps ahead, or at least half of them, fit after it, unless the next one
// goes against it and lies nearer the line through the one after the next. TStampOf (TEntry const&) gives an
// entry's stamp.
template <typename TEntry, typename TStampOf>
class VSequenceScreen
{
public:
    // Entries judged at once: the one judged and those after it.
    static constexpr std::size_t s_Ahead = 32;
    // Kept stamps whose steps count towards the line.
    static constexpr std::size_t s_Behind = 8;
    // The stamps a line must hold after a break.
    static constexpr std::size_t s_LeastLine = 8;
    // How far a stamp may lie off the line besides 1000 ppm: a second.
    static constexpr double s_SlackTicks = 16000000.0;

    explicit VSequenceScreen(TStampOf i_StampOf) : m_StampOf(std::move(i_StampOf)) {}

    // The next entry kept, taking entries from i_rTake (bool (TEntry&), false at the end) as needed; false when
    // none is left.
    template <typename TTake>
    bool Next(TTake& i_rTake, TEntry& o_rEntry)
    {
        for (;;)
        {
            while (m_Ahead.size() < s_Ahead && !m_bTaken)
            {
                TEntry entry{};
                if (i_rTake(entry))
                    m_Ahead.emplace_back(entry, m_StampOf(entry));
                else
                    m_bTaken = true;
            }
            if (m_Ahead.empty())
                return false;
            bool const bKeep = Keeps();
            auto const [entry, stamp] = m_Ahead.front();
            m_Ahead.pop_front();
            if (!bKeep)
                continue;
            m_Behind.push_back(stamp);
            if (m_Behind.size() > s_Behind)
                m_Behind.pop_front();
            o_rEntry = entry;
            return true;
        }
    }

private:
    // i_To - i_From, in double: any two 64-bit values.
    static double Difference(TInt64 i_From, TInt64 i_To)
    {
        return static_cast<double>(i_To) - static_cast<double>(i_From);
    }

    static bool Increases(VStamp const& i_rEarlier, VStamp const& i_rLater)
    {
        return i_rLater.m_Count > i_rEarlier.m_Count && i_rLater.m_Tick > i_rEarlier.m_Tick;
    }

    // The later stamp's count or tick goes back (one that repeats either only repeats a stamp).
    static bool GoesAgainst(VStamp const& i_rEarlier, VStamp const& i_rLater)
    {
        return i_rLater.m_Count < i_rEarlier.m_Count || i_rLater.m_Tick < i_rEarlier.m_Tick;
    }

    VStamp const& Ahead(std::size_t i_Index) const { return m_Ahead[i_Index].second; }

    // Whether the front entry is kept.
    bool Keeps()
    {
        m_Line = Line();
        VStamp const& rStamp = Ahead(0);
        // The next stamp goes against this one and lies nearer the line through the reference: this one is a
        // little off.
        auto const OffBeforeNext = [&](VStamp const& i_rReference) {
            return GoesAgainst(rStamp, Ahead(1)) && Off(i_rReference, Ahead(1)) < Off(i_rReference, rStamp);
        };
        if (m_Behind.empty())
        {
            if (m_Ahead.size() > 2 && OffBeforeNext(Ahead(2)))
                return false;
            std::size_t const Line = LineFrom(0);
            return Line >= s_LeastLine || 2 * Line >= m_Ahead.size();
        }
        VStamp const& rLast = m_Behind.back();
        if (!Increases(rLast, rStamp))
            return false;
        if (Fits(rLast, rStamp))
            return !(m_Ahead.size() > 1 && Fits(rLast, Ahead(1)) && OffBeforeNext(rLast));
        for (std::size_t i = 1; i < m_Ahead.size(); ++i)
        {
            if (Fits(rLast, Ahead(i)))
                return false;
        }
        return LineFrom(0) >= s_LeastLine;
    }

    // The stamps from the one ahead at i_From on that fit after it, itself included.
    std::size_t LineFrom(std::size_t i_From) const
    {
        std::size_t count = 1;
        for (std::size_t i = i_From + 1; i < m_Ahead.size(); ++i)
            count += Fits(Ahead(i_From), Ahead(i)) ? 1 : 0;
        return count;
    }

    // How far, in ticks, the stamp lies off the line through the reference (either may come first); not a
    // number without a line.
    double Off(VStamp const& i_rReference, VStamp const& i_rStamp) const
    {
        double const Expected = Difference(i_rReference.m_Count, i_rStamp.m_Count) * m_Line;
        return std::fabs(Difference(i_rReference.m_Tick, i_rStamp.m_Tick) - Expected);
    }

    bool Fits(VStamp const& i_rEarlier, VStamp const& i_rLater) const
    {
        double const Slack = s_SlackTicks + 1e-3 * Difference(i_rEarlier.m_Count, i_rLater.m_Count) * m_Line;
        return Increases(i_rEarlier, i_rLater) && Off(i_rEarlier, i_rLater) <= Slack;
    }

    // The median of the ticks per count between consecutive stamps kept and ahead; not a number without a step
    // on which both increase.
    double Line()
    {
        m_Steps.clear();
        VStamp const* pPrevious = nullptr;
        auto const Step = [&](VStamp const& i_rStamp) {
            if (pPrevious != nullptr && Increases(*pPrevious, i_rStamp))
                m_Steps.push_back(Difference(pPrevious->m_Tick, i_rStamp.m_Tick) /
                                  Difference(pPrevious->m_Count, i_rStamp.m_Count));
            pPrevious = &i_rStamp;
        };
        for (VStamp const& rStamp : m_Behind)
            Step(rStamp);
        for (auto const& rAhead : m_Ahead)
            Step(rAhead.second);
        if (m_Steps.empty())
            return std::numeric_limits<double>::quiet_NaN();
        auto const Middle = m_Steps.begin() + static_cast<std::ptrdiff_t>(m_Steps.size() / 2);
        std::nth_element(m_Steps.begin(), Middle, m_Steps.end());
        return *Middle;
    }

    TStampOf m_StampOf;
    std::deque<std::pair<TEntry, VStamp>> m_Ahead; // the entry to judge and up to s_Ahead - 1 after it
    bool m_bTaken = false;                         // every entry was taken
    std::deque<VStamp> m_Behind;                   // the last entries kept, the last one kept last
    double m_Line = 0.0;                           // the line for the entry judged
    std::vector<double> m_Steps;                   // room for the steps of the line
};

// The entries of the list that VSequenceScreen keeps, in order. With a poll, one unit of it per entry: once it
// stops, the screen ends as if the list ended there.
template <typename TEntry, typename TStampOf>
std::vector<TEntry> InSequence(std::vector<TEntry> const& i_rEntries, TStampOf const& i_rStampOf,
                               VCancelPoll* io_pCancel = nullptr)
{
    VSequenceScreen<TEntry, TStampOf> screen(i_rStampOf);
    std::size_t next = 0;
    auto take = [&](TEntry& o_rEntry) {
        if (next == i_rEntries.size() || (io_pCancel != nullptr && io_pCancel->Stop()))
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
