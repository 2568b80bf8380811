#pragma once

#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "platform/icmp/IcmpEcho.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::tools
{
// What the dialog starts every trace with.
inline constexpr uint8_t kTraceMaxHops = 30;
inline constexpr uint32_t kTraceTimeoutMs = 1000;
inline constexpr int kTraceProbesPerHop = 3;
inline constexpr uint16_t kTraceDataSize = 32;

struct CHopRecord
{
    std::string strName = "Resolving...";
    std::string strAddress; // dotted, "*" when no answer came
    uint8_t nTtl = 0;
    uint32_t nError = 0;
    uint32_t nMin = 0xFFFFFFFF;
    uint32_t nAvg = 0;
    uint32_t nMax = 0;
    uint32_t nRtt = 0;
    std::atomic<uint32_t> bResolving{0};
    IMessageTarget* pWindow = nullptr;
};

// Probes one hop nProbes times with time-to-live hop.nTtl; the first failed probe ends it.
void PingHop(const platform::CIcmpLibrary& icmp, const std::string& strTarget, CHopRecord& hop,
             uint32_t nTimeoutMs, int nProbes);

// A row of the hop table: "%d", name, address, and "%d ms" for min, avg, max or "*" after an error.
struct CHopRow
{
    std::string strHop;
    std::string strName;
    std::string strAddress;
    std::string strMin;
    std::string strAvg;
    std::string strMax;
};
CHopRow MakeHopRow(const CHopRecord& hop);
// Caption of the trace window: "Trace Route" with " [%s]" and the target.
std::string TraceWindowTitle(const std::string& strTarget);

// Runs one trace route on a thread of its own, with a name-lookup thread per answering hop.
// Created with new; given up with StopTrace, which frees it on a disposal thread once no thread
// of it runs any more.
class CTracer
{
public:
    // Reverse lookup of a dotted address: the name, or empty when there is none.
    using NameLookup = std::function<std::string(const std::string& strAddress)>;
    static std::string LookupName(const std::string& strAddress);

    explicit CTracer(const platform::CIcmpLibrary& icmp = platform::CIcmpLibrary::Instance(),
                     int nThreadPriority = 0, NameLookup lookup = LookupName);
    CTracer(const CTracer&) = delete;
    CTracer& operator=(const CTracer&) = delete;

    // Returns 0; -1 while a trace runs; -2 when the thread could not start.
    int StartTrace(const std::string& strTarget, IMessageTarget* pWindow,
                   uint8_t nMaxHops = kTraceMaxHops, uint32_t nTimeoutMs = kTraceTimeoutMs,
                   int nProbesPerHop = kTraceProbesPerHop);
    // Hands the tracer to a disposal thread; the caller must not use the pointer afterwards.
    static void StopTrace(CTracer* pTracer);

    bool IsRunning() const { return m_bRunning.load(); }
    // The trace has ended and no name lookup runs any more.
    bool IsFinished() const;
    std::vector<CHopRow> Rows() const;
    size_t HopCount() const;

    // Tracers not yet freed, for tests and shutdown checks.
    static int LiveCount() { return s_nLive.load(); }

private:
    ~CTracer();
    void Trace();
    void ResolveHop(CHopRecord* pHop, int nPosition);
    void Send(int64_t nCode, int64_t nValue);
    static void Dispose(CTracer* pTracer);

    const platform::CIcmpLibrary& m_icmp;
    int m_nThreadPriority;
    NameLookup m_lookup;
    mutable std::recursive_mutex m_cs; // the hop list and the hops' names
    std::vector<std::unique_ptr<CHopRecord>> m_arrHops;
    std::string m_strTarget;
    uint8_t m_nMaxHops = kTraceMaxHops;
    uint32_t m_nTimeoutMs = kTraceTimeoutMs;
    int m_nProbesPerHop = kTraceProbesPerHop;
    IMessageTarget* m_pWindow = nullptr;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nNameThreads{0};
    static std::atomic<int> s_nLive;
};
} // namespace qv::tools
