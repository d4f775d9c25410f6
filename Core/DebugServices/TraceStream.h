// The trace stream: one process-wide output stream for debugging text, by default writing to standard error
// through a 512-character buffer (VDebugOutputBuffer). Any thread: every statement written through
// TraceStream() holds the stream's lock until it ends, so statements of different threads never interleave.
// The default stream and its buffer are never destroyed, and what they hold is flushed when the process
// exits, as is a stream handed over. A stream the caller keeps is flushed at exit only while it is installed,
// and before any object of static storage made before it was first installed is destroyed, so such a stream may
// stay installed through the exit; one of automatic storage must be removed before it goes. The exit flush is
// registered once per stream the caller keeps, the first time it is installed: switching between streams
// installed before registers nothing more.
//
//   DebugServices::TraceStream() << "frame " << Index << std::endl;
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>

namespace DebugServices
{
// An output stream buffer whose text goes to standard error (fputs) each time its 512 characters are full
// and at each sync. It has no get area. One user (thread) at a time.
class VDebugOutputBuffer : public std::streambuf
{
public:
    VDebugOutputBuffer();
    VDebugOutputBuffer(VDebugOutputBuffer const&) = delete;
    VDebugOutputBuffer& operator=(VDebugOutputBuffer const&) = delete;
    // Writes what is buffered still.
    ~VDebugOutputBuffer() override;

protected:
    // Writes the buffered characters (up to a zero among them) to standard error and empties the buffer:
    // 0; -1 without a put area.
    int sync() override;
    // Stores the character, syncing a full buffer first; end-of-file writes nothing and gives another value.
    int_type overflow(int_type i_Character) override;
    // Always end-of-file: nothing can be read.
    int_type underflow() override;

private:
    static constexpr int s_PutAreaSize = 512;
    char m_Buffer[s_PutAreaSize + 1]; // one place for the terminating zero
};

// The trace stream held under its lock for one statement.
class VTraceStreamLock
{
public:
    explicit VTraceStreamLock(std::unique_lock<std::recursive_mutex> i_Lock, std::ostream& i_rStream)
        : m_Lock(std::move(i_Lock)), m_rStream(i_rStream)
    {
    }

    template <class T>
    VTraceStreamLock& operator<<(T const& i_rValue)
    {
        m_rStream << i_rValue;
        return *this;
    }
    VTraceStreamLock& operator<<(std::ostream& (*i_pManipulator)(std::ostream&))
    {
        m_rStream << i_pManipulator;
        return *this;
    }
    std::ostream& Stream() { return m_rStream; }

private:
    std::unique_lock<std::recursive_mutex> m_Lock;
    std::ostream& m_rStream;
};

// The current trace stream, locked until the returned object is gone (the end of the statement).
VTraceStreamLock TraceStream();

// Makes the stream the trace stream; null restores the default one. With i_bTakeOwnership the stream
// becomes owned (deleted when another stream replaces it; handed over again, it stays owned); without,
// the caller keeps it and a stream owned before is deleted, unless it is this one, which the caller then
// takes back. The stream installed is never deleted here. Waits for a statement in progress to end.
void SetTraceStream(std::ostream* i_pStream, bool i_bTakeOwnership);

namespace Detail
{
// The function the trace registers its exit flushes with: 0 when registered, as std::atexit.
using TAtExit = int (*)(void (*)());
// Makes the trace register its exit flushes through the function from now on (null: std::atexit, the default)
// and returns the one it replaces, so that tests can count the registrations.
TAtExit SetTraceAtExit(TAtExit i_pAtExit);
} // namespace Detail
} // namespace DebugServices
