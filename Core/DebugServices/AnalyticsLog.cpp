/*
 * Passes records within their category's level to the live sink and drops the rest. The
 * process-wide instance has its own categories and sink, apart from the global log's, but shares
 * the global level.
 */
#include "Core/DebugServices/AnalyticsLog.h"

namespace DebugServices
{
void VAnalyticsLog::LogWithCategory(char const* i_pMessage, ICategory const& i_rCategory, ELogLevel i_Level,
                                    char const* i_pFile, unsigned int i_Line)
{
    if (i_rCategory.ActualLevel() < i_Level)
    {
        return;
    }
    // Holding the shared pointer keeps the sink alive until its Log call returns.
    if (std::shared_ptr<ZEL::ILogHandler> const pSink = LiveSink())
    {
        pSink->Log(i_pMessage, &i_rCategory, i_Level, i_pFile, i_Line);
    }
}
} // namespace DebugServices

namespace ZEL
{
DebugServices::VAnalyticsLog* GlobalAnalytics()
{
    static DebugServices::VAnalyticsLog* const s_pLog = new DebugServices::VAnalyticsLog();
    return s_pLog;
}

namespace
{
[[maybe_unused]] DebugServices::VAnalyticsLog* const s_pMadeAtStartUp = GlobalAnalytics();
} // namespace
} // namespace ZEL
