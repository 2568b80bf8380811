/*
 * Lets shutdown workers stop and poll host monitors from their own threads. StopMonitor queues the
 * stop to the window's thread through Post, and MonitorStopped reads the host under both this
 * object's mutex and the session's lock. Once Detach clears both pointers, every poll answers
 * stopped and nothing more is queued.
 */
#include "gui/app/ShutdownMonitors.h"

#include <QMetaObject>
#include <QObject>

#include "hosts/Session.h"

namespace qv::gui
{
CSessionShutdownMonitors::CSessionShutdownMonitors(CSession& session, QObject* pWindow)
    : m_pSession(&session), m_pWindow(pWindow)
{
}

void CSessionShutdownMonitors::StopMonitor(uint64_t nId)
{
    CSession* pSession = nullptr;
    {
        std::lock_guard lock(m_mutex);
        pSession = m_pSession;
    }
    if (pSession)
        Post(
            [pSession, nId]
            {
                // The host is looked up again by id on the window's thread, because it may have
                // been removed after the stop was queued.
                if (CHost* pHost = pSession->FindHostById(nId))
                    pHost->StopMonitoring();
            });
}

bool CSessionShutdownMonitors::MonitorStopped(uint64_t nId)
{
    std::lock_guard lock(m_mutex);
    if (!m_pSession)
        return true;
    std::lock_guard lockSession(m_pSession->m_cs);
    const CHost* pHost = m_pSession->FindHostById(nId);
    return !pHost || !pHost->MonitorRunning();
}

void CSessionShutdownMonitors::Post(std::function<void()> fn)
{
    // Under the lock: Detach cannot slip in between, and a call queued to the window before it
    // went is dropped with it.
    std::lock_guard lock(m_mutex);
    if (m_pWindow)
        QMetaObject::invokeMethod(m_pWindow, std::move(fn), Qt::QueuedConnection);
}

void CSessionShutdownMonitors::Detach()
{
    std::lock_guard lock(m_mutex);
    m_pSession = nullptr;
    m_pWindow = nullptr;
}
} // namespace qv::gui
