// How a request becomes items and which writer takes which: region consolidation (a table and random sets), the
// items of whole-trial, trimmed and region exports, and the registration of items with region writers.
#include "src/ImuUsbDownloader/DownloadPlan.h"

#include "src/ImuUsbDownloader/CsvWriter.h"
#include "src/ImuUsbDownloader/ImuDownloadItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <tuple>

namespace IMU
{
    namespace
    {
        constexpr std::int64_t s = 1000000; // microseconds per second

        ROI Roi(std::int64_t i_Start, std::int64_t i_End, std::string i_Label = "")
        {
            return ROI{i_Start * s, i_End * s, std::move(i_Label)};
        }

        // A range as "start-end:label:member starts," in seconds, members in region order.
        std::vector<std::string> Describe(std::vector<ROIRange> const& i_rRanges)
        {
            std::vector<std::string> Texts;
            for (ROIRange const& rRange : i_rRanges)
            {
                std::string Text = std::to_string(rRange.RangeStart() / s) + "-" + std::to_string(rRange.RangeEnd() / s) +
                                   ":" + rRange.m_Range.Label + ":";
                for (ROI const& rMember : rRange.m_ROIs)
                {
                    Text += std::to_string(rMember.Start / s) + ",";
                }
                Texts.push_back(Text);
            }
            return Texts;
        }

        // Regions sharing an instant, directly or through others, form one range spanning them; a range keeps its
        // members in the order given, is labelled by its first member, and the ranges follow their first members.
        TEST(FindConsolidatedRanges, OverlappingRegionsMergeIntoDisjointRanges)
        {
            struct Case
            {
                std::vector<ROI> m_ROIs;
                std::vector<std::string> m_Expected;
            };
            std::vector<Case> const Cases = {
                {{Roi(10, 20, "a"), Roi(15, 30, "b")}, {"10-30:a:10,15,"}},
                {{Roi(10, 20, "a"), Roi(30, 40, "b"), Roi(5, 50, "c")}, {"5-50:a:10,30,5,"}},
                {{Roi(10, 20, "a"), Roi(30, 40, "b"), Roi(15, 35, "c")}, {"10-40:a:10,30,15,"}},
                // A region joining two ranges takes the one between them too.
                {{Roi(0, 10, "a"), Roi(20, 30, "b"), Roi(5, 40, "c")}, {"0-40:a:0,20,5,"}},
                {{Roi(10, 20, "a"), Roi(12, 18, "b")}, {"10-20:a:10,12,"}},
                {{Roi(10, 20, "a"), Roi(5, 15, "b")}, {"5-20:a:10,5,"}},
                {{Roi(1, 2, "a"), Roi(3, 4, "b")}, {"1-2:a:1,", "3-4:b:3,"}},
                {{Roi(1, 2, "a"), Roi(2, 3, "b")}, {"1-3:a:1,2,"}}, // one instant shared
                {{Roi(30, 40, "a"), Roi(1, 2, "b"), Roi(35, 50, "c")}, {"30-50:a:30,35,", "1-2:b:1,"}},
                // A later region widening a range past one that lay inside it: one range all the same.
                {{Roi(21, 26, "a"), Roi(1, 7, "b"), Roi(32, 37, "c"), Roi(2, 30, "d"), Roi(17, 33, "e"),
                  ROI{s / 2, 23 * s, "f"}},
                 {"0-37:a:21,1,32,2,17,0,"}},
                // A region ending before it starts takes no part.
                {{Roi(1, 2, "a"), Roi(9, 8, "b")}, {"1-2:a:1,"}},
            };
            for (Case const& rCase : Cases)
            {
                std::vector<ROIRange> Ranges;
                FindConsolidatedRanges(rCase.m_ROIs, Ranges);
                EXPECT_EQ(Describe(Ranges), rCase.m_Expected) << rCase.m_Expected.front();
            }
        }

