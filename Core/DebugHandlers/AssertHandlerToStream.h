// VAssertHandlerToStream: a check handler that writes each failed check's place and condition to a stream,
// optionally once per place or only the first failure of the run. Thread-safe: reports never interleave.
#pragma once

#include "Core/DebugServices/AssertHandler.h"

#include <mutex>
#include <ostream>
#include <set>
#include <string>

class VAssertHandlerToStream : public IAssertHandler
{
public:
    // The stream is not owned and must outlive the handler.
    VAssertHandlerToStream(std::ostream& i_rStream, bool i_bReportEachPlaceOnce, bool i_bReportOnlyFirst);

    // Writes "<file>(<line>): error assert failure: <message>" and a newline, then flushes; nothing when only
    // the first report is wanted and one was made, or when this place was reported and each place is
    // reported once.
    void HandleAssert(char const* i_pMessage, char const* i_pFile, int i_Line) override;

private:
    std::mutex m_Mutex;
    std::set<std::string> m_ReportedPlaces; // "<line><file>", e.g. "95/src/FileIO.cpp"
    std::ostream& m_rStream;
    bool const m_bReportEachPlaceOnce;
    bool const m_bReportOnlyFirst;
};
