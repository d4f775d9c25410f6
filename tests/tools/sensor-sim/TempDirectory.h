// A private directory under /tmp for one test, removed with its contents at the end. Short, so that socket paths in
// it stay far below the 107-byte limit.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace SensorSimTest
{
class VTempDirectory
{
public:
    VTempDirectory()
    {
        char pattern[] = "/tmp/ssimXXXXXX";
        if (mkdtemp(pattern) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed");
        }
        m_Path = pattern;
    }
    ~VTempDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    VTempDirectory(VTempDirectory const&) = delete;
    VTempDirectory& operator=(VTempDirectory const&) = delete;

    std::string const& Path() const { return m_Path; }
    std::string operator/(std::string const& i_rName) const { return m_Path + "/" + i_rName; }

private:
    std::string m_Path;
};
} // namespace SensorSimTest
