/*
 * Checks the text of values written as comma separated lines and what is read back from such
 * lines. Tuples, pairs, arrays and records are flattened into one row of fields, and each read
 * takes one line from the stream. Records take part through their ZEL::Introspection, whose
 * AddMember order sets the order of the columns for header, writing and reading alike. A field
 * that does not convert leaves the target's old value in place, so the reading tests start from
 * known values.
 */
#include "Utils/UtilsDebug/CSVEntry.h"

#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

namespace CSVEntryTest
{
using UtilsDebug::CSV::ReadEntry;
using UtilsDebug::CSV::TTick;
using UtilsDebug::CSV::WriteEntry;

// Checks that the write succeeded and returns the whole text, so that callers also compare the
// trailing comma and the line feed.
template <class T>
std::string Written(T const& i_rValue)
{
    std::ostringstream Out;
    EXPECT_TRUE(WriteEntry(i_rValue, Out));
    return Out.str();
}

using TVectors = std::tuple<std::array<float, 3>, std::array<float, 3>, std::array<float, 3>, std::array<float, 3>>;

TEST(CSVEntry, WritesEveryValueFollowedByAComma)
{
    TVectors const Vectors{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    // Nesting leaves no trace in the text: four arrays of three give twelve plain fields.
    EXPECT_EQ(Written(Vectors), "1,2,3,4,5,6,7,8,9,10,11,12,\n");
    // A double is written with 17 significant digits and a float with 9, enough to read the same
    // value back. That is why 0.1 shows its rounding error.
    EXPECT_EQ(Written(std::make_pair(TInt32{-7}, 0.1)), "-7,0.10000000000000001,\n");
    // 4000000000 lies above the signed 32-bit range and would come out negative if it were written
    // as signed.
    EXPECT_EQ(Written(std::make_tuple(0.1f, TTick(-160000), TUInt32{4000000000u})), "0.100000001,-160000,4000000000,\n");
}

TEST(CSVEntry, WritesARecordBaseMembersFirst)
{
    ZEL::IKestrixHardSyncRecord Record;
    Record.m_BeaconSyncFrameNumber = 7;
    Record.m_BeaconDeliveryTime = ZEL::ITick<16000000>(160000);
    Record.m_DebugLocalPredictedTimeForBeaconSyncInSeconds = 0.5;
    Record.m_DebugPredictedPeriod = 0.04;
    EXPECT_EQ(Written(Record), "7,160000,0.5,0.040000000000000001,\n");

    std::ostringstream Header;
    // Written through the Detail function, the header has the trailing comma but no line feed,
    // unlike the rows from WriteEntry.
    UtilsDebug::CSV::Detail::DoWriteEntry(Record, Header, true);
    EXPECT_EQ(Header.str(), "BeaconSyncFrameNumber,BeaconDeliveryTime,DebugLocalPredictedTimeForBeaconSyncInSeconds,"
                            "DebugPredictedPeriod,");
}

// Has a member of several values next to a single one, to show which column names get a number.
struct IVectorRecord
{
    std::array<TInt32, 3> m_Values{};
    TInt32 m_Count = 0;
};
} // namespace CSVEntryTest

// A specialization must be declared before its first use and outside CSVEntryTest, so that
// namespace is closed above and opened again below.
template <>
struct ZEL::Introspection<CSVEntryTest::IVectorRecord>
{
    template <typename TAdapter>
    static void Introspect(TAdapter& io_rAdapter)
    {
        io_rAdapter.SetName("VectorRecord", "");
        io_rAdapter.AddMember("Values", &CSVEntryTest::IVectorRecord::m_Values, "");
        io_rAdapter.AddMember("Count", &CSVEntryTest::IVectorRecord::m_Count, "");
    }
};

namespace CSVEntryTest
{
TEST(CSVEntry, HeaderNumbersTheColumnsOfAMemberOfSeveral)
{
    std::ostringstream Header;
    // The prefix is joined to each column name with a dot.
    UtilsDebug::CSV::Detail::VCSVHeaderClassWriteAdapter Adapter(Header, "imu");
    ZEL::Introspection<IVectorRecord>::Introspect(Adapter);
    // The array gives three columns numbered from 0, the single value one without a number. The
    // row below has the same four fields in the same order.
    EXPECT_EQ(Header.str(), "imu.Values.0,imu.Values.1,imu.Values.2,imu.Count,");
    EXPECT_EQ(Written(IVectorRecord{{1, -2, 3}, 4}), "1,-2,3,4,\n");
}

using TTimingPair = std::pair<TUInt32, TTick>;

// Reads one text into a pair that starts at (99, 99); returns the result and the pair.
std::pair<bool, TTimingPair> ReadPair(std::string const& i_rText)
{
    std::istringstream In(i_rText);
    // 99 occurs in none of the texts read, so a 99 in the result means that the field was left
    // alone.
    TTimingPair Value{99, TTick(99)};
    bool const bOk = ReadEntry(Value, In);
    return {bOk, Value};
}

TEST(CSVEntry, ReadsFieldsAndLeavesWhatDoesNotConvert)
{
    struct VCase
    {
        char const* m_pText;
        // Says only whether a line was there: "x,y" converts nothing and still counts as read.
        bool m_bOk;
        TUInt32 m_First;
        long long m_Tick;
    };
    // The limits are tested one beyond the range: 4294967296 is 2^32 and 9223372036854775808 is
    // 2^63, so both fields stay at 99. Blanks, tabs and a carriage return around a number are
    // skipped, but a blank inside it, as in "5 5", spoils the field.
    VCase const Cases[] = {
        {"5, 17 ,x\n", true, 5, 17},
        {"x,y\n", true, 99, 99},
        {"\n", true, 99, 99},         // one empty field
        {"", false, 99, 99},          // no line at all
        {"5", true, 5, 99},           // fewer fields than the entry: the rest unchanged
        {"5,", true, 5, 99},          // the trailing comma's empty field
        {"5,17,", true, 5, 17},       // as written
        {"5,17,18,19\n", true, 5, 17}, // extra fields ignored
        {"-1,-17\n", true, 99, -17},  // no minus for the unsigned field
        {"4294967296,9223372036854775808\n", true, 99, 99},
        {"\t5\t,\t-17\r\n", true, 5, -17},
        {",17\n", true, 99, 17},
        {"5 5,1 7\n", true, 99, 99},
    };
    for (VCase const& rCase : Cases)
    {
        auto const [bOk, Value] = ReadPair(rCase.m_pText);
        EXPECT_EQ(bOk, rCase.m_bOk) << rCase.m_pText;
        EXPECT_EQ(Value.first, rCase.m_First) << rCase.m_pText;
        EXPECT_EQ(Value.second.Tick(), rCase.m_Tick) << rCase.m_pText;
    }
}

TEST(CSVEntry, ReadsEveryLineIncludingALastOneWithoutNewline)
{
    std::istringstream In("1,10,\n2,20,\n\n3,30");
    std::vector<TTimingPair> Read;
    // Carried from one read to the next, so the third read, of the empty line, yields the (2, 20)
    // of the second.
    TTimingPair Value{0, TTick(0)};
    while (ReadEntry(Value, In))
        Read.push_back(Value);
    ASSERT_EQ(Read.size(), 4u);
    EXPECT_EQ(Read[1], (TTimingPair{2, TTick(20)}));
    EXPECT_EQ(Read[2], (TTimingPair{2, TTick(20)})); // the empty line changes nothing
    EXPECT_EQ(Read[3], (TTimingPair{3, TTick(30)}));
}

TEST(CSVEntry, ReadsARecordAndNestedTuplesBackAsWritten)
{
    ZEL::IKestrixHardSyncTimeEntry Entry;
    Entry.m_BeaconSyncFrameNumber = -3;
    // The lowest value has no positive counterpart, so reading the digits first and negating them
    // afterwards would overflow.
    Entry.m_BeaconDeliveryTime = ZEL::ITick<16000000>(std::numeric_limits<long long>::min());
    std::stringstream Stream;
    ASSERT_TRUE(WriteEntry(Entry, Stream));
    ZEL::IKestrixHardSyncTimeEntry Read;
    ASSERT_TRUE(ReadEntry(Read, Stream));
    EXPECT_EQ(Read.m_BeaconSyncFrameNumber, -3);
    EXPECT_EQ(Read.m_BeaconDeliveryTime, Entry.m_BeaconDeliveryTime);

    // 16- and 64-bit integers are read only.
    Stream << "-32768,1,2,-5,6,7,8,9,10,\n";
    // The nine fields are shared out in order: -32768 to the integer, 1,2 to the array, -5,6 to
    // the pair and 7,8,9,10 to the record.
    std::tuple<TInt16, std::array<TInt32, 2>, std::pair<TInt64, TUInt32>, IVectorRecord> Back{};
    ASSERT_TRUE(ReadEntry(Back, Stream));
    EXPECT_EQ(std::get<0>(Back), -32768);
    EXPECT_EQ(std::get<1>(Back), (std::array<TInt32, 2>{1, 2}));
    EXPECT_EQ(std::get<2>(Back), (std::pair<TInt64, TUInt32>{-5, 6u}));
    EXPECT_EQ(std::get<3>(Back).m_Values, (std::array<TInt32, 3>{7, 8, 9}));
    EXPECT_EQ(std::get<3>(Back).m_Count, 10);
    // Both lines are used up by now, so there is none left to read.
    EXPECT_FALSE(ReadEntry(Back, Stream));
}

TEST(CSVEntry, WriteReportsAFailedStream)
{
    std::ostringstream Out;
    Out.setstate(std::ios::badbit);
    EXPECT_FALSE(WriteEntry(std::make_pair(TInt32{1}, 2.0), Out));
}
} // namespace CSVEntryTest
