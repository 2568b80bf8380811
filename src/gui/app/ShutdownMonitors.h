#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "tools/ShutdownWorker.h"

class QObject;

namespace qv
{
class CSession;

namespace gui
{
// The session's monitors as shutdown workers reach them from their threads. The stop runs on
// the window's thread: it walks the host's trigger list and races a restart of the monitor,
// both of which only that thread changes. Whether a monitor stopped is read under the session's
// lock, which keeps the host from going meanwhile. Workers may outlive the window: after Detach
// every monitor counts as stopped and nothing more reaches the window.
class CSessionShutdownMonitors : public tools::IShutdownMonitors
{
public:
    // pWindow: the object whose thread the stops and Post run on; it outlives the session.
    CSessionShutdownMonitors(CSession& session, QObject* pWindow);
    void StopMonitor(uint64_t nId) override;
    bool MonitorStopped(uint64_t nId) override;
    // Queues fn for the window's thread; dropped once detached (or the window gone).
    void Post(std::function<void()> fn);
    void Detach();

private:
    std::mutex m_mutex;
    CSession* m_pSession;
    QObject* m_pWindow;
};
} // namespace gui
} // namespace qv
