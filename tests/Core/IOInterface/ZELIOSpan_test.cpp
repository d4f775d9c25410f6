/*
 * Checks that values laid end to end in a byte span keep argument order, take no padding and are
 * copied all or not at all. One struct and one hand-written byte table describe the same data: the
 * first test writes the struct and compares with the table, the next two read the table, so
 * neither direction relies on the other. A result of 0 stands for a span that is too short, which
 * is why spans one byte short are tried as well.
 */
#include "Core/IOInterface/ZELIOSpan.h"

#include "Core/TypesInterface/ZELTypedId.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
enum class EKind : std::uint8_t
{
    Seven = 7,
};

// 16-byte array, two u64, a one-byte enumeration and two u16: 37 bytes.
struct VLayout
{
    std::array<std::uint8_t, 16> m_Id{};
    std::uint64_t m_First = 0;
    std::uint64_t m_Second = 0;
    // Sits at packed offset 32, which puts the next u16 at the odd offset 33, so a plain copy of
    // the whole struct could not give these bytes.
    EKind m_Kind{};
    std::uint16_t m_Low = 0;
    std::uint16_t m_High = 0;
};

std::vector<std::byte> Bytes(std::vector<int> const& i_rValues)
{
    std::vector<std::byte> Result;
    for (int const Value : i_rValues)
    {
        Result.push_back(static_cast<std::byte>(Value));
    }
    return Result;
}

std::vector<std::byte> const s_LayoutBytes =
    Bytes({0,    1,    2,    3,    4,    5,    6,    7,    8, 9, 10, 11, 12, 13, 14, 15, // id
           0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,                               // first
           0xFF, 0,    0,    0,    0,    0,    0,    0,                                  // second
           7,                                                                            // kind
           0x34, 0x12, 0x78, 0x56});                                                     // low, high

VLayout MakeLayout()
{
    VLayout Layout;
    for (std::size_t Index = 0; Index < Layout.m_Id.size(); ++Index)
    {
        // Each byte equals its own index, so a shifted or reversed copy shows up.
        Layout.m_Id[Index] = static_cast<std::uint8_t>(Index);
    }
    Layout.m_First = 0x0102030405060708;
    Layout.m_Second = 0xFF;
    Layout.m_Kind = EKind::Seven;
    Layout.m_Low = 0x1234;
    Layout.m_High = 0x5678;
    return Layout;
}
} // namespace

TEST(ZELIOSpan, WriteSpanPacksArgumentsInOrder)
{
    VLayout const L = MakeLayout();
    // Three bytes more than needed, filled with a value that the expected bytes do not contain, so
    // a write to offset 37 is noticed.
    std::vector<std::byte> Buffer(40, std::byte{0xEE});
    EXPECT_EQ(
        ZEL::IO::WriteSpan(ZEL::ISpan<std::byte>(Buffer), L.m_Id, L.m_First, L.m_Second, L.m_Kind, L.m_Low, L.m_High),
        37u);
    EXPECT_EQ(std::vector<std::byte>(Buffer.begin(), Buffer.begin() + 37), s_LayoutBytes);
    EXPECT_EQ(Buffer[37], std::byte{0xEE}); // only the values' bytes are written

    // The first five values would fit in 35 bytes, so an unchanged buffer shows that the total is
    // checked before anything is copied.
    std::vector<std::byte> Small(36, std::byte{0xEE});
    EXPECT_EQ(
        ZEL::IO::WriteSpan(ZEL::ISpan<std::byte>(Small), L.m_Id, L.m_First, L.m_Second, L.m_Kind, L.m_Low, L.m_High),
        0u);
    EXPECT_EQ(Small, std::vector<std::byte>(36, std::byte{0xEE}));
}

