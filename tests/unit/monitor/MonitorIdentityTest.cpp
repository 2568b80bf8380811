#include "MonitorTestSupport.h"

#include <atomic>
#include <memory>
#include <new>
#include <set>
#include <thread>

using namespace qv;
using namespace qv::test;

namespace
{
// Every counter reads its query's collection count, so all figures of one sample are equal and
// differ from every other sample's.
CFakeMonitorPlatform::CReading CollectionCount(const std::string&, int nCollect)
{
    return {0, 0, nCollect};
}

// What a snapshot of one sample must look like; the text of the first mismatch, empty when none.
std::string CheckOneSample(const CHostSnapshot& snap)
{
    int64_t nValue = snap.Value(CpuLoad, 0);
    // The first sample collects twice, every later one once (it opens with the collection that
    // closed the one before): sample k reads k + 1, and the sums since the reset are
    // 2 + 3 + ... + (k + 1) over k samples, whose average is (k + 3) / 2.
    if (nValue < 2 || snap.nSamples != nValue - 1)
        return "count " + std::to_string(snap.nSamples) + " beside value " + std::to_string(nValue);
    for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
    {
        const CMetricInfo& info = GetMetricInfo(nMetric);
        for (size_t i = 0; i < snap.arrValues[nMetric].size(); ++i)
        {
            if (snap.arrValues[nMetric][i] != nValue)
                return std::string(info.pszName) + "[" + std::to_string(i) +
                       "] = " + std::to_string(snap.arrValues[nMetric][i]) + " beside " +
                       std::to_string(nValue);
            if (info.bAveraged && snap.Average(nMetric, i) != (nValue + 2) / 2)
                return std::string("average of ") + info.pszName + " = " +
                       std::to_string(snap.Average(nMetric, i)) + " beside " +
                       std::to_string(nValue);
        }
    }
    if (snap.strStatus != "Querying...")
        return "status '" + snap.strStatus + "' beside valid values";
    return {};
}
} // namespace

// Host identity: what a receiver of status messages relies on to tell hosts apart.
TEST_F(CMonitorTest, IdentityIsNeverReusedNotEvenAtTheSameAddress)
{
    std::set<uint64_t> ids;
    // Monitors built one after the other in the same storage: the same address every time.
    alignas(CPDH) unsigned char storage[sizeof(CPDH)];
    const void* pFirst = nullptr;
    for (int i = 0; i < 3; ++i)
    {
        auto* pPdh = new (storage) CPDH(&m_fake, &m_target);
        pFirst = pFirst ? pFirst : pPdh;
        EXPECT_EQ(pPdh, pFirst);
        EXPECT_NE(pPdh->GetId(), 0u);
        EXPECT_TRUE(ids.insert(pPdh->GetId()).second) << "id " << pPdh->GetId() << " reused";
        pPdh->~CPDH();
    }
    // Neither copying nor assigning a monitor hands its identity on.
    CPDH a(&m_fake, &m_target);
    CPDH b(&m_fake, &m_target);
    uint64_t nB = b.GetId();
    b = a;
    EXPECT_EQ(b.GetId(), nB);
    EXPECT_NE(a.GetId(), b.GetId());
    EXPECT_TRUE(ids.insert(a.GetId()).second);
    EXPECT_TRUE(ids.insert(b.GetId()).second);
}

TEST_F(CMonitorTest, StatusMessagesCarryTheMonitorsIdentityToTheEnd)
{
    alignas(CPDH) unsigned char storage[sizeof(CPDH)];
    auto* pOld = new (storage) CPDH(&m_fake, &m_target);
    const uint64_t nOld = pOld->GetId();
    pOld->Setup("host1", "", "", false, false);
    ASSERT_TRUE(pOld->StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 5));
    pOld->Disconnect(false);
    ASSERT_TRUE(WaitIdle(*pOld, m_target));
    pOld->~CPDH();

    // A new monitor where the old one was: its messages, and only they, carry its identity.
    auto* pNew = new (storage) CPDH(&m_fake, &m_target);
    ASSERT_NE(pNew->GetId(), nOld);
    pNew->Setup("host1", "", "", false, false);
    ASSERT_TRUE(pNew->StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 12));
    pNew->Disconnect(false);
    ASSERT_TRUE(WaitIdle(*pNew, m_target));
    size_t nOldMessages = 0, nNewMessages = 0;
    for (const CMessage& msg : m_target.MessagesWithId(WM_HOST_STATUS))
    {
        // The address cannot tell them apart; the identity does.
        EXPECT_EQ(msg.pSource, static_cast<const void*>(pNew));
        if (msg.nSourceId == nOld)
            ++nOldMessages;
        else if (msg.nSourceId == pNew->GetId())
            ++nNewMessages;
        else
            ADD_FAILURE() << "message from unknown monitor " << msg.nSourceId;
    }
    // 1, 2, 3, 4, 5, 7, 8 from each run, the last one posted after the monitor was let go.
    EXPECT_EQ(nOldMessages, 7u);
    EXPECT_EQ(nNewMessages, 7u);
    pNew->~CPDH();
}

