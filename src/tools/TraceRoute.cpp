#include "tools/TraceRoute.h"

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/ThreadPriority.h"
#include "tools/HostAddress.h"

#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

namespace qv::tools
{
namespace
{
std::string DottedAddress(uint32_t nAddress)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&nAddress);
    return Format("%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
}

void Sleep100()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
} // namespace

std::atomic<int> CTracer::s_nLive{0};

void PingHop(const platform::CIcmpLibrary& icmp, const std::string& strTarget, CHopRecord& hop,
             uint32_t nTimeoutMs, int nProbes)
{
    uint64_t nTotal = 0;
    for (int i = 0; i < nProbes; ++i)
    {
        platform::EchoResult result;
        if (icmp.SendEcho(strTarget, hop.nTtl, nTimeoutMs, kTraceDataSize, 0, false, result))
        {
            hop.strAddress = DottedAddress(result.nAddress);
            hop.nRtt = result.nRoundTripMs;
            nTotal += hop.nRtt;
            if (hop.nRtt < hop.nMin)
                hop.nMin = hop.nRtt;
            if (hop.nRtt > hop.nMax)
                hop.nMax = hop.nRtt;
            continue;
        }
        hop.nError = platform::GetLastEchoError();
        hop.strAddress = result.nAddress == 0 ? "*" : DottedAddress(result.nAddress);
        hop.strName = "N/A";
        break;
    }
    if (hop.nError == 0 && nProbes > 0)
        hop.nAvg = static_cast<uint32_t>(nTotal / static_cast<uint64_t>(nProbes));
    else
        hop.nMin = hop.nAvg = hop.nMax = 0;
}

CHopRow MakeHopRow(const CHopRecord& hop)
{
    CHopRow row;
    row.strHop = Format("%d", hop.nTtl);
    row.strName = hop.strName;
    row.strAddress = hop.strAddress;
    if (hop.nError != 0)
        row.strMin = row.strAvg = row.strMax = "*";
    else
    {
        row.strMin = Format("%d ms", static_cast<int>(hop.nMin));
        row.strAvg = Format("%d ms", static_cast<int>(hop.nAvg));
        row.strMax = Format("%d ms", static_cast<int>(hop.nMax));
    }
    return row;
}

std::string TraceWindowTitle(const std::string& strTarget)
{
    return "Trace Route" + Format(" [%s]", strTarget.c_str());
}

std::string CTracer::LookupName(const std::string& strAddress)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    char szHost[NI_MAXHOST];
    if (inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr) == 1 &&
        getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, szHost, sizeof szHost,
                    nullptr, 0, NI_NAMEREQD) == 0)
        return szHost;
    return {};
}

CTracer::CTracer(const platform::CIcmpLibrary& icmp, int nThreadPriority, NameLookup lookup)
    : m_icmp(icmp), m_nThreadPriority(nThreadPriority), m_lookup(std::move(lookup))
{
    ++s_nLive;
}

CTracer::~CTracer()
{
    --s_nLive;
}

int CTracer::StartTrace(const std::string& strTarget, IMessageTarget* pWindow, uint8_t nMaxHops,
                        uint32_t nTimeoutMs, int nProbesPerHop)
{
    // Name threads of an earlier trace still point into the hop list.
    if (!IsFinished())
        return -1;
    {
        std::lock_guard lock(m_cs);
        m_arrHops.clear();
    }
    m_strTarget = strTarget;
    m_pWindow = pWindow;
    m_nMaxHops = nMaxHops;
    m_nTimeoutMs = nTimeoutMs;
    m_nProbesPerHop = nProbesPerHop;
    m_bStop = false;
    m_bRunning = true;
    try
    {
        std::thread(&CTracer::Trace, this).detach();
    }
    catch (const std::system_error&)
    {
        m_bRunning = false;
        return -2;
    }
    return 0;
}

void CTracer::StopTrace(CTracer* pTracer)
{
    if (!pTracer)
        return;
    pTracer->m_bStop = true;
    try
    {
        std::thread(&CTracer::Dispose, pTracer).detach();
    }
    catch (const std::system_error&)
    {
        Dispose(pTracer); // no thread to spare: wait here instead
    }
}

void CTracer::Dispose(CTracer* pTracer)
{
    pTracer->m_bStop = true;
    while (pTracer->m_bRunning)
        Sleep100();
    while (pTracer->m_nNameThreads.load() > 0)
        Sleep100();
    delete pTracer;
}

bool CTracer::IsFinished() const
{
    return !m_bRunning && m_nNameThreads.load() == 0;
}

std::vector<CHopRow> CTracer::Rows() const
{
    std::lock_guard lock(m_cs);
    std::vector<CHopRow> arrRows;
    for (const auto& pHop : m_arrHops)
        arrRows.push_back(MakeHopRow(*pHop));
    return arrRows;
}

size_t CTracer::HopCount() const
{
    std::lock_guard lock(m_cs);
    return m_arrHops.size();
}

void CTracer::Send(int64_t nCode, int64_t nValue)
{
    // After StopTrace the window may already be gone.
    if (m_pWindow && !m_bStop)
        m_pWindow->Send({WM_TRACE_PROGRESS, nCode, nValue, {}, this});
}

void CTracer::Trace()
{
    SetCurrentThreadPriority(m_nThreadPriority);
    std::string strTargetAddress;
    if (ResolveIPv4(m_strTarget, strTargetAddress) != 0)
    {
        Send(kTraceUnresolved, 0);
        m_bRunning = false;
        return;
    }
    for (int nTtl = 1; nTtl <= m_nMaxHops; ++nTtl)
    {
        auto pHop = std::make_unique<CHopRecord>();
        pHop->nTtl = static_cast<uint8_t>(nTtl);
        pHop->pWindow = m_pWindow;
        PingHop(m_icmp, strTargetAddress, *pHop, m_nTimeoutMs, m_nProbesPerHop);
        if (m_bStop)
            break;
        CHopRecord* pAdded = pHop.get();
        int nPosition = 0;
        {
            std::lock_guard lock(m_cs);
            m_arrHops.push_back(std::move(pHop));
            nPosition = static_cast<int>(m_arrHops.size()) - 1;
        }
        Send(kTraceHopAdded, nTtl);
        if (pAdded->nError == 0)
        {
            pAdded->bResolving = 1;
            ++m_nNameThreads;
            try
            {
                std::thread(&CTracer::ResolveHop, this, pAdded, nPosition).detach();
            }
            catch (const std::system_error&)
            {
                ResolveHop(pAdded, nPosition);
            }
        }
        if (pAdded->strAddress == strTargetAddress)
            break;
    }
    m_bRunning = false;
}

void CTracer::ResolveHop(CHopRecord* pHop, int nPosition)
{
    SetCurrentThreadPriority(m_nThreadPriority);
    std::string strName = m_lookup ? m_lookup(pHop->strAddress) : std::string();
    if (strName.empty())
        strName = "N/A";
    {
        std::lock_guard lock(m_cs);
        pHop->strName = strName;
    }
    Send(kTraceHopResolved, nPosition);
    pHop->bResolving = 0;
    --m_nNameThreads; // last touch: disposal may free the tracer right after
}
} // namespace qv::tools