TEST(ZELIOSpan, ReadSpanNeedsEveryByteOrCopiesNothing)
{
    VLayout L;
    ZEL::ISpan<std::byte const> const Exact(s_LayoutBytes);
    ASSERT_EQ(ZEL::IO::ReadSpan(Exact, L.m_Id, L.m_First, L.m_Second, L.m_Kind, L.m_Low, L.m_High), 37u);
    VLayout const Expected = MakeLayout();
    EXPECT_EQ(L.m_Id, Expected.m_Id);
    EXPECT_EQ(L.m_First, Expected.m_First);
    EXPECT_EQ(L.m_Second, Expected.m_Second);
    EXPECT_EQ(L.m_Kind, Expected.m_Kind);
    EXPECT_EQ(L.m_Low, Expected.m_Low);
    EXPECT_EQ(L.m_High, Expected.m_High);

    VLayout Untouched;
    // Differs from both the default 0 and the table's value, so a partial read cannot go
    // unnoticed.
    Untouched.m_First = 42;
    ZEL::ISpan<std::byte const> Short(s_LayoutBytes.data(), 36);
    EXPECT_EQ(ZEL::IO::ReadSpan(Short, Untouched.m_Id, Untouched.m_First, Untouched.m_Second, Untouched.m_Kind,
                                Untouched.m_Low, Untouched.m_High),
              0u);
    EXPECT_EQ(Untouched.m_First, 42u);
    // Index 1 is used because the table holds 0 at index 0, the same as an untouched array.
    EXPECT_EQ(Untouched.m_Id[1], 0u);

    // A failed call must leave the span where it was, so that the caller still holds the unread
    // bytes.
    EXPECT_EQ(ZEL::IO::ReadSpanAndAdvance(Short, Untouched.m_Id, Untouched.m_First, Untouched.m_Second,
                                          Untouched.m_Kind, Untouched.m_Low, Untouched.m_High),
              0u);
    EXPECT_EQ(Short.data(), s_LayoutBytes.data());
    EXPECT_EQ(Short.size(), 36u);
}

TEST(ZELIOSpan, ReadSpanAndAdvanceWalksThroughTheBytes)
{
    ZEL::ISpan<std::byte const> Span(s_LayoutBytes);
    std::array<std::uint8_t, 16> Id{};
    std::uint64_t First = 0;
    // 16 + 8 = 24 bytes are consumed, which leaves 37 - 24 = 13.
    ASSERT_EQ(ZEL::IO::ReadSpanAndAdvance(Span, Id, First), 24u);
    EXPECT_EQ(Span.data(), s_LayoutBytes.data() + 24);
    EXPECT_EQ(Span.size(), 13u);
    std::uint64_t Second = 0;
    EKind Kind{};
    // 8 + 1 = 9 more bytes leave 4, just the two u16 values.
    ASSERT_EQ(ZEL::IO::ReadSpanAndAdvance(Span, Second, Kind), 9u);
    EXPECT_EQ(Second, 0xFFu);
    EXPECT_EQ(Kind, EKind::Seven);
    EXPECT_EQ(Span.size(), 4u);
}

TEST(ZELIOSpan, BoolIsANonZeroByteAndTypedIdsTakeTheirIntegersSize)
{
    struct VTag
    {
    };
    using TId = ZEL::ITypedId<std::uint8_t, VTag, ZEL::IInvalidIdValueZero>;
    // The flag byte is 2 rather than 1 to show that it is tested for non-zero, not copied raw into
    // the bool.
    std::vector<std::byte> const Input = Bytes({0x02, 0x2A});
    bool bFlag = false;
    TId Id;
    ASSERT_EQ(ZEL::IO::ReadSpan(ZEL::ISpan<std::byte const>(Input), bFlag, Id), 2u);
    EXPECT_TRUE(bFlag);
    EXPECT_EQ(static_cast<std::uint8_t>(Id), 0x2A);

    std::vector<std::byte> Output(2);
    // Writing is stricter than reading: true goes out as 1, so a flag read from 2 would not write
    // back as the same byte.
    EXPECT_EQ(ZEL::IO::WriteSpan(ZEL::ISpan<std::byte>(Output), true, TId(5)), 2u);
    EXPECT_EQ(Output, Bytes({1, 5}));
}
