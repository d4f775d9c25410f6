/*
 * Checks four small value types: typed ids, bit flags, spans and enumeration name tables. The
 * enumerations and tags live outside namespace ZEL, so the tests also show that operators and
 * tables work for types declared elsewhere. FlagsVisited turns a ForEachFlag walk into a list of
 * unsigned values that can be compared whole. The name table is a template specialization and must
 * stay ahead of the first code that uses it.
 */
#include "Core/TypesInterface/ZELBitFlags.h"
#include "Core/TypesInterface/ZELEnum.h"
#include "Core/TypesInterface/ZELSpan.h"
#include "Core/TypesInterface/ZELTypedId.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace SmallTypesTest
{
// Flag enumerations of other namespaces, as components declare them.
enum class EOutput : TUInt8
{
    A = 0x01,
    B = 0x02,
    C = 0x04,
    // Equals B | C, so it tells a test for all bits of a mask from a test for any of them.
    Mask = 0x06,
    Top = 0x80,
};
// Stands in the enumeration's own namespace, where argument-dependent lookup searches for the
// operator.
ZEL_BIT_FLAG_OPERATORS(EOutput)

enum class ESigned8 : TInt8
{
    Low = 1,
    // -128 has the bit pattern 0x80, so this flag is the sign bit.
    Top = -128,
};
ZEL_BIT_FLAG_OPERATORS(ESigned8)

enum ESigned32 : TInt32
{
    ESigned32Low = 1,
    ESigned32Top = static_cast<TInt32>(0x80000000u),
};

struct IMode
{
    // An unscoped enumeration converts to int by itself, so without its own operator | two of its
    // flags would combine into a plain int.
    enum EEnableBit : TUInt8
    {
        ELowG = 1,
        EHighG = 16,
    };
};
ZEL_BIT_FLAG_OPERATORS(IMode::EEnableBit)

enum class ENamed : TUInt8
{
    First = 3,
    Second = 5,
    // Shares the value 3 with First, so a lookup by value cannot tell the two apart.
    AliasOfFirst = 3,
    Unnamed = 9,
};

// The tags are declared but never defined. They serve only as template arguments that keep the id
// types distinct.
struct ITransferTag;
struct IJobTag;
struct IMessageTag;
using TTransferId = ZEL::ITypedId<TUInt32, ITransferTag>;
using TJobId = ZEL::ITypedId<TUInt64, IJobTag>;
using TMessageId = ZEL::ITypedId<TUInt8, IMessageTag>;
} // namespace SmallTypesTest

template <>
struct ZEL::Detail::IEnum<SmallTypesTest::ENamed> : ZEL::Detail::IEnumFromTable<SmallTypesTest::ENamed>
{
    using E = SmallTypesTest::ENamed;
    // Values and names pair up by position. First must stand before AliasOfFirst for the
    // first-match test, and the empty fourth name marks a value that is listed but has no name.
    static constexpr IEnumTable<E, 4> s_Table{
        "Test.ENamed", "", {E::First, E::Second, E::AliasOfFirst, E::Unnamed}, {"First", "Second", "AliasOfFirst", ""}, {}};
};