        // Thousands of random region sets (a fixed seed): every region lies whole in the one range holding its start,
        // the ranges are disjoint, each is exactly the union of its members (no wider, no gap), and the members keep
        // the given order and label their range.
        TEST(FindConsolidatedRanges, EveryRegionLiesWholeInOneOfDisjointRanges)
        {
            std::mt19937_64 Random(34);
            for (int Set = 0; Set < 5000; ++Set)
            {
                std::vector<ROI> Regions(1 + Random() % 12);
                for (std::size_t Index = 0; Index < Regions.size(); ++Index)
                {
                    std::int64_t const Start = static_cast<std::int64_t>(Random() % 100);
                    std::int64_t const Length = static_cast<std::int64_t>(Random() % 25) - 1; // some reversed
                    Regions[Index] = ROI{Start, Start + Length, std::to_string(Index)};
                }
                std::vector<ROIRange> Ranges;
                FindConsolidatedRanges(Regions, Ranges);
                std::string Given;
                for (ROI const& rRegion : Regions)
                    Given += std::to_string(rRegion.Start) + "-" + std::to_string(rRegion.End) + ",";
                SCOPED_TRACE(Given);
                std::size_t Members = 0;
                for (std::size_t Index = 0; Index < Ranges.size(); ++Index)
                {
                    ROIRange const& rRange = Ranges[Index];
                    for (std::size_t Other = Index + 1; Other < Ranges.size(); ++Other)
                    {
                        ASSERT_TRUE(Ranges[Other].RangeEnd() < rRange.RangeStart() ||
                                    Ranges[Other].RangeStart() > rRange.RangeEnd());
                    }
                    ASSERT_FALSE(rRange.m_ROIs.empty());
                    ASSERT_EQ(rRange.m_Range.Label, rRange.m_ROIs.front().Label);
                    std::vector<ROI> ByStart = rRange.m_ROIs;
                    std::sort(ByStart.begin(), ByStart.end(), [](ROI const& i_rLeft, ROI const& i_rRight) {
                        return i_rLeft.Start < i_rRight.Start;
                    });
                    ASSERT_EQ(ByStart.front().Start, rRange.RangeStart());
                    std::int64_t Reached = ByStart.front().End;
                    for (ROI const& rMember : ByStart)
                    {
                        ASSERT_LE(rMember.Start, Reached); // no gap inside a range
                        Reached = std::max(Reached, rMember.End);
                    }
                    ASSERT_EQ(Reached, rRange.RangeEnd());
                    for (std::size_t Member = 1; Member < rRange.m_ROIs.size(); ++Member)
                        ASSERT_LT(std::stoi(rRange.m_ROIs[Member - 1].Label), std::stoi(rRange.m_ROIs[Member].Label));
                    Members += rRange.m_ROIs.size();
                }
                for (ROI const& rRegion : Regions)
                {
                    auto const Holding = std::find_if(Ranges.begin(), Ranges.end(), [&rRegion](ROIRange const& i_rRange) {
                        return i_rRange.RangeStart() <= rRegion.Start && rRegion.Start <= i_rRange.RangeEnd();
                    });
                    if (rRegion.End < rRegion.Start)
                        continue;
                    ASSERT_NE(Holding, Ranges.end());
                    ASSERT_LE(rRegion.End, Holding->RangeEnd());
                    ASSERT_EQ(std::count(Holding->m_ROIs.begin(), Holding->m_ROIs.end(), rRegion), 1);
                }
                ASSERT_EQ(Members, static_cast<std::size_t>(std::count_if(Regions.begin(), Regions.end(), [](ROI const& i_rRegion) {
                              return i_rRegion.Start <= i_rRegion.End;
                          })));
            }
        }

        // A recording of the first 2000 s.
        RecordingMetadata Recording(std::uint32_t i_Serial, std::int64_t i_TrimStart = 0, std::int64_t i_TrimEnd = 0)
        {
            RecordingMetadata Recording;
            Recording.m_SerialNumber = i_Serial;
            Recording.m_End = 2000 * s;
            Recording.m_Label = "L" + std::to_string(i_Serial);
            Recording.m_TrimStart = i_TrimStart;
            Recording.m_TrimEnd = i_TrimEnd;
            return Recording;
        }

        RecordingSpec Spec(RecordingMetadata const& i_rRecording)
        {
            RecordingSpec Spec;
            Spec.m_SerialNumber = i_rRecording.m_SerialNumber;
            Spec.m_SerialNumberString = "SN" + std::to_string(i_rRecording.m_SerialNumber);
            Spec.m_Uuid = "00000001-5e55-0000-0000-000000000000";
            Spec.m_RecordCount = 100;
            return Spec;
        }

