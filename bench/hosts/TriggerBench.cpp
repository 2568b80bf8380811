// Whole-process measurement of the triggers: 1,000 triggers on 50 hosts, each evaluated once a
// second on the shared clock thread. The triggers read fake host values (no monitor threads), so
// the figures are the triggers' own: CPU time, threads, memory, start and stop times.
//
// Usage: qv_trigger_bench [SECONDS] [HOSTS] [TRIGGERS_PER_HOST]   (defaults 10 50 20)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "FakeHostValues.h"
#include "hosts/Session.h"
#include "settings/Settings.h"

namespace
{
// Returns the rest of the first line of /proc/self/status that starts with pszName, with the
// spaces and tabs after the name skipped, so "VmRSS:" gives a value such as "1234 kB". It returns
// "?" when no line matches.
std::string StatusField(const char* pszName)
{
    std::ifstream file("/proc/self/status");
    for (std::string strLine; std::getline(file, strLine);)
        if (strLine.rfind(pszName, 0) == 0)
            return strLine.substr(strLine.find_first_not_of(" \t", std::string(pszName).size()));
    return "?";
}

// User plus system time of the whole process, summed over all its threads, in seconds.
double CpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - time).count();
}
} // namespace

int main(int argc, char** argv)
{
    using namespace qv;
    // atoi gives 0 for text that is not a number, so a mistyped argument becomes a zero count
    // rather than an error.
    int nSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int nHosts = argc > 2 ? std::atoi(argv[2]) : 50;
    int nPerHost = argc > 3 ? std::atoi(argv[3]) : 20;
    GetSettings().StopNotifications = false;

    CSession session;
    // Rules that are tested but do not fire, and one per host that fires every second, so that
    // recording and dispatch are part of the cost (no notification kinds are enabled).
    std::vector<std::string> arrRuleIds;
    // These are nPerHost - 1 CPU rules with thresholds cycling through 90..99 % and durations of i
    // seconds (i = 12 gives above 92 % for 12 s). The fake CPU load is 50, so they are tested but
    // never fire.
    for (int i = 0; i < nPerHost - 1; ++i)
    {
        CRule rule;
        rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, static_cast<uint32_t>(90 + i % 10), VU_PERCENT,
                 static_cast<uint32_t>(i), DU_SECONDS);
        session.AddRule(rule);
        arrRuleIds.push_back(rule.m_strId);
    }
    // The fake memory value set below is 1 << 30 bytes, which is above 1 B with a zero duration,
    // so this rule's trigger fires at each evaluation.
    CRule firing;
    firing.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 1, VU_B, 0, DU_SECONDS);
    session.AddRule(firing);

    std::printf("before: threads %s, VmRSS %s, VmSize %s\n", StatusField("Threads:").c_str(),
                StatusField("VmRSS:").c_str(), StatusField("VmSize:").c_str());
    std::vector<CHost*> arrHosts;
    std::vector<std::unique_ptr<test::CFakeHostValues>> arrValues;
    for (int h = 0; h < nHosts; ++h)
    {
        // The host has no monitor thread; its triggers read only the fake values paired with it in
        // arrValues.
        CHost* pHost = session.AddHost(std::make_unique<CHost>());
        pHost->Setup("bench" + std::to_string(h), "", "", false, false);
        auto pValues = std::make_unique<test::CFakeHostValues>();
        pValues->SetNames(MetricList::Cpu, {"All", "0", "1", "2", "3"});
        for (size_t i = 0; i < 5; ++i)
            pValues->SetValue(CpuLoad, i, 50);
        pValues->SetValue(MemUsed, 0, 1 << 30);
        // Rule i is bound to CPU instance i % 5, spreading the triggers over "All" and the four
        // cores. With the defaults, each of the 50 hosts gets 19 CPU triggers plus 1 memory
        // trigger, 1,000 in all.
        for (size_t i = 0; i < arrRuleIds.size(); ++i)
            pHost->AddTrigger(RK_CPU, static_cast<int32_t>(i % 5), arrRuleIds[i]);
        pHost->AddTrigger(RK_MEMORY, 0, firing.m_strId);
        pHost->m_bTriggersActive = 1;
        arrHosts.push_back(pHost);
        // arrValues keeps the fake values alive for as long as the trigger threads read them; it
        // is destroyed only when main returns, after every thread is killed.
        arrValues.push_back(std::move(pValues));
    }
    // The start time covers only the Start calls, not building the hosts.
    auto timeStart = std::chrono::steady_clock::now();
    double fCpuStart = CpuSeconds();
    for (size_t h = 0; h < arrHosts.size(); ++h)
        for (size_t i = 0; i < arrHosts[h]->GetTriggerCount(); ++i)
            arrHosts[h]->GetTrigger(i).Start(*arrHosts[h], *arrValues[h], session);
    double fStartSeconds = Since(timeStart);
    // The 1.5 s pause lets every trigger reach its steady loop before the snapshot. This pause is
    // also inside the CPU figure printed for the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::printf("running: %d triggers on %d hosts, threads %s, VmRSS %s, VmSize %s\n",
                nHosts * nPerHost, nHosts, StatusField("Threads:").c_str(),
                StatusField("VmRSS:").c_str(), StatusField("VmSize:").c_str());

    double fCpuSteady = CpuSeconds();
    auto timeSteady = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    double fCpu = CpuSeconds() - fCpuSteady;
    double fWall = Since(timeSteady);
    // m_nExecuted is read after the steady window, so it also counts firings from the 1.5 s
    // settling time.
    uint64_t nFirings = 0;
    for (CHost* pHost : arrHosts)
        nFirings += pHost->m_notification.m_nExecuted;

    auto timeStop = std::chrono::steady_clock::now();
    // Every host gets KillTriggerThreads(false) before any host gets KillTriggerThreads(true), and
    // the stop time covers both passes.
    for (CHost* pHost : arrHosts)
        pHost->KillTriggerThreads(false);
    for (CHost* pHost : arrHosts)
        pHost->KillTriggerThreads(true);
    double fStopSeconds = Since(timeStop);

    std::printf("start of all triggers: %.3f s (CPU %.3f s incl. 1.5 s settling)\n", fStartSeconds,
                CpuSeconds() - fCpuStart);
    // Per evaluation assumes one evaluation per trigger per second. For example, 0.5 s of CPU over
    // 10 s with 1,000 triggers gives 1e6 * 0.5 / (10 * 1000) = 50 us.
    std::printf("steady state over %.1f s: CPU %.3f s = %.2f %% of one core, %.1f us per "
                "evaluation, %llu firings\n",
                fWall, fCpu, 100.0 * fCpu / fWall, 1e6 * fCpu / (fWall * nHosts * nPerHost),
                static_cast<unsigned long long>(nFirings));
    std::printf("stop of all triggers: %.3f s\n", fStopSeconds);
    return 0;
}
