#include "src/ImuUsbDownloader/PreviewProgressAggregator.h"

#include <algorithm>
#include <utility>

namespace IMU
{
    PreviewProgressAggregator::PreviewProgressAggregator(Report i_Report) : m_Report(std::move(i_Report))
    {
    }

    void PreviewProgressAggregator::AddProgress(std::string const& i_rUuid, std::uint32_t i_Serial, double i_Percent)
    {
        double const Percent = i_Percent > 0.0 ? std::min(i_Percent, 100.0) : 0.0; // NaN fails the test
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        std::map<std::uint32_t, double>& rSensors = m_Sessions[i_rUuid];
        rSensors[i_Serial] = Percent;
        double Sum = 0.0;
        for (auto const& rEntry : rSensors)
        {
            Sum += rEntry.second;
        }
        double const Average = Sum / static_cast<double>(rSensors.size());
        m_Report(i_rUuid, static_cast<std::uint32_t>(Average));
        if (Average == 100.0)
        {
            m_Sessions.erase(i_rUuid);
        }
    }

    void PreviewProgressAggregator::RemoveSensor(std::string const& i_rUuid, std::uint32_t i_Serial)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        auto const Found = m_Sessions.find(i_rUuid);
        if (Found == m_Sessions.end())
        {
            return;
        }
        Found->second.erase(i_Serial);
        if (Found->second.empty())
        {
            m_Sessions.erase(Found);
        }
    }
}
