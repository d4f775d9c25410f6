// How the file helpers open a file. A plain value: any thread.
#pragma once

namespace UtilsFileSystem
{
// Only Binary opens in binary mode; every other value opens in text mode.
enum class EFileMode : int
{
    Text = 0,
    Binary = 1,
};
} // namespace UtilsFileSystem