// Readers on other threads take snapshots as fast as they can while the monitor samples; each
// snapshot must be one sample whole. A snapshot that took its fields under separate holds of the
// lock gets, now and then, one metric from one sample and the next from another, or a sample
// count that does not belong to the sums.
TEST_F(CMonitorTest, SnapshotNeverMixesTwoSamples)
{
    m_fake.m_fnReading = CollectionCount;
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 5));

    constexpr int64_t kLastValue = 12 + 1; // twelve samples
    std::atomic<bool> bDone{false};
    std::atomic<int64_t> nSnapshots{0};
    std::mutex mutex;
    std::string strFault;
    std::set<int64_t> seen;
    auto reader = [&]
    {
        while (!bDone)
        {
            CHostSnapshot snap = pdh.Snapshot();
            ++nSnapshots;
            if (!snap.bValuesValid)
                continue;
            std::string str = CheckOneSample(snap);
            std::lock_guard lock(mutex);
            seen.insert(snap.Value(CpuLoad, 0));
            if (!str.empty() && strFault.empty())
                strFault = str;
            if (snap.Value(CpuLoad, 0) >= kLastValue)
                bDone = true;
        }
    };
    std::thread t1(reader);
    std::thread t2(reader);
    t1.join();
    t2.join();
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));

    EXPECT_EQ(strFault, "");
    // The readers saw the samples change under them, not one sample again and again.
    EXPECT_GE(seen.size(), 10u);
    EXPECT_GT(nSnapshots.load(), 100);
    CHostSnapshot end = pdh.Snapshot();
    EXPECT_EQ(end.nId, pdh.GetId());
    EXPECT_FALSE(end.bRunning);
    EXPECT_FALSE(end.bValuesValid);
    EXPECT_EQ(end.strStatus, "Disconnected");
}

TEST_F(CMonitorTest, SnapshotHoldsNamesSystemInformationAndProcesses)
{
    m_fake.m_mapInstances["Network Interface"] = {"Intel_R_ PRO - Packet Scheduler Miniport"};
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    pdh.EnableProcessList(true);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 6));
    CHostSnapshot snap = pdh.Snapshot();
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));

    EXPECT_EQ(snap.strName, "host1");
    EXPECT_EQ(snap.strAddress, "10.77.1.10");
    EXPECT_EQ(snap.nPort, 445);
    EXPECT_TRUE(snap.bRunning);
    EXPECT_TRUE(snap.bValuesValid);
    EXPECT_TRUE(snap.bProcessListValid);
    EXPECT_EQ(snap.arrCpus, pdh.GetCpuNames());
    EXPECT_EQ(snap.arrDisks, pdh.GetDiskNames());
    EXPECT_EQ(snap.arrNets, (std::vector<std::string>{"All Network Adapters", "Intel/R/ PRO"}));
    EXPECT_EQ(snap.strOsName, pdh.GetOsName());
    EXPECT_EQ(snap.strOsVersion, "5.1.2600 (Service Pack 2)");
    EXPECT_EQ(snap.strBiosDate, pdh.GetBiosDate());
    EXPECT_EQ(snap.strInstallDate, pdh.GetInstallDate());
    EXPECT_EQ(snap.arrProcesses, (std::vector<std::string>{"init"}));
    ASSERT_EQ(snap.arrProcessValues.size(), 1u);
    EXPECT_EQ(snap.Value(CpuLoad, 1), pdh.GetValue(CpuLoad, 1));
    EXPECT_EQ(snap.Average(CpuLoad, 1), pdh.GetAverage(CpuLoad, 1));
    EXPECT_EQ(snap.Value(CpuLoad, 9), 0); // past the end, as GetValue
    EXPECT_GT(snap.timeQueryStart, 0);
    EXPECT_GT(snap.timeAverageStart, 0);
}
