// The sessions stored on the emulated sensor (their indices and tags) and the state file that keeps them across
// restarts. Single-threaded: the emulator's loop only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SensorSim
{
struct IStoredSession
{
    std::uint32_t m_Index = 0; // the session's place in the sensor's recording history; fixes its id and content
    std::string m_Tag;
};

// The default sessions of a fresh sensor: indices 0..count-1, each tagged i_rTag, or "Session <index + 1>" when
// i_rTag is empty.
std::vector<IStoredSession> DefaultSessions(std::uint32_t i_Count, std::string const& i_rTag);

// The state file: the line "sensor-sim-state 1", then one line "session <index> <tag in hex>" per stored session (an
// empty tag as "-"). Reads none when the file does not exist; fills o_rError and returns none when it exists but
// cannot be read.
std::optional<std::vector<IStoredSession>> ReadStateFile(std::string const& i_rPath, std::string& o_rError);

// Writes the file through a temporary file and a rename; false with o_rError when that fails.
bool WriteStateFile(std::string const& i_rPath, std::vector<IStoredSession> const& i_rSessions,
                    std::string& o_rError);
} // namespace SensorSim
