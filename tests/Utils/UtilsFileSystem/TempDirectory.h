// A fresh directory under /tmp for one test, removed with everything in it when the test ends, and the
// whole-file text helpers the file tests share.
#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace UtilsFileSystemTest
{
class VTempDirectory
{
public:
    VTempDirectory()
    {
        std::string Template = "/tmp/quennet-streams-XXXXXX";
        char const* pMade = ::mkdtemp(Template.data());
        m_Path = pMade != nullptr ? boost::filesystem::path(pMade) : boost::filesystem::path();
    }
    ~VTempDirectory()
    {
        boost::system::error_code Ignored;
        boost::filesystem::remove_all(m_Path, Ignored);
    }
    VTempDirectory(VTempDirectory const&) = delete;
    VTempDirectory& operator=(VTempDirectory const&) = delete;

    bool IsValid() const { return !m_Path.empty(); }
    boost::filesystem::path const& Path() const { return m_Path; }
    boost::filesystem::path operator/(char const* i_pName) const { return m_Path / i_pName; }

private:
    boost::filesystem::path m_Path;
};

// Writes the text as the whole file (binary).
inline void WriteText(boost::filesystem::path const& i_rPath, std::string const& i_rText)
{
    std::ofstream(i_rPath.string(), std::ios::binary) << i_rText;
}

// The whole file as text (empty when it cannot be read).
inline std::string ReadText(boost::filesystem::path const& i_rPath)
{
    std::ifstream Stream(i_rPath.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}
} // namespace UtilsFileSystemTest
