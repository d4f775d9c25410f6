// A standard allocator for large buffers and tables filled from files (a frame index, a read window).
// Blocks of HUGE_PAGE_BYTES or more are mapped on their own, aligned to that size, and marked for
// transparent huge pages: touching fresh memory then costs one fault per 2 MiB instead of one per 4 KiB,
// which dominates filling such a table on some systems. Smaller blocks come from operator new. The advice
// is only a hint: where huge pages are off, the block is ordinary memory. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace UtilsIO
{
    namespace Detail
    {
        inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t(2) << 20;

        // A mapping of i_Bytes (a multiple of HUGE_PAGE_BYTES) at a HUGE_PAGE_BYTES boundary, advised for
        // huge pages; throws std::bad_alloc when it cannot be mapped.
        void* MapLargeBlock(std::size_t i_Bytes);
        void UnmapLargeBlock(void* i_pBlock, std::size_t i_Bytes);

        // i_Bytes rounded up to whole huge pages (0 when that does not fit a size_t).
        constexpr std::size_t WholeHugePages(std::size_t i_Bytes)
        {
            std::size_t const Rounded = (i_Bytes + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
            return Rounded < i_Bytes ? 0 : Rounded;
        }
    }

    template < typename T >
    class VLargeBlockAllocator
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "operator new must align the small blocks");

    public:
        using value_type = T;

        VLargeBlockAllocator() = default;
        template < typename U >
        VLargeBlockAllocator(VLargeBlockAllocator< U > const&) noexcept
        {
        }

        T* allocate(std::size_t i_Count)
        {
            if (i_Count > SIZE_MAX / sizeof(T))
            {
                throw std::bad_alloc();
            }
            std::size_t const Bytes = i_Count * sizeof(T);
            if (Bytes < Detail::HUGE_PAGE_BYTES)
            {
                return static_cast< T* >(::operator new(Bytes));
            }
            std::size_t const Mapped = Detail::WholeHugePages(Bytes);
            if (Mapped == 0)
            {
                throw std::bad_alloc();
            }
            return static_cast< T* >(Detail::MapLargeBlock(Mapped));
        }

        void deallocate(T* i_pBlock, std::size_t i_Count) noexcept
        {
            std::size_t const Bytes = i_Count * sizeof(T);
            if (Bytes < Detail::HUGE_PAGE_BYTES)
            {
                ::operator delete(i_pBlock);
                return;
            }
            Detail::UnmapLargeBlock(i_pBlock, Detail::WholeHugePages(Bytes));
        }

        template < typename U >
        bool operator==(VLargeBlockAllocator< U > const&) const noexcept
        {
            return true;
        }
    };
}
