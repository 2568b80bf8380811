#include "tools/ComputerScan.h"

#include "common/ThreadPriority.h"

#include <chrono>

namespace qv::tools
{
using namespace platform;

namespace
{
constexpr int kWaitStepMs = 250;

const char* SystemName(uint32_t nMajor, uint32_t nMinor)
{
    if (nMajor == 4)
        return "Windows NT";
    if (nMajor == 5 && nMinor == 0)
        return "Windows 2000";
    if (nMajor == 5 && nMinor == 1)
        return "Windows XP";
    if (nMajor == 5 && nMinor == 2)
        return "Windows 2003";
    if (nMajor == 6 && nMinor == 0)
        return "Windows Vista";
    return "Unknown";
}

bool WaitSteps(int nMs, const std::atomic<bool>& bStop)
{
    for (int nWaited = 0; nWaited < nMs; nWaited += kWaitStepMs)
    {
        if (bStop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    return !bStop;
}
} // namespace

std::string DescribeComputer(uint32_t nMajor, uint32_t nMinor, uint32_t nType)
{
    std::string strRole;
    if (nType & SV_TYPE_DOMAIN_CTRL)
        strRole = "[PDC]";
    else if (nType & SV_TYPE_DOMAIN_BAKCTRL)
        strRole = "[BDC]";
    if (nType & SV_TYPE_SERVER_UNIX)
        return strRole.empty() ? "UNIX Server" : "UNIX Server " + strRole;
    if (nMajor == 0 && nMinor == 0)
        return "Unknown";
    if (nType & SV_TYPE_NT)
    {
        std::string strText = SystemName(nMajor, nMinor);
        strText += (nType & SV_TYPE_SERVER_NT) ? " Server" : " Workstation";
        if (!strRole.empty())
            strText += " " + strRole;
        return strText;
    }
    return "Windows 95/98/Me";
}

CComputerEntry MakeComputerEntry(const SERVER_INFO_101& info)
{
    CComputerEntry entry;
    entry.nPlatformId = info.nPlatformId;
    entry.nVersionMajor = info.nVersionMajor & 0x0F;
    entry.nVersionMinor = info.nVersionMinor;
    entry.nType = info.nType;
    entry.strName = info.strName;
    entry.strComment = info.strComment;
    entry.strWindows = DescribeComputer(entry.nVersionMajor, entry.nVersionMinor, entry.nType);
    return entry;
}

CDomainScan::CDomainScan(std::string strName, IServerEnumerator& enumerator, int nPassWaitMs,
                         std::atomic<int>& nWorkers)
    : m_strName(std::move(strName)), m_enumerator(enumerator), m_nPassWaitMs(nPassWaitMs),
      m_nWorkers(nWorkers)
{
}

std::vector<CComputerEntry> CDomainScan::Computers() const
{
    std::lock_guard lock(m_cs);
    return m_arrComputers;
}

bool CDomainScan::IsRunning() const
{
    std::lock_guard lock(m_csLife);
    return m_bRunning;
}

bool CDomainScan::Start(int nThreadPriority)
{
    std::lock_guard lock(m_csLife);
    m_bRunning = true;
    ++m_nWorkers;
    try
    {
        std::thread(&CDomainScan::Worker, this, nThreadPriority).detach();
    }
    catch (const std::system_error&)
    {
        m_bRunning = false;
        --m_nWorkers;
        return false;
    }
    return true;
}

void CDomainScan::Stop()
{
    bool bDestroyNow = false;
    {
        std::lock_guard lock(m_csLife);
        m_bStop = true;
        bDestroyNow = !m_bRunning;
    }
    if (bDestroyNow)
        delete this;
}

void CDomainScan::Worker(int nThreadPriority)
{
    SetCurrentThreadPriority(nThreadPriority);
    while (ComputerPass() == 0)
    {
    }
    std::atomic<int>& nWorkers = m_nWorkers;
    bool bDestroy = false;
    {
        std::lock_guard lock(m_csLife);
        bDestroy = m_bStop;
        m_bRunning = false;
    }
    if (bDestroy)
        delete this;
    --nWorkers;
}

int CDomainScan::ComputerPass()
{
    std::vector<SERVER_INFO_101> arrServers;
    uint32_t nResult = m_enumerator.NetServerEnum(SV_TYPE_ALL, m_strName, arrServers);
    if (m_bStop)
        return -1;
    if (nResult != NERR_Success && nResult != ERROR_MORE_DATA)
        return -2;
    {
        std::lock_guard lock(m_cs);
        m_arrComputers.clear();
        for (const SERVER_INFO_101& info : arrServers)
            m_arrComputers.push_back(MakeComputerEntry(info));
    }
    return WaitSteps(m_nPassWaitMs, m_bStop) ? 0 : -3;
}

CComputerScan::CComputerScan(IServerEnumerator& enumerator, int nThreadPriority, int nPassWaitMs)
    : m_enumerator(enumerator), m_nThreadPriority(nThreadPriority), m_nPassWaitMs(nPassWaitMs)
{
}

CComputerScan::~CComputerScan()
{
    Stop();
    std::lock_guard lock(m_csThread);
    if (m_thread.joinable())
        m_thread.join();
    // Stopped workers may still be inside an enumeration (a browse takes a few seconds).
    while (m_nWorkers.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs / 2));
}

void CComputerScan::Start()
{
    std::lock_guard lock(m_csThread);
    if (m_bRunning && !m_bStop)
        return;
    // A scan stopped a moment ago may still be inside its pass; let it end first.
    if (m_thread.joinable())
        m_thread.join();
    m_bStop = false;
    m_bRunning = true;
    try
    {
        m_thread = std::thread(&CComputerScan::ScanThread, this);
    }
    catch (const std::system_error&)
    {
        m_bRunning = false;
    }
}

void CComputerScan::Stop()
{
    m_bStop = true;
    std::lock_guard lock(m_cs);
    for (CDomainScan* pDomain : m_arrDomains)
        pDomain->Stop();
    m_arrDomains.clear();
}

std::vector<CDomainSnapshot> CComputerScan::Snapshot() const
{
    std::lock_guard lock(m_cs);
    std::vector<CDomainSnapshot> arrSnapshot;
    for (const CDomainScan* pDomain : m_arrDomains)
        arrSnapshot.push_back({pDomain->Name(), pDomain->Computers()});
    return arrSnapshot;
}

void CComputerScan::ScanThread()
{
    SetCurrentThreadPriority(m_nThreadPriority);
    while (DomainPass() == 0)
    {
    }
    m_bRunning = false;
}

int CComputerScan::DomainPass()
{
    std::vector<SERVER_INFO_101> arrDomains;
    uint32_t nResult = m_enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrDomains);
    if (m_bStop)
        return -1;
    // Without a browse service the enumeration fails at once; pausing as after a good pass keeps
    // that from becoming a busy loop.
    if (nResult != NERR_Success && nResult != ERROR_MORE_DATA)
        return WaitSteps(m_nPassWaitMs, m_bStop) ? 0 : -2;
    {
        std::lock_guard lock(m_cs);
        if (m_bStop)
            return -1;
        for (auto it = m_arrDomains.begin(); it != m_arrDomains.end();)
        {
            if ((*it)->IsRunning())
            {
                ++it;
                continue;
            }
            (*it)->Stop();
            it = m_arrDomains.erase(it);
        }
        for (const SERVER_INFO_101& info : arrDomains)
        {
            bool bKnown = false;
            for (const CDomainScan* pDomain : m_arrDomains)
                bKnown = bKnown || pDomain->Name() == info.strName;
            if (bKnown)
                continue;
            auto* pDomain = new CDomainScan(info.strName, m_enumerator, m_nPassWaitMs, m_nWorkers);
            if (pDomain->Start(m_nThreadPriority))
                m_arrDomains.push_back(pDomain);
            else
                pDomain->Stop();
        }
    }
    return WaitSteps(m_nPassWaitMs, m_bStop) ? 0 : -2;
}

std::vector<CComputerRow> BuildComputerRows(const std::vector<CDomainSnapshot>& arrDomains,
                                            const std::function<bool(const std::string&)>& isHost)
{
    std::vector<CComputerRow> arrRows;
    for (size_t nDomain = 0; nDomain < arrDomains.size(); ++nDomain)
    {
        const CDomainSnapshot& domain = arrDomains[nDomain];
        if (domain.arrComputers.empty())
        {
            arrRows.push_back({kSearchingText,
                               domain.strName,
                               {},
                               {},
                               kDomainRowBase + static_cast<uint32_t>(nDomain),
                               0});
            continue;
        }
        for (size_t i = 0; i < domain.arrComputers.size(); ++i)
        {
            const CComputerEntry& entry = domain.arrComputers[i];
            arrRows.push_back({entry.strName, domain.strName, entry.strWindows, entry.strComment,
                               static_cast<uint32_t>(i), isHost && isHost(entry.strName) ? 2 : 1});
        }
    }
    return arrRows;
}

int CheckAddToHostList(const CComputerRow& row, std::string& strMessage)
{
    if (row.nItemData >= kDomainRowBase)
    {
        strMessage = kDomainBeingSearchedText;
        return -1;
    }
    if (row.nImage == 2)
    {
        strMessage = kAlreadyInHostListText;
        return -1;
    }
    strMessage.clear();
    return 0;
}
} // namespace qv::tools