        struct Plan
        {
            std::vector<std::shared_ptr<ImuDownloadItem>> m_Items;
            std::vector<ROIRange> m_Ranges;
        };

        Plan MakePlan(ImuSession const& i_rSession)
        {
            Plan Result;
            CreateDownloadItems(i_rSession, Spec, ItemNumbers::Service(), Result.m_Items, Result.m_Ranges);
            return Result;
        }

        // A CSV writer of the session's region i_rRoi.
        std::shared_ptr<CsvWriter> RegionWriter(ImuSession const& i_rSession, ROI const& i_rRoi)
        {
            DownloadConfig Config;
            Config.m_Type = 2;
            Config.m_Directory = "/tmp";
            Config.m_FilenamePattern = "{SENSOR}.{EXT}";
            Config.m_ROI = i_rRoi;
            return ZEL::MakeShared<CsvWriter>(nullptr, i_rSession, Config);
        }

        // The ids of the items the writer registered, in the items' order.
        std::vector<std::uint64_t> TakenIds(ImuSessionDownloader& i_rWriter,
                                            std::vector<std::shared_ptr<ImuDownloadItem>> const& i_rItems)
        {
            std::vector<std::uint64_t> Ids;
            for (auto const& rpItem : i_rItems)
            {
                if (i_rWriter.getDownloadItemByID(rpItem->ID()))
                    Ids.push_back(rpItem->ID());
            }
            return Ids;
        }

        TEST(CreateDownloadItems, WholeTrialTrimmedAndRegionItems)
        {
            ImuSession Session;
            Session.m_Recordings = {Recording(1), Recording(2, 3 * s, 0)};
            Session.m_ROIs = {Roi(0, 10), Roi(50, 60), Roi(20, 30), Roi(5, 25)};
            Plan const Whole = MakePlan(Session);
            ASSERT_EQ(Whole.m_Items.size(), 2u);
            EXPECT_EQ(Whole.m_Items[0]->m_StartMicrosecs, 0);
            EXPECT_TRUE(Whole.m_Items[0]->RecordRangeKnown());
            EXPECT_EQ(Whole.m_Items[0]->m_Label, "L1");
            // A trim "to the end" keeps its end at 0: the range is looked up before the transfer.
            EXPECT_EQ(Whole.m_Items[1]->m_StartMicrosecs, 3 * s);
            EXPECT_EQ(Whole.m_Items[1]->m_EndMicrosecs, 0);
            EXPECT_FALSE(Whole.m_Items[1]->RecordRangeKnown());
            EXPECT_TRUE(Whole.m_Ranges.empty());

            Session.m_ExportFullTrial = false;
            Session.m_ExportByRegion = true;
            Plan const Regions = MakePlan(Session);
            ASSERT_EQ(Regions.m_Items.size(), 4u); // two ranges, two recordings each, range by range
            EXPECT_EQ(Regions.m_Items[0]->GetSerialNumber(), 1u);
            EXPECT_EQ(Regions.m_Items[1]->GetSerialNumber(), 2u);
            EXPECT_EQ(Regions.m_Items[0]->m_EndMicrosecs, 30 * s);
            EXPECT_EQ(Regions.m_Items[2]->m_StartMicrosecs, 50 * s);

            Session.m_ExportByRegion = false;
            EXPECT_TRUE(MakePlan(Session).m_Items.empty());
        }

