// Thin result-returning layer over the standard file functions. Every file opened here gets an
// 8 MiB fully buffered buffer that it owns until FileClose. Stateless for callers: any thread, one
// thread per file.
#pragma once

#include "Core/TypesInterface/ZELResult.h"
#include "Core/TypesInterface/ZELTypes.h"
#include "Utils/UtilsFileSystem/EFileMode.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdio>
#include <utility>

namespace UtilsFileSystem
{
// The buffer size of every file opened by InputFile and OutputFile.
inline constexpr std::size_t FILE_BUFFER_SIZE = 0x800000;
// The buffer size of files opened by InputFileForBlockReads.
inline constexpr std::size_t BLOCK_READ_BUFFER_SIZE = 0x10000;

// Opens the path for reading ("rb" for Binary, "r" otherwise). A null file with the mapped error
// (FileNotFound, NotPermitted, InvalidType, ...; Failed when errno maps to success) on failure.
// A failed buffer set-up only warns: the file is returned with Ok.
std::pair<FILE*, ZEL::IResult> InputFile(boost::filesystem::path const& i_rPath, EFileMode i_Mode);

// As InputFile, with a BLOCK_READ_BUFFER_SIZE buffer: for readers that read large blocks themselves, whose
// memory then stays small however many files they hold open.
std::pair<FILE*, ZEL::IResult> InputFileForBlockReads(boost::filesystem::path const& i_rPath, EFileMode i_Mode);
// Opens (creates or truncates) the path for writing ("wb" for Binary, "w" otherwise); as InputFile.
std::pair<FILE*, ZEL::IResult> OutputFile(boost::filesystem::path const& i_rPath, EFileMode i_Mode);

// Moves the position (i_Whence: 0 from the start, 1 from the current position, 2 from the end).
ZEL::IResult FileSeek(FILE* i_pFile, TInt64 i_Offset, int i_Whence);

// The current position, or -1 with the mapped error.
std::pair<TInt64, ZEL::IResult> FileTell(FILE* i_pFile);

// The file's size, leaving the position where it was; -1 with the mapped error on failure.
std::pair<TInt64, ZEL::IResult> FileSize(FILE* i_pFile);

// Closes the file and frees its owned buffer, whatever the outcome; the file must not be used again.
// FileIOFailure when an earlier read or write had failed (the stream's error flag was set: the C
// library may have dropped buffered data and still close cleanly); the mapped error when fclose fails;
// InvalidPointer for a null file. errno is fclose's own when it fails, else left as it was before the call
// (the number of an earlier failed write stays readable).
ZEL::IResult FileClose(FILE* i_pFile);

namespace Detail
{
// The number of buffers currently owned by open files (for checks and tests).
std::size_t OwnedFileBufferCount();
} // namespace Detail
} // namespace UtilsFileSystem
