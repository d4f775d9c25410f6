/*
 * Writes the failed checks that pass its filters as flushed lines on a borrowed stream, holding
 * one mutex across the filters and the write.
 */
#include "Core/DebugHandlers/AssertHandlerToStream.h"

VAssertHandlerToStream::VAssertHandlerToStream(std::ostream& i_rStream, bool i_bReportEachPlaceOnce,
                                               bool i_bReportOnlyFirst)
    : m_rStream(i_rStream), m_bReportEachPlaceOnce(i_bReportEachPlaceOnce), m_bReportOnlyFirst(i_bReportOnlyFirst)
{
}

void VAssertHandlerToStream::HandleAssert(char const* i_pMessage, char const* i_pFile, int i_Line)
{
    char const* const pFile = i_pFile != nullptr ? i_pFile : "";
    char const* const pMessage = i_pMessage != nullptr ? i_pMessage : "";
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bReportOnlyFirst && !m_ReportedPlaces.empty())
        return;
    if (m_bReportEachPlaceOnce && !m_ReportedPlaces.insert(std::to_string(i_Line) + pFile).second)
        return;
    m_rStream << pFile << '(' << i_Line << "): error assert failure: " << pMessage << '\n';
    m_rStream.flush();
}
