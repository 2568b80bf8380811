/*
 * Runs a CPDH monitor against the fixture's fake platform m_fake and recording target m_target,
 * and checks the numbers it reports: drive sums and averages, instance lists and per-process
 * shares. Each test fills the fake's instance map and reading function, then calls Setup and
 * StartThread. It waits for a count of WM_HOST_STATUS messages before reading anything. Tests in
 * SM_MONITOR mode end with Disconnect and WaitIdle, so the thread has stopped before pdh leaves
 * scope. ReadingFor gives fixed readings for each counter and instance, so each expected value can
 * be worked out by hand.
 */
#include "MonitorTestSupport.h"

#include <algorithm>

using namespace qv;
using namespace qv::test;

namespace
{
// The size test comes first, so the subtraction cannot wrap when strEnd is longer than str.
bool EndsWith(const std::string& str, const std::string& strEnd)
{
    return str.size() >= strEnd.size() &&
           str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// Readings by the instance in the path and the counter's last path element.
CFakeMonitorPlatform::CReading ReadingFor(const std::string& strPath, int nCollect)
{
    // Looks for a substring anywhere in the path, so "(C:)" finds the instance part whatever
    // surrounds it.
    auto has = [&](const char* psz) { return strPath.find(psz) != std::string::npos; };
    int64_t nValue = 0;
    // Per-process counters also end in "% Processor Time". A path with "Process(" reads 0, while
    // "Processor(" paths do not contain that text and get the CPU value. C: and D: get distinct
    // values, and every other instance, E: and _Total included, gets 0 or 31. A sum or average
    // therefore shows which drives it took in.
    if (EndsWith(strPath, "% Processor Time") && !has("Process("))
        nValue = nCollect <= 2 ? 10 : 30; // first sample 10, later samples 30
    else if (EndsWith(strPath, "Free Megabytes"))
        nValue = has("(C:)") ? 100 : has("(D:)") ? 200 : 0;
    else if (EndsWith(strPath, "% Free Space"))
        nValue = has("(C:)") ? 50 : has("(D:)") ? 20 : 0;
    else if (EndsWith(strPath, "Disk Read Bytes/sec"))
        nValue = 1000;
    else if (EndsWith(strPath, "% Disk Read Time"))
        nValue = has("(C:)") ? 10 : has("(D:)") ? 20 : 31;
    // The first two fields stay zero for every path here. The ended-process test below puts
    // PDH_INVALID_DATA and PDH_CSTATUS_NO_INSTANCE in them instead.
    return {0, 0, nValue};
}

// Polls every 10 ms, at most 500 times (about 5 s), until the fake has made nCollects collections.
// On timeout it simply returns, and the checks that follow fail.
void WaitSamples(CPDH& pdh, int nCollects, const CFakeMonitorPlatform& fake)
{
    for (int i = 0; i < 500 && fake.Collections() < nCollects; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)pdh;
}
} // namespace

TEST_F(CMonitorTest, AllValuesAndAveragesFollowTheIntegerRules)
{
    m_fake.m_mapInstances["Processor"] = {"0"};
    // Listed out of order and with _Total, so the checks below show both the sorting and the
    // dropping of the totals instance.
    m_fake.m_mapInstances["LogicalDisk"] = {"D:", "C:", "E:", "_Total"};
    m_fake.m_fnReading = ReadingFor;
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    // The values below are read only after five status messages, which the test takes as the first
    // sample being done.
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 5));

    // First sample: CPU 10. Disks are sorted C:, D:, E:.
    EXPECT_EQ(pdh.GetValue(CpuLoad, 0), 10);
    EXPECT_EQ(pdh.GetDiskNames(),
              (std::vector<std::string>{"All Disk Drives", "Drive C:", "Drive D:", "Drive E:"}));
    // 300 is 100 from C:, 200 from D: and 0 from E:.
    EXPECT_EQ(pdh.GetValue(DiskFree, 0), 300);
    // (100 + 200 + 0) * 100 / (100*100/50 + 200*100/20) = 30000 / 1200
    EXPECT_EQ(pdh.GetValue(DiskFreePer, 0), 25);
    // Every Disk Read Bytes/sec path reads 1000, so 3000 means one reading each for C:, D: and E:
    // and none more.
    EXPECT_EQ(pdh.GetValue(DiskRead, 0), 3000);
    // 61 / 3 is 20 in integer division, so the average is truncated, not rounded. E: reads 31
    // because its path names neither C: nor D:.
    EXPECT_EQ(pdh.GetValue(DiskReadPer, 0), (10 + 20 + 31) / 3);

    // Second sample (it closes with the third collection): CPU 30, average (10 + 30) / 2.
    WaitSamples(pdh, 3, m_fake);
    // The fake can reach its third collection before the monitor has stored the second sample, so
    // this waits up to 1 s more for m_nSamples.
    for (int i = 0; i < 100 && pdh.m_nSamples < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pdh.GetValue(CpuLoad, 0), 30);
    // (10 + 30) / 2 = 20: the average covers both samples, not only the newest.
    EXPECT_EQ(pdh.GetAverage(CpuLoad, 0), 20);

    // After a reset the average is the next sample's value.
    m_target.Clear();
    // The flag is set straight from the test thread. m_target was cleared first, so the next
    // status message is the first one after the reset.
    pdh.m_bResetAverages = 1;
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 1));
    EXPECT_EQ(StatusCodes(m_target).front(), HS_VALUES_READY);
    // The count restarts at 1, so the average is 30 over that one sample rather than a mix with
    // the earlier 10 and 30.
    EXPECT_EQ(pdh.m_nSamples, 1);
    EXPECT_EQ(pdh.GetAverage(CpuLoad, 0), 30);
    // Disconnecting and then waiting for idle stops the monitor thread before pdh and the
    // fixture's fake and target are destroyed.
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
}

