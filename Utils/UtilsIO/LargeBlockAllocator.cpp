/*
 * Gets aligned blocks from mmap by mapping too much and giving back the unaligned ends. Exactly
 * the requested range remains, so unmapping needs only the block's address and the same byte
 * count.
 */
#include "Utils/UtilsIO/LargeBlockAllocator.h"

#include <sys/mman.h>

namespace UtilsIO
{
    namespace Detail
    {
        void* MapLargeBlock(std::size_t i_Bytes)
        {
            // One huge page more than asked, so that a boundary lies within; the rest is given back.
            std::size_t const Reserved = i_Bytes + HUGE_PAGE_BYTES;
            // The sum wrapped round, and mapping that small size would leave the block far too
            // short.
            if (Reserved < i_Bytes)
            {
                throw std::bad_alloc();
            }
            void* const pMapped = ::mmap(nullptr, Reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pMapped == MAP_FAILED)
            {
                throw std::bad_alloc();
            }
            std::uintptr_t const Start = reinterpret_cast< std::uintptr_t >(pMapped);
            // Rounds up to the next 2 MiB boundary. For 4 MiB asked, 6 MiB are mapped; a Start at
            // 3 MiB gives Aligned at 4 MiB, a head of 1 MiB and a tail of 1 MiB.
            std::uintptr_t const Aligned = (Start + HUGE_PAGE_BYTES - 1) & ~std::uintptr_t(HUGE_PAGE_BYTES - 1);
            if (Aligned != Start)
            {
                ::munmap(pMapped, Aligned - Start);
            }
            std::size_t const Tail = Reserved - (Aligned - Start) - i_Bytes;
            if (Tail != 0)
            {
                ::munmap(reinterpret_cast< void* >(Aligned + i_Bytes), Tail);
            }
            void* const pBlock = reinterpret_cast< void* >(Aligned);
            ::madvise(pBlock, i_Bytes, MADV_HUGEPAGE); // a hint: the block serves without it
            return pBlock;
        }

        void UnmapLargeBlock(void* i_pBlock, std::size_t i_Bytes)
        {
            ::munmap(i_pBlock, i_Bytes);
        }
    }
}