namespace SmallTypesTest
{
namespace
{
template <class E>
std::vector<TUInt64> FlagsVisited(ZEL::IBitFlags<E> i_Flags)
{
    std::vector<TUInt64> visited;
    i_Flags.ForEachFlag([&](E i_Flag) {
        // Going through the unsigned type of the same width stops sign extension: ESigned8::Top
        // gives 0x80, not 0xFFFFFFFFFFFFFF80.
        visited.push_back(static_cast<std::make_unsigned_t<std::underlying_type_t<E>>>(i_Flag));
    });
    return visited;
}

TEST(TypedIdTest, DefaultIsInvalidZeroAndClearRestoresIt)
{
    TTransferId id(5);
    EXPECT_EQ(TTransferId(), TTransferId(0));
    EXPECT_NE(id, TTransferId());
    EXPECT_TRUE(id.IsValid());
    id.Clear();
    EXPECT_EQ(id, TTransferId());
    EXPECT_FALSE(id.IsValid());
}

TEST(TypedIdTest, IncrementWrapsToInvalidZero)
{
    TTransferId id(0xFFFFFFFEu);
    EXPECT_EQ((++id).Get(), 0xFFFFFFFFu);
    EXPECT_EQ((++id).Get(), 0u);
    // The wrap happens at the id's own width, so an 8-bit id goes from 0xFF to 0.
    TMessageId message(0xFF);
    EXPECT_EQ((++message).Get(), 0u);
}

TEST(TypedIdTest, OrdersAsUnsigned)
{
    EXPECT_TRUE(TJobId(1) < TJobId(0xFFFFFFFFFFFFFFFFull));
    EXPECT_FALSE(TJobId(0xFFFFFFFFFFFFFFFFull) < TJobId(1));
    using TSignedId = ZEL::ITypedId<TInt32, IJobTag>;
    EXPECT_TRUE(TSignedId(1) < TSignedId(-1)); // -1 is 0xFFFFFFFF as unsigned
}

TEST(TypedIdTest, WritesItsNumberToATextStream)
{
    std::ostringstream stream;
    // A stream writes an unsigned char as a character, so the 8-bit ids show that the number 7 is
    // written and not the character with code 7.
    stream << TTransferId(7) << ' ' << TMessageId(7) << ' ' << TMessageId(200) << ' ' << TJobId(0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(stream.str(), "7 7 200 18446744073709551615");
}

TEST(BitFlagsTest, TestsUnionAndIntersection)
{
    ZEL::IBitFlags<EOutput> const onlyB(EOutput::B);
    EXPECT_FALSE(onlyB.IsSet(EOutput::Mask)); // one of the mask's two bits
    EXPECT_TRUE((onlyB | EOutput::C).IsSet(EOutput::Mask));
    // A | C is 0x05 and shares no bit with 0x02.
    EXPECT_FALSE(onlyB.AnySet(EOutput::A | EOutput::C));
    EXPECT_TRUE(onlyB.AnySet(EOutput::Mask));
    EXPECT_EQ((onlyB & EOutput::Mask), onlyB);
    EXPECT_EQ((ZEL::IBitFlags<EOutput>(EOutput::Mask) & ZEL::IBitFlags<EOutput>(EOutput::C)).UnderlyingValue(), 0x04);

    ZEL::IBitFlags<EOutput> set;
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(static_cast<bool>(set));
    set |= EOutput::Top;
    set.AddFlags(EOutput::A);
    EXPECT_EQ(set, ZEL::IBitFlags<EOutput>::CreateFromUnderlyingType(0x81));
    EXPECT_TRUE(static_cast<bool>(set));
    set.Clear();
    EXPECT_TRUE(set.Empty());
}

TEST(BitFlagsTest, OrOfTwoFlagsIsFoundByArgumentDependentLookup)
{
    ZEL::IBitFlags<EOutput> const set = EOutput::A | EOutput::Top;
    EXPECT_EQ(set.UnderlyingValue(), 0x81);
    ZEL::IBitFlags<IMode::EEnableBit> const modes = IMode::ELowG | IMode::EHighG;
    EXPECT_TRUE(modes.IsSet(IMode::EHighG));
    EXPECT_EQ(modes.UnderlyingValue(), 17);
}

TEST(BitFlagsTest, ForEachFlagVisitsSetBitsFromTheLowest)
{
    using TFlags = ZEL::IBitFlags<EOutput>;
    EXPECT_EQ(FlagsVisited(TFlags::CreateFromUnderlyingType(0x05)), (std::vector<TUInt64>{0x01, 0x04}));
    EXPECT_EQ(FlagsVisited(TFlags::CreateFromUnderlyingType(0x80)), (std::vector<TUInt64>{0x80}));
    // Bits without an enumerator, such as 0x08, are visited too, which makes eight.
    EXPECT_EQ(FlagsVisited(TFlags::CreateFromUnderlyingType(0xFF)).size(), 8u);
    EXPECT_TRUE(FlagsVisited(TFlags()).empty());
    EXPECT_EQ(FlagsVisited(TFlags(EOutput::Mask)), (std::vector<TUInt64>{0x02, 0x04})); // never the mask whole
}

TEST(BitFlagsTest, ForEachFlagEndsWithTheTopBitOfASignedType)
{
    // Shifting a negative value right keeps its sign bit, so a walk that waits for zero must work
    // on unsigned bits.
    EXPECT_EQ(FlagsVisited(ESigned8::Low | ESigned8::Top), (std::vector<TUInt64>{0x01, 0x80}));
    EXPECT_EQ(FlagsVisited(ZEL::IBitFlags<ESigned32>::CreateFromUnderlyingType(-1)).size(), 32u);
    EXPECT_EQ(FlagsVisited(ZEL::IBitFlags<ESigned32>(ESigned32Top)), (std::vector<TUInt64>{0x80000000u}));
}

TEST(SpanTest, ViewsContainersAndSubspans)
{
    std::vector<std::byte> bytes(5);
    ZEL::ISpan<std::byte> const span(bytes);
    ZEL::ISpan<std::byte const> const constSpan(span);
    EXPECT_EQ(constSpan.data(), bytes.data());
    EXPECT_EQ(constSpan.size(), 5u);
    EXPECT_EQ(constSpan.size_bytes(), constSpan.size());
    EXPECT_EQ(constSpan.end(), bytes.data() + 5);

    ZEL::ISpan<std::byte const> const tail = constSpan.subspan(2);
    EXPECT_EQ(tail.data(), bytes.data() + 2);
    EXPECT_EQ(tail.size(), 3u);
    // An offset equal to the size is allowed and gives an empty span that points at the end, not
    // at null.
    ZEL::ISpan<std::byte const> const empty = constSpan.subspan(constSpan.size());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.data(), constSpan.end());

    std::vector<TUInt32> const words{1, 2, 3};
    ZEL::ISpan<TUInt32 const> const wordSpan(words);
    EXPECT_EQ(wordSpan.size_bytes(), 12u);
    TUInt32 sum = 0;
    for (TUInt32 word : wordSpan)
        sum += word;
    EXPECT_EQ(sum, 6u);
}

TEST(EnumTest, NamesValuesAndFirstMatch)
{
    std::string name = "unchanged";
    EXPECT_TRUE(ZEL::Enum::ValueToName(ENamed::Second, name));
    EXPECT_EQ(name, "Second");
    EXPECT_TRUE(ZEL::Enum::ValueToName(ENamed::AliasOfFirst, name));
    EXPECT_EQ(name, "First"); // the first of two equal values

    name = "unchanged";
    // 42 is missing from the table while Unnamed is in it with an empty name. Both lookups fail
    // and leave the caller's string alone.
    EXPECT_FALSE(ZEL::Enum::ValueToName(static_cast<ENamed>(42), name));
    EXPECT_FALSE(ZEL::Enum::ValueToName(ENamed::Unnamed, name));
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(ZEL::Enum::ValueToName(static_cast<ENamed>(42), "Unknown"), "Unknown");
    EXPECT_EQ(ZEL::Enum::ValueToName(ENamed::Second, "Unknown"), "Second");

    // Counts table entries, not distinct values: the alias and the unnamed entry are included.
    static_assert(ZEL::Enum::Size<ENamed>() == 4);
    auto const values = ZEL::Enum::Values<ENamed>();
    EXPECT_EQ(values[1], ENamed::Second);
    EXPECT_EQ(values[3], ENamed::Unnamed);
}
} // namespace
} // namespace SmallTypesTest
