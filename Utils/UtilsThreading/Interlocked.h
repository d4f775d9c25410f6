// Interlocked operations on 32-bit integers and pointers shared between threads, each a full barrier
// (sequentially consistent). Any thread; every thread touching the target must use these operations only.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <atomic>
#include <type_traits>

namespace UtilsThreading
{
namespace Detail
{
// The atomic primitives the interlocked operations stand on: sequentially consistent operations on a plain
// variable, through std::atomic_ref.
template <class T>
bool AtomicCompareAndSwap(T i_Comparand, T i_Exchange, T& io_rTarget)
{
    return std::atomic_ref<T>(io_rTarget).compare_exchange_strong(i_Comparand, i_Exchange, std::memory_order_seq_cst);
}
template <class T>
void AtomicStore(T& o_rTarget, T i_Value)
{
    std::atomic_ref<T>(o_rTarget).store(i_Value, std::memory_order_seq_cst);
}
// Adds with wrap-around (atomic arithmetic wraps, signed too) and returns the new value.
template <class T>
T AtomicAdd(T& io_rTarget, T i_Delta)
{
    using TUnsigned = std::make_unsigned_t<T>;
    T const previous = std::atomic_ref<T>(io_rTarget).fetch_add(i_Delta, std::memory_order_seq_cst);
    return static_cast<T>(static_cast<TUnsigned>(previous) + static_cast<TUnsigned>(i_Delta));
}
} // namespace Detail

namespace Interlocked
{
// Stores the exchange value when the target equals the comparand, atomically. Nonzero exactly when it stored.
inline TInt32 CompareExchange(TInt32& io_rTarget, TInt32 i_Exchange, TInt32 i_Comparand)
{
    return Detail::AtomicCompareAndSwap(i_Comparand, i_Exchange, io_rTarget) ? 1 : 0;
}
inline TUInt32 CompareExchange(TUInt32& io_rTarget, TUInt32 i_Exchange, TUInt32 i_Comparand)
{
    return Detail::AtomicCompareAndSwap(i_Comparand, i_Exchange, io_rTarget) ? 1 : 0;
}

// Stores the value atomically. Returns the value stored (not the previous value).
inline TInt32 Exchange(TInt32& o_rTarget, TInt32 i_Value)
{
    Detail::AtomicStore(o_rTarget, i_Value);
    return i_Value;
}
inline TUInt32 Exchange(TUInt32& o_rTarget, TUInt32 i_Value)
{
    Detail::AtomicStore(o_rTarget, i_Value);
    return i_Value;
}

// Atomic increment and decrement (wrapping); each returns the new value.
inline TInt32 Increment(TInt32& io_rTarget)
{
    return Detail::AtomicAdd(io_rTarget, 1);
}
inline TUInt32 Increment(TUInt32& io_rTarget)
{
    return Detail::AtomicAdd(io_rTarget, 1u);
}
inline TInt32 Decrement(TInt32& io_rTarget)
{
    return Detail::AtomicAdd(io_rTarget, -1);
}
inline TUInt32 Decrement(TUInt32& io_rTarget)
{
    return Detail::AtomicAdd(io_rTarget, ~0u);
}

// As CompareExchange, for a pointer. Nonzero exactly when it stored.
inline TInt32 CompareExchangePointer(void*& io_rTarget, void* i_pExchange, void* i_pComparand)
{
    return Detail::AtomicCompareAndSwap(i_pComparand, i_pExchange, io_rTarget) ? 1 : 0;
}

// Stores the pointer atomically. Returns the pointer stored.
inline void* ExchangePointer(void*& o_rTarget, void* i_pValue)
{
    Detail::AtomicStore(o_rTarget, i_pValue);
    return i_pValue;
}
} // namespace Interlocked
} // namespace UtilsThreading
