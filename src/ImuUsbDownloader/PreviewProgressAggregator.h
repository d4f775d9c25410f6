// IMU::PreviewProgressAggregator: folds the preview progress of every sensor
// of a session into one percentage per session. Thread-safe: one mutex of its
// own; the report runs with it held, so it must not call back into the aggregator.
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
        // Receives the session's uuid text and its average percent, truncated.
        using Report = std::function<void(std::string const&, std::uint32_t)>;

        explicit PreviewProgressAggregator(Report i_Report);

        // Records the sensor's percent (clamped to 0..100, NaN as 0), reports
        // the session's average over its sensors, and forgets the session
        // once that average is 100.
        void AddProgress(std::string const& i_rUuid, std::uint32_t i_Serial, double i_Percent);
        // Forgets the sensor's entry (its preview was answered, either way),
        // and the session's once no sensor is left; reports nothing.
        void RemoveSensor(std::string const& i_rUuid, std::uint32_t i_Serial);

    private:
        Report const m_Report;
        std::mutex m_Mutex;
        std::map<std::string, std::map<std::uint32_t, double>> m_Sessions;
    };
}
