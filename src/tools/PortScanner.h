#pragma once

#include "common/MessageTarget.h"
#include "common/Messages.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qv::tools
{
// Full TCP connect scan of one host from a bounded pool of short-lived probe threads: one new probe
// every 100 ms, at most 20 at once. Created with new; after Start the owner gives it up with Stop,
// which destroys it at once when idle or leaves that to the master thread.
class CPortScanner
{
public:
    static constexpr int kMaxProbes = 20;
    static constexpr int kPaceMs = 100;
    // A host that drops packets answers nothing; three seconds lets a LAN peer answer even after
    // one lost SYN (retransmitted after one second) while a 1024-port scan of a silent host
    // still ends in the time the pace needs anyway.
    static constexpr int kDefaultConnectTimeoutMs = 3000;

    explicit CPortScanner(int nConnectTimeoutMs = kDefaultConnectTimeoutMs);
    CPortScanner(const CPortScanner&) = delete;
    CPortScanner& operator=(const CPortScanner&) = delete;

    // Starts the master thread at the given ThreadPriority. Returns 0, or -1 while a scan runs,
    // -2 when the thread could not start.
    int Start(const std::string& strAddress, const std::vector<uint32_t>& arrPorts,
              IMessageTarget* pWindow, int nThreadPriority);
    // Ends the scanner's life; the caller must not use the pointer afterwards.
    void Stop();
    bool IsRunning() const;
    // Scanners not yet destroyed, for tests and shutdown checks.
    static int LiveCount() { return s_nLive.load(); }

    // 0 when a connection to address:port was made and closed, -1 no socket, -2 connect failed
    // or timed out, -3 close failed.
    int Probe(uint32_t nPort) const;

private:
    ~CPortScanner();
    void Master(int nThreadPriority);
    void ProbeNext();
    void PostProgress(int64_t nCode, int64_t nValue);

    std::string m_strAddress;
    std::vector<uint32_t> m_arrPorts;
    std::atomic<int32_t> m_nNext{0};
    std::atomic<int32_t> m_nActive{0};
    IMessageTarget* m_pWindow = nullptr;
    std::atomic<bool> m_bStop{false};
    bool m_bRunning = false; // guarded by m_mutex: decides who destroys the scanner
    int m_nConnectTimeoutMs;
    mutable std::mutex m_mutex;
    static std::atomic<int> s_nLive;
};
} // namespace qv::tools
