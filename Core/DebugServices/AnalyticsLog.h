// DebugServices::VAnalyticsLog: a categorised log that writes nothing itself and hands every record that
// passes its category's level to the installed log sink. ZEL::GlobalAnalytics() is the process-wide one.
// Thread-safe, as VLog.
#pragma once

#include "Core/DebugServices/VLog.h"

namespace DebugServices
{
class VAnalyticsLog : public VLog
{
public:
    // To the live sink when the record passes its category's level; nothing without a sink.
    void LogWithCategory(char const* i_pMessage, ICategory const& i_rCategory, ELogLevel i_Level, char const* i_pFile,
                         unsigned int i_Line) override;
};
} // namespace DebugServices

namespace ZEL
{
// The process-wide analytics log: made during static initialisation (or on first use) and never destroyed,
// so threads may still log through it while the process exits.
DebugServices::VAnalyticsLog* GlobalAnalytics();
} // namespace ZEL
