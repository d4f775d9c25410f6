/*
 * Checks a byte stream laid over a vector that the caller keeps: reads, writes that overwrite and
 * then append, seeking, move assignment, and vectors of several one-byte element types. Writes go
 * straight into the wrapped vector, so the tests compare its contents as well as the stream's
 * position. A failed read or seek leaves the position where it was and raises a failure flag,
 * which a successful SetPosition lowers again.
 */
#include "Core/IOInterface/ZELSimpleStream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
using TBytes = std::vector<unsigned char>;

std::uint64_t PositionOf(auto const& i_rStream)
{
    std::uint64_t Position = 0;
    EXPECT_TRUE(i_rStream.GetPosition(Position));
    return Position;
}
} // namespace

TEST(ZELSimpleStream, ShortReadCopiesNothingAndStaysFailedUntilRepositioned)
{
    TBytes Bytes = {1, 2, 3, 4, 5};
    auto Stream = ZEL::MakeStreamWrapper(Bytes, 2);
    unsigned char Out[4] = {9, 9, 9, 9};
    // From position 2 only three of the five bytes remain, so a read of 4 is refused as a whole
    // instead of delivering three.
    EXPECT_FALSE(Stream.Read(Out, 4));
    EXPECT_EQ(Out[0], 9);
    EXPECT_TRUE(Stream.Failed());
    EXPECT_FALSE(Stream.Read(Out, 1));
    // Even a read of no bytes reports failure while the flag is up; the same call succeeds below
    // once the seek has lowered it.
    EXPECT_FALSE(Stream.Read(Out, 0));
    EXPECT_EQ(PositionOf(Stream), 2u);

    EXPECT_TRUE(Stream.SetPosition(0));
    EXPECT_FALSE(Stream.Failed());
    EXPECT_TRUE(Stream.Read(Out, 0));
    ASSERT_TRUE(Stream.Read(Out, 4));
    EXPECT_EQ(Out[3], 4);
    EXPECT_EQ(PositionOf(Stream), 4u);
}

TEST(ZELSimpleStream, WriteOverwritesInPlaceThenAppends)
{
    TBytes Bytes = {1, 2, 3, 4};
    auto Stream = ZEL::MakeStreamWrapper(Bytes, 2);
    unsigned char const In[6] = {10, 11, 12, 13, 14, 15};
    // Starting at 2 in four bytes, 10 and 11 replace 3 and 4, and the remaining four bytes grow
    // the vector to 8.
    ASSERT_TRUE(Stream.Write(In, 6));
    EXPECT_EQ(Bytes, (TBytes{1, 2, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(PositionOf(Stream), 8u);

    unsigned char Out = 0; // a write clears the failure flag
    EXPECT_FALSE(Stream.Read(&Out, 1));
    ASSERT_TRUE(Stream.SetPosition(1));
    EXPECT_TRUE(Stream.Write(In, 1));
    EXPECT_FALSE(Stream.Failed());
    EXPECT_EQ(Bytes, (TBytes{1, 10, 10, 11, 12, 13, 14, 15}));
}

TEST(ZELSimpleStream, PositionMayReachTheEndButNotPassIt)
{
    TBytes Bytes = {1, 2, 3};
    auto Stream = ZEL::MakeStreamWrapper(Bytes, 0);
    EXPECT_TRUE(Stream.SetPosition(3));
    // Position 3 equals the size and is valid because a write there appends; 4 would leave a gap,
    // so it is refused and the position stays 3.
    EXPECT_FALSE(Stream.SetPosition(4));
    EXPECT_TRUE(Stream.Failed());
    EXPECT_EQ(PositionOf(Stream), 3u);
    ASSERT_TRUE(Stream.SetPosition(3));
    unsigned char const In = 4;
    ASSERT_TRUE(Stream.Write(&In, 1));
    EXPECT_EQ(Bytes, (TBytes{1, 2, 3, 4}));
}

TEST(ZELSimpleStream, VectorShrunkBehindTheStreamIsNeverAccessedPastItsEnd)
{
    TBytes Bytes(16, 7);
    auto Stream = ZEL::MakeStreamWrapper(Bytes, 0);
    ASSERT_TRUE(Stream.SetPosition(12));
    // The stream still stands at 12 while only 4 bytes are left, so the position has to be checked
    // against the vector's current size on each access, not against the size at creation.
    Bytes.resize(4);
    Bytes.shrink_to_fit();
    unsigned char Out[2] = {0, 0};
    EXPECT_FALSE(Stream.Read(Out, 0));
    EXPECT_FALSE(Stream.Read(Out, 2));
    unsigned char const In[2] = {1, 2};
    EXPECT_FALSE(Stream.Write(In, 2));
    EXPECT_EQ(Bytes, TBytes(4, 7));
    EXPECT_TRUE(Stream.SetPosition(4));
    EXPECT_TRUE(Stream.Write(In, 2));
    EXPECT_EQ(Bytes.size(), 6u);
}

TEST(ZELSimpleStream, MoveAssignmentTakesContentsPositionAndFlag)
{
    TBytes Source = {1, 2, 3};
    TBytes Target = {9};
    auto From = ZEL::MakeStreamWrapper(Source, 3);
    unsigned char Out = 0;
    EXPECT_FALSE(From.Read(&Out, 1));
    auto To = ZEL::MakeStreamWrapper(Target, 0);
    // To stays bound to Target, so the bytes of Source must arrive in that vector; From is left at
    // position 0 with its flag down.
    To = std::move(From);
    EXPECT_EQ(Target, (TBytes{1, 2, 3}));
    EXPECT_EQ(PositionOf(To), 3u);
    EXPECT_TRUE(To.Failed());
    EXPECT_EQ(PositionOf(From), 0u);
    EXPECT_FALSE(From.Failed());

    auto Same = ZEL::MakeStreamWrapper(Target, 1); // two streams over one vector keep its contents
    // Both streams wrap Target here, so moving the vector's contents unconditionally would be a
    // self-move that could lose them.
    To = std::move(Same);
    EXPECT_EQ(Target, (TBytes{1, 2, 3}));
    EXPECT_EQ(PositionOf(To), 1u);
}

template <typename TElement>
class ZELSimpleStreamElements : public ::testing::Test
{
};
using TElementTypes = ::testing::Types<unsigned char, std::byte, char>;
TYPED_TEST_SUITE(ZELSimpleStreamElements, TElementTypes);

TYPED_TEST(ZELSimpleStreamElements, RoundTripsOverEachByteType)
{
    std::vector<TypeParam> Bytes;
    auto Stream = ZEL::MakeStreamWrapper(Bytes, 0);
    std::uint32_t const In = 0xA1B2C3D4;
    ASSERT_TRUE(Stream.Write(&In, sizeof(In)));
    ASSERT_EQ(Bytes.size(), 4u);
    // The lowest byte comes first because the integer is copied as it lies in memory, so this
    // expects a little-endian machine.
    EXPECT_EQ(static_cast<unsigned char>(Bytes[0]), 0xD4);
    ASSERT_TRUE(Stream.SetPosition(0));
    std::uint32_t Out = 0;
    ASSERT_TRUE(Stream.Read(&Out, sizeof(Out)));
    EXPECT_EQ(Out, In);
}