TEST_F(CMonitorTest, InstanceListsSortAsTextKeepDuplicatesAndDropTotals)
{
    // Twelve numbered instances plus _Total; 10 and 11 show the text sort.
    m_fake.m_mapInstances["Processor"] = {"0", "1", "2", "3",  "4",  "5",     "6",
                                          "7", "8", "9", "10", "11", "_Total"};
    m_fake.m_mapInstances["Network Interface"] = {"Intel_R_ PRO - Packet Scheduler Miniport",
                                                  "eth0", "eth0"};
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    // No Disconnect follows: in SM_INVENTORY mode the test waits for the thread to go idle by
    // itself.
    ASSERT_TRUE(pdh.StartThread(SM_INVENTORY));
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    {
        // m_arrCpus is a plain member filled by the thread, so it is read under m_cs.
        std::lock_guard lock(pdh.m_cs);
        // Sorted as text, "10" and "11" come before "2". "All" stays first and _Total is gone,
        // which leaves 13 entries.
        EXPECT_EQ(pdh.m_arrCpus, (std::vector<std::string>{"All", "0", "1", "10", "11", "2", "3",
                                                           "4", "5", "6", "7", "8", "9"}));
    }
    auto cpus = pdh.GetCpuNames();
    ASSERT_EQ(cpus.size(), 13u);
    // The display name carries the position in the sorted list, not the instance text.
    EXPECT_EQ(cpus[3], "CPU #3"); // the instance named 10
    // The first adapter name loses its " - Packet Scheduler Miniport" tail and its underscores
    // become slashes. Both eth0 entries stay.
    EXPECT_EQ(pdh.GetNetNames(),
              (std::vector<std::string>{"All Network Adapters", "Intel/R/ PRO", "eth0", "eth0"}));
}

TEST_F(CMonitorTest, ProcessListNumbersEqualNamesAndNormalisesProcessorTime)
{
    m_fake.m_mapInstances["Processor"] = {"0", "1"};
    // The two svchost instances are told apart by the #0 and #1 numbers the monitor adds to equal
    // names, as the readings below rely on.
    m_fake.m_mapInstances["Process"] = {"svchost", "Idle", "svchost", "_Total"};
    m_fake.m_fnReading = [](const std::string& strPath, int) -> CFakeMonitorPlatform::CReading
    {
        if (strPath.find("Process(svchost#0)") != std::string::npos)
            return {0, 0, 80};
        if (strPath.find("Process(svchost#1)") != std::string::npos)
            return {0, 0, 60};
        // Idle's own reading of 999 is not used; its share is worked out from the others.
        if (strPath.find("Process(Idle#0)") != std::string::npos)
            return {0, 0, 999};
        // Every other path, the Processor counters included, reads 5.
        return {0, 0, 5};
    };
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    pdh.SetCounterIndex(6);
    pdh.EnableProcessList(true);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    // Six status messages are awaited, and the fifth says the process list is ready.
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 6));
    EXPECT_EQ(StatusCodes(m_target)[4], HS_PROCESSES_READY);
    EXPECT_TRUE(pdh.m_bProcessListValid);
    // _Total is dropped, so three processes remain, sorted as Idle, svchost, svchost.
    ASSERT_EQ(pdh.GetProcessCount(), 3u);
    EXPECT_EQ(pdh.GetProcessName(0), "Idle");
    EXPECT_EQ(pdh.GetProcessName(1), "svchost");
    EXPECT_EQ(pdh.GetProcessValue(1), 40); // 80 over two processors
    // Position 2 is svchost#1, since 60 over two processors is 30. Equal names keep their #0, #1
    // order.
    EXPECT_EQ(pdh.GetProcessValue(2), 30);
    EXPECT_EQ(pdh.GetProcessValue(0), 30); // 100 - (40 + 30)
    // An index past the end gives "N/A" and 0 rather than failing.
    EXPECT_EQ(pdh.GetProcessName(3), "N/A");
    EXPECT_EQ(pdh.GetProcessValue(3), 0);
    // The counter paths the fake was asked to add must include the numbered instance svchost#1.
    auto paths = m_fake.AddedPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(),
                        "\\\\10.77.1.10\\Process(svchost#1)\\% Processor Time"),
              paths.end());
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
}

