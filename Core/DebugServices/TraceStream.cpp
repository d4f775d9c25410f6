#include "Core/DebugServices/TraceStream.h"

#include "Core/DebugServices/Assert.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_set>

namespace DebugServices
{
VDebugOutputBuffer::VDebugOutputBuffer()
{
    setp(m_Buffer, m_Buffer + s_PutAreaSize);
}

VDebugOutputBuffer::~VDebugOutputBuffer()
{
    ASSERT_FATAL(eback() == 0);
    sync();
}

int VDebugOutputBuffer::sync()
{
    if (pbase() == nullptr)
    {
        return -1;
    }
    *pptr() = '\0';
    std::fputs(pbase(), stderr);
    setp(m_Buffer, m_Buffer + s_PutAreaSize);
    return 0;
}

VDebugOutputBuffer::int_type VDebugOutputBuffer::overflow(int_type i_Character)
{
    if (traits_type::eq_int_type(i_Character, traits_type::eof()))
    {
        return traits_type::not_eof(i_Character);
    }
    if (pptr() == epptr())
    {
        sync();
    }
    *pptr() = traits_type::to_char_type(i_Character);
    pbump(1);
    return i_Character;
}

VDebugOutputBuffer::int_type VDebugOutputBuffer::underflow()
{
    return traits_type::eof();
}

namespace
{
// Made once and never destroyed: threads may still write while the process exits.
struct VTraceState
{
    std::recursive_mutex m_Mutex;
    VDebugOutputBuffer m_DebugOutputBuffer;
    std::ostream m_DefaultTracestream{&m_DebugOutputBuffer};
    std::ostream* m_pActualTracestream = &m_DefaultTracestream;
    std::ostream* m_pOwned = nullptr;
    // The installed stream is one the caller keeps and an exit flush of it is registered.
    bool m_bFlushKeptAtExit = false;
    // The streams the caller keeps that were ever installed: each was made before the latest exit flush was
    // registered, which therefore runs while any of them still lives.
    std::unordered_set<std::ostream const*> m_FlushedAtExit;
    Detail::TAtExit m_pAtExit = &std::atexit;
};

void FlushAtExit();

VTraceState& State()
{
    static VTraceState* const s_pState = []()
    {
        VTraceState* const pState = new VTraceState();
        std::atexit(&FlushAtExit);
        return pState;
    }();
    return *s_pState;
}

// The trace lock for an exit flush: a writer that never lets go is not waited for long.
std::unique_lock<std::recursive_mutex> LockAtExit(VTraceState& io_rState)
{
    std::unique_lock<std::recursive_mutex> Lock(io_rState.m_Mutex, std::defer_lock);
    for (int Attempt = 0; Attempt < 200 && !Lock.try_lock(); ++Attempt)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Lock;
}

// Registered at start-up, so it runs after the objects of static storage made since are gone: text still
// buffered in the streams the trace owns reaches their output; a stream the caller keeps is not touched.
void FlushAtExit()
{
    VTraceState& rState = State();
    std::unique_lock<std::recursive_mutex> const Lock = LockAtExit(rState);
    if (Lock.owns_lock())
    {
        if (rState.m_pOwned != nullptr)
        {
            rState.m_pOwned->flush();
        }
        rState.m_DefaultTracestream.flush();
    }
}

// Registered when a stream the caller keeps is installed for the first time, so it runs before every object of
// static storage made before that, the stream and those installed earlier included, is destroyed: flushes the
// stream when it is still installed. The last one registered runs first and ends the flush for the earlier ones.
void FlushKeptAtExit()
{
    VTraceState& rState = State();
    std::unique_lock<std::recursive_mutex> const Lock = LockAtExit(rState);
    if (Lock.owns_lock() && rState.m_bFlushKeptAtExit)
    {
        rState.m_bFlushKeptAtExit = false;
        rState.m_pActualTracestream->flush();
    }
}

[[maybe_unused]] VTraceState& s_rMadeAtStartUp = State();
} // namespace

VTraceStreamLock TraceStream()
{
    VTraceState& rState = State();
    std::unique_lock<std::recursive_mutex> Lock(rState.m_Mutex);
    return VTraceStreamLock(std::move(Lock), *rState.m_pActualTracestream);
}

void SetTraceStream(std::ostream* i_pStream, bool i_bTakeOwnership)
{
    VTraceState& rState = State();
    std::ostream* pDelete = nullptr;
    {
        std::lock_guard<std::recursive_mutex> const Lock(rState.m_Mutex);
        bool const bKept = i_pStream != nullptr && !i_bTakeOwnership;
        // A stream the caller replaces or removes is detached from the exit flush; one installed before is
        // covered by the flush registered since.
        rState.m_bFlushKeptAtExit =
            bKept && (rState.m_FlushedAtExit.count(i_pStream) != 0 ||
                      (rState.m_pAtExit(&FlushKeptAtExit) == 0 && rState.m_FlushedAtExit.insert(i_pStream).second));
        rState.m_pActualTracestream = i_pStream != nullptr ? i_pStream : &rState.m_DefaultTracestream;
        if (rState.m_pOwned != i_pStream)
        {
            pDelete = rState.m_pOwned;
        }
        rState.m_pOwned = i_bTakeOwnership ? i_pStream : nullptr;
    }
    delete pDelete;
}

namespace Detail
{
TAtExit SetTraceAtExit(TAtExit i_pAtExit)
{
    VTraceState& rState = State();
    std::lock_guard<std::recursive_mutex> const Lock(rState.m_Mutex);
    TAtExit const pReplaced = rState.m_pAtExit;
    rState.m_pAtExit = i_pAtExit != nullptr ? i_pAtExit : &std::atexit;
    return pReplaced;
}
} // namespace Detail
} // namespace DebugServices
