// A mapping layer for tests that really maps: each view is a private read-only mmap of the file. The file's
// length is asked of the file system at every call, so a file that grows while open shows new bytes.
// Knobs refuse opens or views longer than a limit; counters tell how many views were made and are still
// mapped. VTestMappingLayerScope installs it for its lifetime. Test thread only.
#pragma once

#include "Utils/UtilsFileSystem/VMemoryMappedFileImpl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>

namespace UtilsFileSystemTest
{
struct VTestMappingState
{
    bool m_bRefuseOpen = false;
    std::uint64_t m_MaximumViewLength = std::numeric_limits<std::uint64_t>::max();
    int m_ViewsMade = 0;   // views handed out
    int m_ViewsClosed = 0; // views unmapped through CloseView
    int m_LiveLayers = 0;  // layer objects alive
};

inline VTestMappingState& TestMappingState()
{
    static VTestMappingState s_State;
    return s_State;
}

class VTestMappingLayer final : public UtilsFileSystem::VMemoryMappedFileImpl
{
public:
    VTestMappingLayer() { ++TestMappingState().m_LiveLayers; }
    ~VTestMappingLayer() override
    {
        for (auto const& [pView, Length] : m_Views)
        {
            ::munmap(const_cast<std::byte*>(pView), Length);
        }
        if (m_Descriptor >= 0)
        {
            ::close(m_Descriptor);
        }
        --TestMappingState().m_LiveLayers;
    }

    bool Open(boost::filesystem::path const& i_rPath, bool /*i_bReadOnly*/) override
    {
        if (TestMappingState().m_bRefuseOpen)
        {
            return false;
        }
        m_Descriptor = ::open(i_rPath.c_str(), O_RDONLY);
        return m_Descriptor >= 0;
    }
    std::uint64_t FileLength() const override
    {
        struct stat Info = {};
        return m_Descriptor >= 0 && ::fstat(m_Descriptor, &Info) == 0 ? static_cast<std::uint64_t>(Info.st_size) : 0;
    }
    std::byte const* MakeView(std::uint64_t i_Offset, std::uint64_t i_Length, bool /*i_bReadOnly*/) override
    {
        if (i_Length == 0 || i_Length > TestMappingState().m_MaximumViewLength)
        {
            return nullptr;
        }
        void* const pView =
            ::mmap(nullptr, i_Length, PROT_READ, MAP_PRIVATE, m_Descriptor, static_cast<off_t>(i_Offset));
        if (pView == MAP_FAILED)
        {
            return nullptr;
        }
        ++TestMappingState().m_ViewsMade;
        m_Views[static_cast<std::byte const*>(pView)] = i_Length;
        return static_cast<std::byte const*>(pView);
    }
    void CloseView(std::byte const* i_pView) override
    {
        auto const Found = m_Views.find(i_pView);
        if (Found != m_Views.end())
        {
            ::munmap(const_cast<std::byte*>(Found->first), Found->second);
            m_Views.erase(Found);
            ++TestMappingState().m_ViewsClosed;
        }
    }

private:
    int m_Descriptor = -1;
    std::map<std::byte const*, std::uint64_t> m_Views;
};

class VTestMappingLayerScope
{
public:
    VTestMappingLayerScope()
        : m_Previous(UtilsFileSystem::SetMemoryMappedFileImplFactory(
              []() -> std::unique_ptr<UtilsFileSystem::VMemoryMappedFileImpl> {
                  return std::make_unique<VTestMappingLayer>();
              }))
    {
        TestMappingState() = VTestMappingState();
    }
    ~VTestMappingLayerScope() { UtilsFileSystem::SetMemoryMappedFileImplFactory(m_Previous); }
    VTestMappingLayerScope(VTestMappingLayerScope const&) = delete;
    VTestMappingLayerScope& operator=(VTestMappingLayerScope const&) = delete;

private:
    UtilsFileSystem::TMemoryMappedFileImplFactory m_Previous;
};
} // namespace UtilsFileSystemTest
