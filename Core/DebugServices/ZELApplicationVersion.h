// ZEL::IApplicationVersion: the version record of an application. A plain value: no synchronisation of its
// own (the process-wide one is published through DebugServices::SetApplicationVersion).
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

#include <string>

namespace ZEL
{
struct IApplicationVersion
{
    TUInt32 m_Major = 0;
    TUInt32 m_Minor = 0;
    TUInt32 m_Patch = 0;
    std::string m_VersionText;
    TUInt64 m_BuildNumber = 0;
    std::string m_ProductName;
    std::string m_CompanyName;
    std::string m_Copyright;
    std::string m_Description;
    std::string m_Branch;
    std::string m_Revision;
    std::string m_BuildDate;
    std::string m_BuildTime;
    std::string m_BuildHost;
    std::string m_BuildUser;
    std::string m_Compiler;
    std::string m_Platform;
    std::string m_Configuration;
    std::string m_Comment;

    // Every bit of the numbers set and every text "notset".
    static IApplicationVersion MakeNotSet();
};
} // namespace ZEL
