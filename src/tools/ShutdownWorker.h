// Shutting down or restarting a list of hosts one after the other, as the shutdown dialog and the
// console command run it: monitors stopped first, then per host the wait for its monitor, the
// session with the host's own credentials or the user's keys, the rights check and shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/UserInterface.h"
#include "common/WaitProgress.h"
#include "platform/shutdown/RemoteShutdown.h"

namespace qv::tools
{
inline constexpr const char* kMsgPreparingAction = "Preparing for action...";
inline constexpr const char* kMsgRestarting = "Restarting %s...";
inline constexpr const char* kMsgShuttingDown = "Shutting down %s...";
inline constexpr const char* kMsgLogonFailed = "LogonUser() failed for %s (%s).";
inline constexpr const char* kMsgLsaOpenFailed = "Failed to open LSA object (error: %d).";
inline constexpr const char* kMsgGrantFailed =
    "Failed to grant privilege %s for current user (error: %d).";
inline constexpr const char* kRemoteShutdownRight = "SE_REMOTE_SHUTDOWN_NAME";
inline constexpr const char* kMsgShutdownFailed = "Shutdown failed for %s (%s).";
inline constexpr const char* kMsgShutdownNotConfirmed =
    "Shutdown not confirmed for %s (%s): the connection ended before the host reported a result.";
inline constexpr const char* kMsgMonitorNotStopped =
    "The monitor of %s (%s) did not stop in time; the host was skipped.";

// What the worker needs of one host, copied before it starts: nothing points into the session.
struct CShutdownHost
{
    uint64_t nMonitorId = 0; // the host's monitor (CPDH::GetId); 0: none
    std::string strName;
    std::string strAddress;
    std::string strDisplay; // the host's display text, for the wait message
    bool bLogin = false;    // log on with strUser and strPassword; else the user's agent or keys
    std::string strUser;    // empty: from ~/.ssh/config, else the current user
    std::string strPassword;
};

// The hosts' monitors, reached by identity; a monitor no longer there counts as stopped.
class IShutdownMonitors
{
public:
    virtual ~IShutdownMonitors() = default;
    virtual void StopMonitor(uint64_t nId) = 0;
    virtual bool MonitorStopped(uint64_t nId) = 0;
};

struct CShutdownJob
{
    std::vector<CShutdownHost> arrHosts;
    shutdown::CShutdownOptions options;
    int nTimeoutMs = 10000; // the transport's: each connect and answer, and the monitor's stop
    int nPort = 0;          // 0: ~/.ssh/config, else 22
    std::string strSshDir;  // empty: $HOME/.ssh
};

// How one host ended.
enum ShutdownOutcome : int
{
    SO_NOT_REACHED = 0, // cancelled before its turn
    SO_DONE = 1,
    SO_NOT_CONFIRMED = 2,
    SO_FAILED = 3,
    SO_CANCELLED = 4, // cancelled during its turn, before shutdown was sent
};

struct CShutdownHostResult
{
    ShutdownOutcome nOutcome = SO_NOT_REACHED;
    std::string strBoxText; // what the user was shown for it, if anything
};

class CShutdownWorker
{
public:
    // pMonitors may be null (no monitors: the console). Boxes go to ui, and the wait message and
    // the end (m_bBusy1 cleared) to progress, whose cancel flag is read between steps.
    CShutdownWorker(CShutdownJob job, IShutdownMonitors* pMonitors, CWaitProgress& progress,
                    IUserInterface& ui);
    ~CShutdownWorker();
    CShutdownWorker(const CShutdownWorker&) = delete;
    CShutdownWorker& operator=(const CShutdownWorker&) = delete;

    // The whole run, on the calling thread; clears progress.m_bBusy1 when it ends.
    void Run();
    // One entry per host of the job, in its order; read after Run.
    const std::vector<CShutdownHostResult>& Results() const { return m_arrResults; }

private:
    bool Cancelled() const { return m_progress.m_bCancelled != 0; }
    void Show(size_t nHost, const std::string& strText, const shutdown::CPlatformError& error);
    // false: the run ends here (cancelled).
    bool RunHost(size_t nHost);

    CShutdownJob m_job;
    IShutdownMonitors* m_pMonitors;
    CWaitProgress& m_progress;
    IUserInterface& m_ui;
    std::vector<CShutdownHostResult> m_arrResults;
};
} // namespace qv::tools
