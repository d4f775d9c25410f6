/*
 * Builds and parses the names of temporaries, and removes a temporary directory once its entries
 * prove to belong to it. A name is the marker, an eight-character owner token, then either the
 * lock suffix or a number, a tag and a hint. ParseTemporaryName takes apart what TemporaryName and
 * LockName put together, so a change of layout must be made on both sides.
 * RemoveTemporaryDirectory depends on that parse too, through ContentPrefix.
 */
#include "Utils/UtilsFileSystem/TemporaryNames.h"

#include "Core/DebugServices/Utf8.h"

#include <boost/filesystem/path.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace UtilsFileSystem
{
namespace Detail
{
namespace
{
constexpr char s_Marker[] = ".quennet-";
constexpr std::size_t s_MarkerSize = sizeof(s_Marker) - 1;
constexpr std::size_t s_TokenSize = 8;
constexpr char s_TokenCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char s_LockSuffix[] = ".lock";
constexpr char s_MadeTag[] = "-";
constexpr char s_OlderTag[] = ".older-";
constexpr std::size_t s_MaxNumberSize = 20;
// Room left in a file name for what others append to a temporary's name (SQLite's "-journal").
constexpr std::size_t s_MaxHintSize =
    255 - s_MarkerSize - s_TokenSize - 1 - s_MaxNumberSize - (sizeof(s_OlderTag) - 1) - 16;

bool IsTokenCharacter(char i_Char)
{
    return (i_Char >= '0' && i_Char <= '9') || (i_Char >= 'A' && i_Char <= 'Z') || (i_Char >= 'a' && i_Char <= 'z');
}
} // namespace

ITemporaryName ParseTemporaryName(std::string const& i_rName)
{
    ITemporaryName name;
    // In ".quennet-AB12cd34-7-a.txt" the marker takes 9 bytes and the token 8, so the dash is at
    // 17, the number at 18, the tag at 19 and the hint starts at 20.
    std::size_t at = s_MarkerSize + s_TokenSize;
    if (i_rName.size() <= at || i_rName.compare(0, s_MarkerSize, s_Marker) != 0 ||
        !std::all_of(i_rName.begin() + s_MarkerSize, i_rName.begin() + at, IsTokenCharacter))
        return name;
    name.m_Owner = i_rName.substr(s_MarkerSize, s_TokenSize);
    if (i_rName.compare(at, std::string::npos, s_LockSuffix) == 0)
    {
        name.m_Kind = ETemporaryKind::ELock;
        return name;
    }
    if (i_rName[at] != '-')
        return name;
    std::size_t const Digits = ++at;
    while (at < i_rName.size() && at - Digits < s_MaxNumberSize && i_rName[at] >= '0' && i_rName[at] <= '9')
        ++at;
    // A leading zero is refused, so a number has one spelling; "0" itself passes.
    if (at == Digits || (i_rName[Digits] == '0' && at - Digits > 1))
        return name;
    for (auto const& [pTag, Kind] :
         {std::pair{s_MadeTag, ETemporaryKind::EMade}, std::pair{s_OlderTag, ETemporaryKind::EOlder}})
    {
        std::size_t const Size = std::char_traits<char>::length(pTag);
        if (i_rName.compare(at, Size, pTag) == 0)
        {
            name.m_Kind = Kind;
            name.m_HintStart = at + Size;
            return name;
        }
    }
    return name;
}

std::string NewOwnerToken()
{
    thread_local std::mt19937_64 t_Random{std::random_device{}() ^
                                          std::hash<std::thread::id>{}(std::this_thread::get_id())};
    // Both bounds are inclusive: the array holds 62 characters and a terminator, so the last index
    // is 63 - 2 = 61.
    std::uniform_int_distribution<std::size_t> Pick(0, sizeof(s_TokenCharacters) - 2);
    std::string token;
    for (std::size_t i = 0; i < s_TokenSize; ++i)
        token += s_TokenCharacters[Pick(t_Random)];
    return token;
}

std::string TemporaryName(std::string const& i_rOwner, std::uint64_t i_Number, bool i_bMade,
                          std::string const& i_rHint)
{
    std::string hint = i_rHint.substr(0, DebugServices::Utf8PrefixLength(i_rHint, s_MaxHintSize));
    // A slash would split the name into path components. One byte replaces one byte, so the hint
    // keeps its bound.
    std::replace(hint.begin(), hint.end(), '/', '_');
    return s_Marker + i_rOwner + "-" + std::to_string(i_Number) + (i_bMade ? s_MadeTag : s_OlderTag) + hint;
}

std::string FinalNameOf(std::string const& i_rSecondName, ITemporaryName const& i_rName)
{
    // The bound works out at 194 bytes: a hint of 190 comes back as it is, one of 191 gets the
    // dots even if it was not cut.
    std::string const Name = i_rSecondName.substr(i_rName.m_HintStart);
    // A cut stops short of a UTF-8 sequence, at most three bytes before the hint's bound.
    return Name.size() + 3 >= s_MaxHintSize ? Name + "..." : Name;
}

std::string LockName(std::string const& i_rOwner)
{
    return s_Marker + i_rOwner + s_LockSuffix;
}

std::string ContentPrefix(std::string const& i_rDirectoryName)
{
    // A made directory ".quennet-AB12cd34-7-out" gives ".quennet-AB12cd34-7-", without the hint.
    ITemporaryName const Name = ParseTemporaryName(i_rDirectoryName);
    return Name.m_Kind == ETemporaryKind::EMade ? i_rDirectoryName.substr(0, Name.m_HintStart)
                                                : i_rDirectoryName + "-";
}

bool RemoveTemporaryDirectory(int i_ParentDescriptor, std::string const& i_rName)
{
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the files of its target
    // are not touched.
    int const Descriptor =
        ::openat(i_ParentDescriptor, i_rName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Descriptor < 0)
        return false;
    DIR* const pDirectory = ::fdopendir(Descriptor);
    // Once fdopendir succeeds the stream owns the descriptor; after a failure it must be closed
    // here.
    if (pDirectory == nullptr)
    {
        ::close(Descriptor);
        return false;
    }
    std::string const Prefix = ContentPrefix(boost::filesystem::path(i_rName).filename().string());
    std::vector<std::string> files;
    bool bOwn = true;
    while (dirent const* pEntry = ::readdir(pDirectory))
    {
        std::string const Name = pEntry->d_name;
        if (Name == "." || Name == "..")
            continue;
        struct stat Status = {};
        // A symbolic link is judged as itself, not by its target, so it counts as foreign.
        bOwn = bOwn && Name.compare(0, Prefix.size(), Prefix) == 0 &&
               ::fstatat(Descriptor, Name.c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(Status.st_mode);
        files.push_back(Name);
    }
    if (bOwn)
    {
        // Deletion waits until the listing has been checked, so one foreign entry keeps all the
        // files.
        for (std::string const& rFile : files)
            ::unlinkat(Descriptor, rFile.c_str(), 0);
    }
    ::closedir(pDirectory); // and with it the descriptor
    // Removing a directory that is not empty fails, so a file that could not be unlinked makes the
    // result false.
    return bOwn && ::unlinkat(i_ParentDescriptor, i_rName.c_str(), AT_REMOVEDIR) == 0;
}
} // namespace Detail
} // namespace UtilsFileSystem
