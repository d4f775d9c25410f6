// Fixed-width number aliases used across the framework. Plain types: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZEL
{
using TInt8 = std::int8_t;
using TUInt8 = std::uint8_t;
using TInt16 = std::int16_t;
using TUInt16 = std::uint16_t;
using TInt32 = std::int32_t;
using TUInt32 = std::uint32_t;
using TInt64 = std::int64_t;
using TUInt64 = std::uint64_t;
using TFloat32 = float;
using TFloat64 = double;
using TSize = std::size_t;

static_assert(sizeof(TFloat32) == 4 && sizeof(TFloat64) == 8, "IEEE single and double expected");
} // namespace ZEL

// The number aliases are also used unqualified throughout the framework.
using ZEL::TFloat32;
using ZEL::TFloat64;
using ZEL::TInt16;
using ZEL::TInt32;
using ZEL::TInt64;
using ZEL::TInt8;
using ZEL::TSize;
using ZEL::TUInt16;
using ZEL::TUInt32;
using ZEL::TUInt64;
using ZEL::TUInt8;
