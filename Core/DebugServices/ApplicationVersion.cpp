/*
 * Keeps one process-wide pointer to the version record, which goes from null to a caller's record
 * at most once. Readers get that record or, before it is set, a warning check and a shared
 * placeholder, so they always receive a reference to a complete record.
 */
#include "Core/DebugServices/ApplicationVersion.h"

#include "Core/DebugServices/Assert.h"

#include <atomic>
#include <limits>

namespace ZEL
{
IApplicationVersion IApplicationVersion::MakeNotSet()
{
    IApplicationVersion Version;
    // The largest values mark the numbers as unset, since 0 can be a real version part.
    Version.m_Major = Version.m_Minor = Version.m_Patch = std::numeric_limits<TUInt32>::max();
    Version.m_BuildNumber = std::numeric_limits<TUInt64>::max();
    for (std::string* pText :
         {&Version.m_VersionText, &Version.m_ProductName, &Version.m_CompanyName, &Version.m_Copyright,
          &Version.m_Description, &Version.m_Branch, &Version.m_Revision, &Version.m_BuildDate, &Version.m_BuildTime,
          &Version.m_BuildHost, &Version.m_BuildUser, &Version.m_Compiler, &Version.m_Platform,
          &Version.m_Configuration, &Version.m_Comment})
    {
        *pText = "notset";
    }
    return Version;
}
} // namespace ZEL

namespace DebugServices
{
namespace
{
std::atomic<ZEL::IApplicationVersion const*> s_pApplicationVersion{nullptr};

// Made at start-up and never destroyed, so it can be read while the process exits.
ZEL::IApplicationVersion const& NotSetVersion()
{
    static ZEL::IApplicationVersion const* const s_pNotSet =
        new ZEL::IApplicationVersion(ZEL::IApplicationVersion::MakeNotSet());
    return *s_pNotSet;
}
[[maybe_unused]] ZEL::IApplicationVersion const& s_rNotSetAtStartUp = NotSetVersion();
} // namespace

bool SetApplicationVersion(ZEL::IApplicationVersion const* i_pVersion)
{
    ZEL::IApplicationVersion const* pExpected = nullptr;
    // The exchange succeeds only while the pointer is still null, so of two racing callers one
    // gets true and the other false, and the winner's record stays.
    return i_pVersion != nullptr && s_pApplicationVersion.compare_exchange_strong(pExpected, i_pVersion);
}

ZEL::IApplicationVersion const& ApplicationVersion()
{
    if (ZEL::IApplicationVersion const* const pVersion = s_pApplicationVersion.load())
    {
        return *pVersion;
    }
    ASSERT_WARN(s_pApplicationVersion != nullptr);
    return NotSetVersion();
}

bool IsApplicationVersionValid()
{
    return s_pApplicationVersion.load() != nullptr;
}
} // namespace DebugServices
