// The names of the temporaries (TemporaryFiles.h) and the rule for removing a temporary directory, shared by the
// calls that make them and the clean-up of what ended processes left. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace UtilsFileSystem
{
namespace Detail
{
enum class ETemporaryKind
{
    ENone,
    ELock,  // the lock file of an owner token
    EMade,  // an entry made here: a file, a directory
    EOlder, // a second name of an older file
};

// What a file name (without directory) is: its kind, its owner token, and where its hint starts.
struct ITemporaryName
{
    ETemporaryKind m_Kind = ETemporaryKind::ENone;
    std::string m_Owner;
    std::size_t m_HintStart = 0;
};

ITemporaryName ParseTemporaryName(std::string const& i_rName);

// A fresh owner token.
std::string NewOwnerToken();

// The name of the owner's entry of the number: made here (i_bMade) or a second name, with the hint cut to fit a
// file name (never inside a UTF-8 sequence, room left for what SQLite appends) and its slashes replaced.
std::string TemporaryName(std::string const& i_rOwner, std::uint64_t i_Number, bool i_bMade,
                          std::string const& i_rHint);

// The name of the final path that a second name served, as it carries it: followed by "..." when it may have
// been cut to fit (a final name longer than a hint may be).
std::string FinalNameOf(std::string const& i_rSecondName, ITemporaryName const& i_rName);

// The name of the owner's lock file.
std::string LockName(std::string const& i_rOwner);

// The part of a temporary directory's name that the files in it carry first.
std::string ContentPrefix(std::string const& i_rDirectoryName);

// Removes the temporary directory (reached from the parent's descriptor, or AT_FDCWD) with its files when every
// entry in it is a regular file named for it (ContentPrefix); otherwise leaves it whole. Whether it went.
bool RemoveTemporaryDirectory(int i_ParentDescriptor, std::string const& i_rName);

// Whether the owner token is one of this process's (TemporaryFiles.cpp).
bool IsLiveOwner(std::string const& i_rOwner);
} // namespace Detail
} // namespace UtilsFileSystem