        // The items of aligned writers reach past each range by 2 s and 1000 ppm of its end, never before the
        // recording's start, and still hold their range's regions; whole-trial items reach past a trim as far,
        // and are unchanged without one.
        TEST(CreateDownloadItems, AlignedRegionItemsReachPastTheirRange)
        {
            ImuSession Session;
            Session.m_ExportFullTrial = false;
            Session.m_ExportByRegion = true;
            Session.m_Recordings = {Recording(1), Recording(2)};
            Session.m_ROIs = {Roi(1, 10), Roi(1000, 1010)};
            Plan Aligned;
            CreateDownloadItems(Session, Spec, ItemNumbers::Service(), Aligned.m_Items, Aligned.m_Ranges, true);
            ASSERT_EQ(Aligned.m_Items.size(), 4u);
            EXPECT_EQ(Aligned.m_Items[1]->m_StartMicrosecs, 0);
            EXPECT_EQ(Aligned.m_Items[1]->m_EndMicrosecs, 12 * s + 10 * s / 1000);
            EXPECT_EQ(Aligned.m_Items[2]->m_StartMicrosecs, 1000 * s - 2 * s - 1010 * s / 1000);
            EXPECT_EQ(Aligned.m_Items[3]->m_EndMicrosecs, 1012 * s + 1010 * s / 1000);
            ASSERT_EQ(Aligned.m_Ranges.size(), 2u);
            EXPECT_EQ(Aligned.m_Ranges[1].RangeStart(), 1000 * s); // the writers' regions stay as given

            EXPECT_TRUE(AlignedItemsOfTheirOwn(Session));

            Session.m_ExportFullTrial = true;
            EXPECT_FALSE(AlignedItemsOfTheirOwn(Session));
            Plan Whole;
            CreateDownloadItems(Session, Spec, ItemNumbers::Service(), Whole.m_Items, Whole.m_Ranges, true);
            ASSERT_EQ(Whole.m_Items.size(), 2u);
            EXPECT_EQ(Whole.m_Items[0]->m_StartMicrosecs, 0);
            EXPECT_EQ(Whole.m_Items[0]->m_EndMicrosecs, 0);

            Session.m_Recordings[0].m_TrimStart = Session.m_Recordings[1].m_TrimStart = 1000 * s;
            Session.m_Recordings[0].m_TrimEnd = Session.m_Recordings[1].m_TrimEnd = 1010 * s;
            EXPECT_TRUE(AlignedItemsOfTheirOwn(Session));
            Plan Trimmed;
            CreateDownloadItems(Session, Spec, ItemNumbers::Service(), Trimmed.m_Items, Trimmed.m_Ranges, true);
            ASSERT_EQ(Trimmed.m_Items.size(), 2u);
            for (auto const& rpItem : Trimmed.m_Items)
            {
                EXPECT_EQ(rpItem->m_StartMicrosecs, 1000 * s - 2 * s - 1010 * s / 1000);
                EXPECT_EQ(rpItem->m_EndMicrosecs, 1012 * s + 1010 * s / 1000);
            }
            Plan Plain;
            CreateDownloadItems(Session, Spec, ItemNumbers::Service(), Plain.m_Items, Plain.m_Ranges);
            EXPECT_EQ(Plain.m_Items[0]->m_StartMicrosecs, 1000 * s);
            EXPECT_EQ(Plain.m_Items[0]->m_EndMicrosecs, 1010 * s);
        }

        // Widened items of one range can hold the next range's region (here 21-22 s lies in 10-20 s widened by
        // 2 s): each aligned writer takes the items made for its own range, so no two writers share an item (and
        // its cache files), and every range's items are fetched.
        TEST(CreateRangeItems, EachRangesWriterTakesItsOwnWidenedItems)
        {
            ImuSession Session;
            Session.m_Uuid = "00000001-5e55-0000-0000-000000000000";
            Session.m_ExportFullTrial = false;
            Session.m_ExportByRegion = true;
            Session.m_Recordings = {Recording(1), Recording(2)};
            Session.m_ROIs = {Roi(10, 20), Roi(21, 22)};
            Plan Aligned;
            CreateDownloadItems(Session, Spec, ItemNumbers::Service(), Aligned.m_Items, Aligned.m_Ranges, true);
            ASSERT_EQ(Aligned.m_Ranges.size(), 2u);
            std::vector<std::vector<std::shared_ptr<ImuDownloadItem>>> PerRange;
            for (ROIRange const& rRange : Aligned.m_Ranges)
                PerRange.push_back(CreateRangeItems(Session, Spec, ItemNumbers::Service(), rRange, true));
            ASSERT_EQ(PerRange[0].size(), 2u);
            ASSERT_EQ(PerRange[1].size(), 2u);
            EXPECT_GE(PerRange[0][0]->m_EndMicrosecs, Aligned.m_Ranges[1].RangeEnd());
            std::set<std::uint64_t> Ids;
            for (std::size_t Index = 0; Index < PerRange.size(); ++Index)
            {
                auto const pWriter = RegionWriter(Session, Aligned.m_Ranges[Index].m_Range);
                for (auto const& rpItem : PerRange[Index])
                {
                    pWriter->RegisterDownloadItem(rpItem);
                    Ids.insert(rpItem->ID());
                }
                EXPECT_EQ(TakenIds(*pWriter, PerRange[Index]).size(), 2u);
                EXPECT_EQ(PerRange[Index][0]->m_StartMicrosecs, Aligned.m_Items[2 * Index]->m_StartMicrosecs);
            }
            EXPECT_EQ(Ids.size(), 4u); // items of their own
        }

