// A fresh directory under /tmp for one test, removed with everything in it when the test ends.
#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdlib>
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
} // namespace UtilsFileSystemTest
