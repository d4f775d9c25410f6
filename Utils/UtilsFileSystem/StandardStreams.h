// Standard-library file streams opened on a path. Any thread; each stream belongs to its caller.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Utils/UtilsFileSystem/EFileMode.h"

#include <boost/filesystem/path.hpp>

#include <fstream>
#include <utility>

namespace UtilsFileSystem
{
// An input file stream on the native path, binary when asked; check is_open().
std::ifstream InputStream(boost::filesystem::path const& i_rPath, bool i_bBinary);

// An output file stream on the native path (truncating), binary when asked; check is_open().
std::ofstream OutputStream(boost::filesystem::path const& i_rPath, bool i_bBinary);

// The opened stream with Ok, or an unopened stream with the failure derived from errno (Failed when
// errno is 0). Binary mode only for EFileMode::Binary.
std::pair<std::ifstream, ZEL::IResult> InputStream(boost::filesystem::path const& i_rPath, EFileMode i_Mode);

// As above for an output stream (truncating).
std::pair<std::ofstream, ZEL::IResult> OutputStream(boost::filesystem::path const& i_rPath, EFileMode i_Mode);
} // namespace UtilsFileSystem
