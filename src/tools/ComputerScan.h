#pragma once

#include "platform/netenum/ServerEnum.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::tools
{
inline constexpr const char* kFindingComputersText = "Finding computers on the network...";
inline constexpr const char* kSearchingText = "Searching...";
inline constexpr const char* kDomainBeingSearchedText =
    "This domain/workgroup is currently being searched and cannot be added.";
inline constexpr const char* kAlreadyInHostListText = "This host is already in the host list.";
inline constexpr uint32_t kDomainRowBase = 0xFFFF;

struct CComputerEntry
{
    uint32_t nPlatformId = 0;
    uint32_t nVersionMajor = 0; // masked with 0x0F
    uint32_t nVersionMinor = 0;
    uint32_t nType = 0;
    std::string strName;
    std::string strComment;
    std::string strWindows; // the description built from version and type
};

// The description of a computer from its version and server type bits.
std::string DescribeComputer(uint32_t nVersionMajor, uint32_t nVersionMinor, uint32_t nType);
CComputerEntry MakeComputerEntry(const platform::SERVER_INFO_101& info);

// One domain or workgroup being scanned by a worker thread of its own. The worker replaces the
// computer list every pass; a record stopped while its worker runs is destroyed by that worker.
class CDomainScan
{
public:
    // nWorkers counts running workers, so that their owner can wait for them before the
    // enumerator they call goes away.
    CDomainScan(std::string strName, platform::IServerEnumerator& enumerator, int nPassWaitMs,
                std::atomic<int>& nWorkers);
    CDomainScan(const CDomainScan&) = delete;
    CDomainScan& operator=(const CDomainScan&) = delete;

    const std::string& Name() const { return m_strName; }
    std::vector<CComputerEntry> Computers() const;
    bool IsRunning() const;
    // Starts the worker at the given ThreadPriority; false when no thread could start.
    bool Start(int nThreadPriority);
    // Destroys the record now when its worker has ended, else leaves that to the worker; the
    // caller must not use the pointer afterwards.
    void Stop();

private:
    ~CDomainScan() = default;
    void Worker(int nThreadPriority);
    int ComputerPass();

    mutable std::recursive_mutex m_cs;
    std::string m_strName;
    std::vector<CComputerEntry> m_arrComputers;
    platform::IServerEnumerator& m_enumerator;
    int m_nPassWaitMs;
    std::atomic<int>& m_nWorkers;
    bool m_bRunning = false; // guarded by m_csLife, decides who destroys the record
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_csLife;
    friend class CComputerScan;
};

// What the "Find Computers" window lists for one domain.
struct CDomainSnapshot
{
    std::string strName;
    std::vector<CComputerEntry> arrComputers;
};

// The process-wide background scan of the network's domains and their computers.
class CComputerScan
{
public:
    // nPassWaitMs is the pause between passes (5 s), cut in 250 ms steps that test stop. The
    // enumerator must outlive the scan; the destructor waits for every worker to end.
    explicit CComputerScan(platform::IServerEnumerator& enumerator, int nThreadPriority = 0,
                           int nPassWaitMs = 5000);
    ~CComputerScan();
    CComputerScan(const CComputerScan&) = delete;
    CComputerScan& operator=(const CComputerScan&) = delete;

    void Start();
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }
    std::vector<CDomainSnapshot> Snapshot() const;

private:
    void ScanThread();
    int DomainPass();
    bool Wait(int nMs) const; // false as soon as stop is set

    mutable std::recursive_mutex m_cs;
    std::vector<CDomainScan*> m_arrDomains;
    platform::IServerEnumerator& m_enumerator;
    int m_nThreadPriority;
    int m_nPassWaitMs;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nWorkers{0};
    std::thread m_thread;
    std::mutex m_csThread;
};

// One row of the "Find Computers" list.
struct CComputerRow
{
    std::string strComputer;
    std::string strDomain;
    std::string strWindows;
    std::string strComment;
    uint32_t nItemData = 0; // computer position, or kDomainRowBase + domain position
    int nImage = 0;         // 0 domain row, 1 computer, 2 computer already in the host list
};
std::vector<CComputerRow> BuildComputerRows(const std::vector<CDomainSnapshot>& arrDomains,
                                            const std::function<bool(const std::string&)>& isHost);
// "Add To Host List...": 0 when the row may be added, else -1 with the message to show.
int CheckAddToHostList(const CComputerRow& row, std::string& strMessage);
} // namespace qv::tools
