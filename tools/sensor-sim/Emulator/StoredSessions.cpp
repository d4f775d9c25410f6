/*
 * Supplies the session list of a fresh sensor, and saves and loads such a list as a text file.
 * Tags are written in hex, so one with spaces or line breaks stays a single word on its line, and
 * reading reverses this.
 */
#include "tools/sensor-sim/Emulator/StoredSessions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace SensorSim
{
namespace
{
constexpr char const* STATE_HEADER = "sensor-sim-state 1";

std::string ToHex(std::string const& i_rText)
{
    // An empty word would vanish between the separators and make the line unreadable, so a dash
    // stands in for it.
    if (i_rText.empty())
    {
        return "-";
    }
    static char const DIGITS[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: a byte from 0x80 up could be negative as plain char and index
    // before the digit table. "A b" becomes 412062.
    for (unsigned char const C : i_rText)
    {
        hex += DIGITS[C >> 4];
        hex += DIGITS[C & 15];
    }
    return hex;
}

bool FromHex(std::string const& i_rHex, std::string& o_rText)
{
    o_rText.clear();
    if (i_rHex == "-")
    {
        return true;
    }
    if (i_rHex.size() % 2 != 0)
    {
        return false;
    }
    // Accepts the lower-case digits that ToHex writes; anything else, upper case included, gives
    // -1 and rejects the word.
    auto const Digit = [](char i_C) {
        return i_C >= '0' && i_C <= '9' ? i_C - '0' : i_C >= 'a' && i_C <= 'f' ? i_C - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < i_rHex.size(); i += 2)
    {
        int const High = Digit(i_rHex[i]);
        int const Low = Digit(i_rHex[i + 1]);
        if (High < 0 || Low < 0)
        {
            return false;
        }
        o_rText += static_cast<char>(High * 16 + Low);
    }
    return true;
}
} // namespace

std::vector<IStoredSession> DefaultSessions(std::uint32_t i_Count, std::string const& i_rTag)
{
    std::vector<IStoredSession> sessions;
    for (std::uint32_t index = 0; index < i_Count; ++index)
    {
        sessions.push_back({index, i_rTag.empty() ? "Session " + std::to_string(index + 1) : i_rTag});
    }
    return sessions;
}

std::optional<std::vector<IStoredSession>> ReadStateFile(std::string const& i_rPath, std::string& o_rError)
{
    std::ifstream file(i_rPath);
    if (!file)
    {
        // A missing file leaves o_rError untouched, so a caller that passes in an empty string can
        // tell a fresh sensor from a failed read.
        if (errno != ENOENT)
        {
            o_rError = "cannot read " + i_rPath + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    std::string line;
    if (!std::getline(file, line) || line != STATE_HEADER)
    {
        o_rError = i_rPath + " is not a sensor-sim state file";
        return std::nullopt;
    }
    std::vector<IStoredSession> sessions;
    while (std::getline(file, line))
    {
        std::istringstream fields(line);
        std::string word;
        std::string hex;
        IStoredSession session;
        // The fields are extracted before they are checked. A blank line fails here too, and one
        // bad line rejects the whole file.
        if (!(fields >> word >> session.m_Index >> hex) || word != "session" || !FromHex(hex, session.m_Tag))
        {
            o_rError = i_rPath + ": bad line \"" + line + "\"";
            return std::nullopt;
        }
        sessions.push_back(session);
    }
    return sessions;
}

bool WriteStateFile(std::string const& i_rPath, std::vector<IStoredSession> const& i_rSessions,
                    std::string& o_rError)
{
    std::string const Temporary = i_rPath + ".tmp";
    {
        // The inner block closes the stream before the rename.
        std::ofstream file(Temporary, std::ios::trunc);
        file << STATE_HEADER << '\n';
        for (IStoredSession const& rSession : i_rSessions)
        {
            file << "session " << rSession.m_Index << ' ' << ToHex(rSession.m_Tag) << '\n';
        }
        // Pushes out buffered text so that a write error shows in the test below, while the old
        // state file is still in place.
        file.flush();
        if (!file)
        {
            o_rError = "cannot write " + Temporary;
            return false;
        }
    }
    // On POSIX systems the rename replaces an existing file in one step, so a reader finds the old
    // list or the new one, not a part.
    if (std::rename(Temporary.c_str(), i_rPath.c_str()) != 0)
    {
        o_rError = "cannot rename " + Temporary + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
} // namespace SensorSim
