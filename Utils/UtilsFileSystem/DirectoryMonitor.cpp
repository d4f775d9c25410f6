/*
 * Turns inotify events into posted notifications, at most one per monitor for each batch read.
 * SetPath puts an entry for the monitor into a process-wide table under its watch descriptor. A
 * detached thread blocks in read, gathers the changed descriptors of a batch, looks up their
 * entries and posts a task for each to its postal service, where the path-changed list is fired.
 * The tasks hold weak pointers, so a monitor gone by then is skipped. A monitor's mutex is taken
 * before the table's, and posting happens with neither held.
 */
#include "Utils/UtilsFileSystem/DirectoryMonitor.h"

#include "Core/DebugServices/Log.h"
#include "Core/DebugServices/ThreadName.h"
#include "Utils/UtilsFileSystem/FileErrors.h"
#include "Utils/UtilsFileSystem/FileSystemLog.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace UtilsFileSystem
{
namespace
{
// IN_ONLYDIR is a condition, not an event: adding a watch on a plain file then fails with ENOTDIR.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The process's one inotify descriptor and the thread that reads it. Made on first use and never destroyed
// (the thread blocks in read until the process ends). Thread-safe.
class VInotify
{
public:
    static VInotify& Instance()
    {
        // Left undeleted so that a monitor destroyed during static destruction can still call
        // Remove, and the detached thread keeps a live object.
        static VInotify* const s_pInstance = new VInotify();
        return *s_pInstance;
    }

    // Watches the directory for the monitor: the watch descriptor, or minus the error number.
    int Add(boost::filesystem::path const& i_rPath, VDirectoryMonitor::VImpl const* i_pIdentity,
            std::weak_ptr<VDirectoryMonitor::VImpl> i_pImpl, std::shared_ptr<ZEL::IPostalService> i_pPostalService)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        if (m_Fd < 0)
        {
            // Kept even when a later step fails; the next Add uses it again.
            m_Fd = ::inotify_init1(IN_CLOEXEC);
            if (m_Fd < 0)
            {
                return -errno;
            }
        }
        int const Wd = ::inotify_add_watch(m_Fd, i_rPath.c_str(), WatchMask);
        if (Wd < 0)
        {
            return -errno;
        }
        // The thread starts with the first watch, and again with the next Add after Run has ended
        // on a read error, which clears m_bReading.
        if (!m_bReading)
        {
            try
            {
                std::thread([this]() { Run(); }).detach();
            }
            catch (std::exception const& rException)
            {
                LOG_FORMAT(LogCategory(), Error, "Directory monitor thread not started: %1%", rException.what());
                ::inotify_rm_watch(m_Fd, Wd);
                return -EAGAIN;
            }
            m_bReading = true;
        }
        // The same directory watched twice gives the same descriptor: each monitor keeps an entry.
        m_Watches[Wd].push_back(VEntry{i_pIdentity, std::move(i_pImpl), std::move(i_pPostalService)});
        return Wd;
    }

    // Drops the monitor's entry; the watch goes with the last entry of its descriptor.
    void Remove(int i_Wd, VDirectoryMonitor::VImpl const* i_pIdentity)
    {
        std::lock_guard<std::mutex> const Lock(m_Mutex);
        auto const Found = m_Watches.find(i_Wd);
        if (Found == m_Watches.end())
        {
            return; // the kernel dropped it already (the directory went)
        }
        std::vector<VEntry>& rEntries = Found->second;
        rEntries.erase(std::remove_if(rEntries.begin(), rEntries.end(),
                                      [i_pIdentity](VEntry const& rEntry) { return rEntry.m_pIdentity == i_pIdentity; }),
                       rEntries.end());
        if (rEntries.empty())
        {
            m_Watches.erase(Found);
            ::inotify_rm_watch(m_Fd, i_Wd);
        }
    }

private:
    // One monitor's registration. The weak pointer does not keep the monitor alive; the postal
    // service is held, so posting works even when the monitor has gone meanwhile.
    struct VEntry
    {
        // Compared, never dereferenced: ~VImpl still has to find its entry when m_pImpl can no
        // longer be locked.
        VDirectoryMonitor::VImpl const* m_pIdentity;
        std::weak_ptr<VDirectoryMonitor::VImpl> m_pImpl;
        std::shared_ptr<ZEL::IPostalService> m_pPostalService;
    };

    VInotify() = default;

    void Run()
    {
        DebugServices::SetThreadName("DirMonitor");
        // Holds many events; a read fails when not even the next event fits.
        alignas(inotify_event) char Buffer[16 * 1024];
        for (;;)
        {
            // Read without the lock: m_Fd is set before this thread starts and does not change
            // afterwards.
            ssize_t const Count = ::read(m_Fd, Buffer, sizeof(Buffer));
            if (Count < 0 && errno == EINTR)
            {
                continue;
            }
            if (Count <= 0)
            {
                LOG_FORMAT(LogCategory(), Error, "Directory monitor stopped: %1%", std::strerror(errno));
                std::lock_guard<std::mutex> const Lock(m_Mutex);
                m_bReading = false;
                return;
            }
            Dispatch(Buffer, static_cast<std::size_t>(Count));
        }
    }

    // Posts one notification to each monitor with an event in the batch.
    void Dispatch(char const* i_pBuffer, std::size_t i_Count)
    {
        std::vector<int> Changed; // in the order of their first event
        std::set<int> Dropped;
        bool bOverflow = false;
        for (std::size_t Offset = 0; Offset + sizeof(inotify_event) <= i_Count;)
        {
            inotify_event Event;
            std::memcpy(&Event, i_pBuffer + Offset, sizeof(Event));
            // The name after the header has a variable, padded length: with a 16-byte header and
            // Event.len 16, the next event starts 32 bytes on.
            Offset += sizeof(inotify_event) + Event.len;
            bOverflow = bOverflow || (Event.mask & IN_Q_OVERFLOW) != 0;
            // The overflow event carries descriptor -1 and belongs to no watch.
            if (Event.wd >= 0)
            {
                // Searched in the vector, since a set would lose the order: events for 3, 1, 3
                // leave 3, 1.
                if (std::find(Changed.begin(), Changed.end(), Event.wd) == Changed.end())
                {
                    Changed.push_back(Event.wd);
                }
                // The last event of a watch, sent after inotify_rm_watch or when the kernel
                // removed the watch itself.
                if ((Event.mask & IN_IGNORED) != 0)
                {
                    Dropped.insert(Event.wd);
                }
            }
        }
        std::vector<VEntry> Targets;
        {
            std::lock_guard<std::mutex> const Lock(m_Mutex);
            // Events were lost and nothing tells whose, so every watched directory counts as
            // changed, in the table's order.
            if (bOverflow)
            {
                Changed.clear();
                for (auto const& rWatch : m_Watches)
                {
                    Changed.push_back(rWatch.first);
                }
            }
            // Posted in the order of the events, so that the notification of a later change never
            // arrives before that of an earlier one.
            for (int const Wd : Changed)
            {
                auto const Found = m_Watches.find(Wd);
                if (Found != m_Watches.end())
                {
                    Targets.insert(Targets.end(), Found->second.begin(), Found->second.end());
                }
            }
            // Erased only after the lookup, so that the monitors of a deleted directory still get
            // this notification. Their own descriptor stays set; a later Remove finds no entry and
            // returns.
            for (int const Wd : Dropped)
            {
                m_Watches.erase(Wd);
            }
        }
        // Works on copies with the lock released, so the postal services cannot hold up Add and
        // Remove.
        for (VEntry const& rTarget : Targets)
        {
            rTarget.m_pPostalService->Post(
                [pImpl = rTarget.m_pImpl]()
                {
                    if (std::shared_ptr<VDirectoryMonitor::VImpl> const pLive = pImpl.lock())
                    {
                        pLive->NotifyChanged();
                    }
                },
                "DirectoryMonitor");
        }
    }

    std::mutex m_Mutex;
    int m_Fd = -1;
    bool m_bReading = false;
    std::unordered_map<int, std::vector<VEntry>> m_Watches;
};
} // namespace