TEST_F(CMonitorTest, IdleNeverShowsANegativeShare)
{
    m_fake.m_mapInstances["Processor"] = {"0"};
    m_fake.m_mapInstances["Process"] = {"a", "b", "Idle"};
    m_fake.m_fnReading = [](const std::string& strPath, int) -> CFakeMonitorPlatform::CReading {
        // a and b each read 70, so on one processor they add up to 140 and Idle would be 100 - 140
        // = -60. The check shows it is held at 0.
        return {0, 0, strPath.find("Idle") != std::string::npos ? 0 : 70};
    };
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    pdh.EnableProcessList(true);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 6));
    EXPECT_EQ(pdh.GetProcessValue(0), 0); // "Idle" sorts first; the others add up to 140
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
}

TEST_F(CMonitorTest, EndedProcessKeepsItsPlaceAndTheRunGoesOn)
{
    m_fake.m_mapInstances["Process"] = {"gone", "stays"};
    m_fake.m_fnReading = [](const std::string& strPath, int) -> CFakeMonitorPlatform::CReading
    {
        // This path reports invalid data with a no-instance status, as for a process that ended
        // between listing and reading.
        if (strPath.find("gone") != std::string::npos)
            return {pdh::PDH_INVALID_DATA, pdh::PDH_CSTATUS_NO_INSTANCE, 0};
        return {0, 0, 1234};
    };
    GetSettings().IgnoreMinorErrors = false; // the exception holds whatever the setting
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    pdh.SetCounterIndex(180);
    pdh.EnableProcessList(true);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 6));
    // The ended process keeps position 0 with value 0, and the other still gets its 1234.
    EXPECT_EQ(pdh.GetProcessName(0), "gone");
    EXPECT_EQ(pdh.GetProcessValue(0), 0);
    EXPECT_EQ(pdh.GetProcessValue(1), 1234);
    // The thread keeps running after the failed reading, and after Disconnect its result is MR_OK.
    EXPECT_TRUE(pdh.m_bRunning);
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    EXPECT_EQ(pdh.m_nResult, MR_OK);
}

TEST_F(CMonitorTest, CounterChangeDuringASampleWithholdsProcessesReady)
{
    // pdh is declared before the callback because the callback captures it by reference and calls
    // it from the monitor thread.
    CPDH pdh(&m_fake, &m_target);
    // Atomic because the callback runs on the monitor thread. exchange lets only the first
    // matching collection change the counter.
    std::atomic<bool> bChanged{false};
    // Between the two collections of the first sample's process query, the user picks another
    // counter.
    m_fake.m_fnOnCollect = [&](int nCollect, bool bProcessQuery)
    {
        if (bProcessQuery && nCollect == 1 && !bChanged.exchange(true))
            pdh.SetCounterIndex(180);
    };
    pdh.Setup("host1", "", "", false, false);
    pdh.SetCounterIndex(6);
    pdh.EnableProcessList(true);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    // The first sample ends with 5 alone; the second builds the list for 180 and reports it.
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 6));
    auto codes = StatusCodes(m_target);
    // Without the change, codes[4] would be HS_PROCESSES_READY, as in the test above that keeps
    // index 6.
    EXPECT_EQ(codes[4], HS_VALUES_READY);
    EXPECT_EQ(codes[5], HS_PROCESSES_READY);
    // m_nListCounterIndex records which counter the reported list was built for.
    EXPECT_EQ(pdh.m_nListCounterIndex, 180);
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
}
