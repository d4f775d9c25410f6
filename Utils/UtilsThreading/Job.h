// UtilsThreading::VJob: one caller-owned computation for VJobBasedThreadPool. The pool only holds pointers; the
// caller keeps each job alive until it has taken it back as a result (or the pool is gone). A job belongs to
// one thread at a time: the caller's until added, then the worker's, then the caller's again.
#pragma once

#include "Core/TypesInterface/ZELTypes.h"

namespace UtilsThreading
{
class VJob
{
public:
    static constexpr TUInt32 s_NoThread = 0xFFFFFFFF;

    explicit VJob(TUInt32 i_ID = 0, double i_Size = 0.0) : m_ID(i_ID), m_Size(i_Size) {}
    virtual ~VJob() = default;

    // Ready to be added again: not completed, not failed, no worker.
    void Reset()
    {
        m_Completed = false;
        m_Failed = false;
        m_ThreadID = s_NoThread;
    }
    void SetID(TUInt32 i_ID) { m_ID = i_ID; }
    TUInt32 ID() const { return m_ID; }
    // The worker that completed the job, s_NoThread until then.
    TUInt32 ThreadID() const { return m_ThreadID; }
    bool Completed() const { return m_Completed; }
    // True when DoWork ended with an exception (logged at Error under "System"); the job is then not completed.
    bool Failed() const { return m_Failed; }
    double Size() const { return m_Size; }
    void SetSize(double i_Size) { m_Size = i_Size; }

    // Runs DoWork for the worker, then marks the job completed by it; an exception escaping DoWork marks the job
    // failed instead.
    void Process(TUInt32 i_WorkerID);

protected:
    // The computation, on the worker that took the job (or the caller's thread for a pool of one thread).
    virtual void DoWork(TUInt32 i_WorkerID) = 0;

private:
    TUInt32 m_ID;
    TUInt32 m_ThreadID = s_NoThread;
    bool m_Completed = false;
    bool m_Failed = false;
    double m_Size;
};
} // namespace UtilsThreading