// The list is built from the member, not from the parameter, which is already moved from; this
// relies on m_pPostalService being declared first.
VDirectoryMonitor::VImpl::VImpl(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService)
    : m_pPostalService(std::move(i_pPostalService)), m_PathChangedCallback(m_pPostalService)
{
}

VDirectoryMonitor::VImpl::~VImpl()
{
    // Does nothing when the owner has shut down already: the descriptor is then -1.
    Shutdown();
}

ZEL::IResult VDirectoryMonitor::VImpl::SetPath(boost::filesystem::path const& i_rPath)
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    // The old watch goes first, so a failed Add leaves the monitor watching nothing.
    if (m_WatchDescriptor >= 0)
    {
        VInotify::Instance().Remove(m_WatchDescriptor, this);
        m_WatchDescriptor = -1;
    }
    int const Wd = VInotify::Instance().Add(i_rPath, this, Shared<VImpl>(), m_pPostalService);
    if (Wd < 0)
    {
        return Detail::FailureFromErrorNumber(-Wd);
    }
    m_WatchDescriptor = Wd;
    return ZEL::Result::Ok;
}

ZEL::IResult VDirectoryMonitor::VImpl::Shutdown()
{
    std::lock_guard<std::mutex> const Lock(m_Mutex);
    if (m_WatchDescriptor >= 0)
    {
        VInotify::Instance().Remove(m_WatchDescriptor, this);
        m_WatchDescriptor = -1;
    }
    return ZEL::Result::Ok;
}

VDirectoryMonitor::VDirectoryMonitor(std::shared_ptr<ZEL::IAsioPostalService> i_pPostalService)
    : m_pImpl(ZEL::MakeShared<VImpl>(std::move(i_pPostalService)))
{
}

VDirectoryMonitor& VDirectoryMonitor::operator=(VDirectoryMonitor&& i_rOther) noexcept
{
    // Without this test, assigning a monitor to itself would end its watch.
    if (this != &i_rOther)
    {
        Shutdown();
        m_pImpl = std::move(i_rOther.m_pImpl);
    }
    return *this;
}

VDirectoryMonitor::~VDirectoryMonitor()
{
    // Done explicitly, because a notification being delivered may still hold the implementation
    // and so put off its destructor.
    Shutdown();
    m_pImpl.reset();
}

ZEL::IResult VDirectoryMonitor::SetPath(boost::filesystem::path const& i_rPath)
{
    return m_pImpl != nullptr ? m_pImpl->SetPath(i_rPath) : ZEL::Result::NotAvailable;
}

ZEL::IResult VDirectoryMonitor::Shutdown()
{
    return m_pImpl != nullptr ? m_pImpl->Shutdown() : ZEL::Result::NotAvailable;
}
} // namespace UtilsFileSystem
