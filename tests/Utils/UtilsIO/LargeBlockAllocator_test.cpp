// The allocator of large tables: small blocks from operator new, large ones mapped at huge-page
// boundaries; contents survive a vector's growth across both; impossible sizes throw.
#include "Utils/UtilsIO/LargeBlockAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace
{
using UtilsIO::VLargeBlockAllocator;
using UtilsIO::Detail::HUGE_PAGE_BYTES;

// The remainder of the address is 0 only at a multiple of the huge-page size.
bool OnHugePageBoundary(void const* i_pBlock)
{
    return reinterpret_cast<std::uintptr_t>(i_pBlock) % HUGE_PAGE_BYTES == 0;
}

TEST(LargeBlockAllocator, BlocksOfEverySizeHoldTheirBytes)
{
    VLargeBlockAllocator<char> Allocator;
    // The sizes lie just below, at and just above the limit where mapping starts, and the last is
    // no whole number of huge pages. Touching the first and last byte shows that the block spans
    // its full length.
    for (std::size_t const Bytes : {std::size_t(2), HUGE_PAGE_BYTES - 1, HUGE_PAGE_BYTES, HUGE_PAGE_BYTES + 1,
                                    3 * HUGE_PAGE_BYTES + 5})
    {
        SCOPED_TRACE(Bytes);
        char* const pBlock = Allocator.allocate(Bytes);
        ASSERT_NE(pBlock, nullptr);
        pBlock[0] = 'a';
        pBlock[Bytes - 1] = 'z';
        EXPECT_EQ(pBlock[0], 'a');
        EXPECT_EQ(pBlock[Bytes - 1], 'z');
        if (Bytes >= HUGE_PAGE_BYTES)
        {
            EXPECT_TRUE(OnHugePageBoundary(pBlock));
        }
        // An allocator must get back the same count it was asked for.
        Allocator.deallocate(pBlock, Bytes);
    }
}

TEST(LargeBlockAllocator, AVectorKeepsItsContentsWhileGrowingIntoLargeBlocks)
{
    std::vector<std::uint64_t, VLargeBlockAllocator<std::uint64_t>> Values;
    // Three huge pages of elements, so the growing vector moves its contents from small blocks to
    // large ones and between large ones.
    constexpr std::uint64_t COUNT = 3 * HUGE_PAGE_BYTES / sizeof(std::uint64_t);
    for (std::uint64_t i = 0; i < COUNT; ++i)
    {
        Values.push_back(i * 7);
    }
    EXPECT_TRUE(OnHugePageBoundary(Values.data()));
    // Samples the values at a stride; the comparison with the copy below goes through all of them.
    for (std::uint64_t i = 0; i < COUNT; i += 4099)
    {
        ASSERT_EQ(Values[i], i * 7);
    }
    auto const Copy = Values;
    EXPECT_EQ(Copy, Values);
}

TEST(LargeBlockAllocator, ImpossibleSizesThrow)
{
    VLargeBlockAllocator<std::uint64_t> Wide;
    // With a 64-bit size, 2^62 - 1 elements of 8 bytes need 2^65 - 8 bytes, which would wrap.
    EXPECT_THROW(static_cast<void>(Wide.allocate(SIZE_MAX / 4)), std::bad_alloc); // the bytes overflow
    VLargeBlockAllocator<char> Narrow;
    EXPECT_THROW(static_cast<void>(Narrow.allocate(SIZE_MAX - 10)), std::bad_alloc); // the rounding overflows
    EXPECT_THROW(static_cast<void>(Narrow.allocate(SIZE_MAX / 4)), std::bad_alloc);  // cannot be mapped
}
} // namespace
