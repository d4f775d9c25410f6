/*
 * Merges the progress of a session's previews into one percentage. AddSensor raises the count of
 * previews asked; AddProgress and SensorAnswered update a sensor's entry and then have
 * ReportLocked compute and report the average, all under the one mutex. Events for a session or
 * sensor that AddSensor has not entered are dropped.
 */
#include "src/ImuUsbDownloader/PreviewProgressAggregator.h"

#include <algorithm>
#include <utility>

namespace IMU
{
    PreviewProgressAggregator::PreviewProgressAggregator(Report i_Report) : m_Report(std::move(i_Report))
    {
    }

    void PreviewProgressAggregator::AddSensor(std::string const& i_rUuid, std::uint32_t i_Serial)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        ++m_Sessions[i_rUuid].m_Sensors[i_Serial].m_Asked;
    }

    void PreviewProgressAggregator::AddProgress(std::string const& i_rUuid, std::uint32_t i_Serial, double i_Percent)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        auto const Found = m_Sessions.find(i_rUuid);
        if (Found == m_Sessions.end() || Found->second.m_Sensors.count(i_Serial) == 0)
        {
            return;
        }
        Found->second.m_Sensors[i_Serial].m_Percent = i_Percent > 0.0 ? std::min(i_Percent, 100.0) : 0.0; // NaN: 0
        ReportLocked(Found);
    }

    void PreviewProgressAggregator::SensorAnswered(std::string const& i_rUuid, std::uint32_t i_Serial)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        auto const Found = m_Sessions.find(i_rUuid);
        if (Found == m_Sessions.end())
        {
            return;
        }
        auto const Asked = Found->second.m_Sensors.find(i_Serial);
        // Surplus answers stop here, so m_Answered never exceeds m_Asked.
        if (Asked == Found->second.m_Sensors.end() || Asked->second.m_Answered == Asked->second.m_Asked)
        {
            return;
        }
        ++Asked->second.m_Answered;
        Asked->second.m_Percent = 0.0; // the sensor's next preview of the session, if any, starts from nothing
        ReportLocked(Found);
    }

    void PreviewProgressAggregator::ReportLocked(std::map<std::string, Session>::iterator i_Session)
    {
        Session& rSession = i_Session->second;
        double Sum = 0.0;
        std::uint32_t Asked = 0;
        bool bAllAnswered = true;
        for (auto const& rEntry : rSession.m_Sensors)
        {
            Sensor const& rSensor = rEntry.second;
            Asked += rSensor.m_Asked;
            Sum += 100.0 * rSensor.m_Answered;
            if (rSensor.m_Answered < rSensor.m_Asked)
            {
                bAllAnswered = false;
                Sum += rSensor.m_Percent; // the running one; those still waiting count 0
            }
        }
        // Asked is at least 1, since AddSensor raises the count of each entry it makes. Two
        // sensors asked once, one at 50 and one silent, give 50 / 2 = 25; a running preview at 100
        // percent still shows at most 99 until it is answered.
        std::uint32_t const Average = bAllAnswered ? 100u : std::min(99u, static_cast<std::uint32_t>(Sum / Asked));
        // A preview asked later can lower the average, say from 50 to 33; the maximum then keeps
        // 50.
        rSession.m_Reported = std::max(rSession.m_Reported, Average);
        m_Report(i_Session->first, rSession.m_Reported);
        if (bAllAnswered)
        {
            // Erased last, because the report takes its uuid from the map key.
            m_Sessions.erase(i_Session);
        }
    }
}
