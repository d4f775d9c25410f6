// Declarations of the binary stream serialisation templates of ZEL::IO (defined in ZELIO.h),
// so that record adapters and nested values can name each other. Stateless; any thread.
#pragma once

#include <cstddef>

namespace ZEL
{
namespace IO
{
template <typename TStream, typename TValue>
bool Write(TStream& io_rStream, TValue const& i_rValue);

template <typename TStream, typename TValue>
bool Read(TStream& io_rStream, TValue& o_rValue);

template <typename TStream, typename TElement>
bool WriteArray(TStream& io_rStream, TElement const* i_pElements, std::size_t i_Count);

template <typename TStream, typename TElement>
bool ReadArray(TStream& io_rStream, TElement* o_pElements, std::size_t i_Count);

template <typename TValue>
std::size_t Size(TValue const& i_rValue);
} // namespace IO
} // namespace ZEL
