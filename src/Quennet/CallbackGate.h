// A gate between an object and the callbacks other threads make into it:
// each callback holds the gate open while it runs, and the owner closes it
// before it goes. Closing waits for the callbacks running; a callback that
// comes later finds the gate closed and does nothing. Callbacks keep the gate
// itself alive through a shared pointer. Thread-safe.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace IMU
{
    class CallbackGate
    {
    public:
        // A running callback's hold: true while the gate was open when taken.
        class Hold
        {
        public:
            explicit Hold(CallbackGate& io_rGate) : m_Lock(io_rGate.m_Mutex), m_bOpen(io_rGate.m_bOpen) {}
            explicit operator bool() const { return m_bOpen; }

        private:
            std::shared_lock<std::shared_mutex> m_Lock;
            bool const m_bOpen;
        };

        // Waits for the holds taken before, then refuses every later one. Not from a callback.
        void Close()
        {
            std::unique_lock<std::shared_mutex> const Lock(m_Mutex);
            m_bOpen = false;
        }

    private:
        std::shared_mutex m_Mutex;
        bool m_bOpen = true;
    };
}
