// Helpers of the directory-watching tests: a counter of notifications that a test can wait on, and
// file-system changes to make in a watched directory.
#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UtilsFileSystemTest
{
// Counts the notifications it receives, from any thread. Its callbacks share its count, so one still running on a
// watcher's thread when the counter goes out of scope touches nothing destroyed.
class VNotificationCounter
{
public:
    void Hit() { m_pState->Hit(); }
    std::function<void()> Callback()
    {
        return [pState = m_pState]() { pState->Hit(); };
    }
    int Count() const
    {
        std::lock_guard<std::mutex> const Lock(m_pState->m_Mutex);
        return m_pState->m_Count;
    }
    // Waits until at least i_Count notifications came (at most ten seconds, a bound for a loaded machine).
    bool WaitFor(int i_Count) const
    {
        std::unique_lock<std::mutex> Lock(m_pState->m_Mutex);
        return m_pState->m_Changed.wait_for(Lock, std::chrono::seconds(10),
                                            [&]() { return m_pState->m_Count >= i_Count; });
    }

private:
    struct VState
    {
        void Hit()
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            ++m_Count;
            m_Changed.notify_all();
        }
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        int m_Count = 0;
    };
    std::shared_ptr<VState> m_pState = std::make_shared<VState>();
};

// One change of each kind a watched directory reports, made in the directory.
struct VChange
{
    char const* m_pName;
    std::function<void(boost::filesystem::path const&)> m_Make;
};

inline std::vector<VChange> FileChanges()
{
    namespace fs = boost::filesystem;
    return {
        {"create", [](fs::path const& i_rDir) { std::ofstream((i_rDir / "f.txt").string()); }},
        {"write", [](fs::path const& i_rDir) { std::ofstream((i_rDir / "f.txt").string(), std::ios::app) << "x"; }},
        {"attributes", [](fs::path const& i_rDir) { fs::permissions(i_rDir / "f.txt", fs::owner_read); }},
        {"move", [](fs::path const& i_rDir) { fs::rename(i_rDir / "f.txt", i_rDir / "g.txt"); }},
        {"remove", [](fs::path const& i_rDir) { fs::remove(i_rDir / "g.txt"); }},
        {"subdirectory", [](fs::path const& i_rDir) { fs::create_directory(i_rDir / "sub"); }},
    };
}
} // namespace UtilsFileSystemTest
