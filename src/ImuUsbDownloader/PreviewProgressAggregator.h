// IMU::PreviewProgressAggregator: one preview progress per session, for a
// progress bar that never goes back: the average over every preview of the
// session asked of a sensor, an answered one counting 100 and one not heard
// from yet 0; never below the value last reported, and 100 only once every
// one has been answered, after which the session starts afresh.
// Thread-safe: one mutex of its own; the report runs with it held, so it must
// not call back into the aggregator.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace IMU
{
    class PreviewProgressAggregator
    {
    public:
        // Receives the session's uuid text and its progress in whole percent.
        using Report = std::function<void(std::string const&, std::uint32_t)>;

        explicit PreviewProgressAggregator(Report i_Report);

        // A preview of the session was asked of the sensor (running or
        // waiting its turn); a sensor asked twice counts twice. Reports nothing.
        void AddSensor(std::string const& i_rUuid, std::uint32_t i_Serial);
        // The percent (clamped to 0..100, NaN as 0) of the sensor's running
        // preview of the session; reports the session's progress. Nothing
        // for a preview not asked.
        void AddProgress(std::string const& i_rUuid, std::uint32_t i_Serial, double i_Percent);
        // One preview of the session by the sensor was answered (either way);
        // reports the session's progress, 100 (and forgets the session) once
        // every preview asked is answered. Nothing for a preview not asked.
        void SensorAnswered(std::string const& i_rUuid, std::uint32_t i_Serial);

    private:
        struct Sensor
        {
            std::uint32_t m_Asked = 0;
            std::uint32_t m_Answered = 0;
            double m_Percent = 0.0; // of the running preview
        };
        struct Session
        {
            std::map<std::uint32_t, Sensor> m_Sensors;
            std::uint32_t m_Reported = 0;
        };

        // Reports the session's progress; forgets the session at 100.
        void ReportLocked(std::map<std::string, Session>::iterator i_Session);

        Report const m_Report;
        std::mutex m_Mutex;
        std::map<std::string, Session> m_Sessions;
    };
}