        // Widening a range to the ends of the 64-bit range saturates there: no item time wraps around.
        TEST(CreateRangeItems, WideningStopsAtTheEndsOfTheTimeRange)
        {
            constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
            ImuSession Session;
            RecordingMetadata Whole = Recording(1);
            Whole.m_Start = std::numeric_limits<std::int64_t>::min();
            Whole.m_End = Max;
            Session.m_Recordings = {Whole};
            ROIRange const Range(ROI{std::numeric_limits<std::int64_t>::min() + 1, Max - 1, "all"});
            auto const Items = CreateRangeItems(Session, Spec, ItemNumbers::Service(), Range, true);
            ASSERT_EQ(Items.size(), 1u);
            EXPECT_EQ(Items[0]->m_StartMicrosecs, 0);
            EXPECT_EQ(Items[0]->m_EndMicrosecs, Max);
        }

        // A range makes an item only for the recordings whose span it overlaps (here the second sensor starts at
        // 25 s and ends at 40 s): no item looks up records that are not there.
        TEST(CreateRangeItems, RangesOutsideARecordingMakeNoItemOfIt)
        {
            ImuSession Session;
            Session.m_ExportFullTrial = false;
            Session.m_ExportByRegion = true;
            RecordingMetadata Late = Recording(2);
            Late.m_Start = 25 * s;
            Late.m_End = 40 * s;
            Session.m_Recordings = {Recording(1), Late};
            Session.m_ROIs = {Roi(10, 20), Roi(30, 45), Roi(45, 50)};
            Plan const Regions = MakePlan(Session);
            std::vector<std::uint32_t> Serials;
            for (auto const& rpItem : Regions.m_Items)
                Serials.push_back(rpItem->GetSerialNumber());
            EXPECT_EQ(Serials, (std::vector<std::uint32_t>{1, 1, 2}));
        }

        // A region writer takes, per sensor, the first item holding its region (here two of sensor 1 do): two
        // streams never write one file; an item no writer takes is left out.
        TEST(RegisterDownloadItems, ARegionWriterTakesOneItemPerSensor)
        {
            ImuSession Session;
            Session.m_Uuid = "00000001-5e55-0000-0000-000000000000";
            Session.m_ExportFullTrial = false;
            Session.m_ExportByRegion = true;
            Session.m_Recordings = {Recording(1), Recording(2)};
            Session.m_ROIs = {Roi(0, 10), Roi(20, 30), Roi(5, 40)};
            std::vector<std::shared_ptr<ImuDownloadItem>> Items;
            for (auto const& [Serial, Start, End] : {std::tuple{1u, 0, 40}, std::tuple{2u, 0, 40}, std::tuple{1u, 15, 35},
                                                     std::tuple{2u, 50, 60}})
            {
                Items.push_back(ZEL::MakeShared<ImuDownloadItem>(Spec(Recording(Serial)), Start * s, End * s));
            }
            std::set<std::uint64_t> Registered;
            std::vector<std::vector<std::uint64_t>> Taken;
            for (ROI const& rRoi : Session.m_ROIs)
            {
                auto const pWriter = RegionWriter(Session, rRoi);
                RegisterDownloadItems(Session, Items, *pWriter, Registered);
                Taken.push_back(TakenIds(*pWriter, Items));
            }
            std::uint64_t const First = Items[0]->ID();
            EXPECT_EQ(Taken, (std::vector<std::vector<std::uint64_t>>(3, {First, First + 1})));
            EXPECT_EQ(Registered, (std::set<std::uint64_t>{First, First + 1}));
        }
    }
}
