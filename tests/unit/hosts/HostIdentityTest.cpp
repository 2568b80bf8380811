#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "../monitor/MonitorTestSupport.h"
#include "hosts/Session.h"

using namespace qv;
using namespace qv::test;

namespace
{
// The identity of the host each recorded status message names.
std::set<uint64_t> Senders(const CRecordingMessageTarget& target)
{
    std::set<uint64_t> ids;
    for (const CMessage& msg : target.MessagesWithId(WM_HOST_STATUS))
        ids.insert(msg.nSourceId);
    return ids;
}

// Tells when the host is gone, which its monitor thread may see to itself.
class CWatchedHost : public CHost
{
public:
    CWatchedHost(IMonitorPlatform* pPdh, IMessageTarget* pTarget, std::atomic<bool>& bDestroyed)
        : CHost(pPdh, pTarget), m_bDestroyed(bDestroyed)
    {
    }
    ~CWatchedHost() override { m_bDestroyed = true; }

private:
    std::atomic<bool>& m_bDestroyed;
};

// Runs the host's monitor to its first values and stops it again.
void RunOnce(CHost& host, CRecordingMessageTarget& target)
{
    host.Setup("host1", "", "", false, false);
    ASSERT_TRUE(host.StartThread(SM_MONITOR));
    ASSERT_TRUE(target.WaitUntil(
        [&](const std::vector<CMessage>& arr)
        {
            for (const CMessage& msg : arr)
                if (msg.nSourceId == host.GetId() && msg.nWParam == HS_VALUES_READY)
                    return true;
            return false;
        },
        5000));
    host.Disconnect(false);
    ASSERT_TRUE(WaitIdle(host, target));
}
class SessionIdentity : public CMonitorTest
{
};
} // namespace

// What a receiver of status messages does with them: it finds the host by the message's
// identity and drops the message when the session no longer has that host.
TEST_F(SessionIdentity, FindsHostsByIdentityAndNeverAGoneOne)
{
    CSession session(&m_fake, &m_target);
    CHost* pKept = session.AddHost(std::unique_ptr<CHost>(session.CreateHost()));
    CHost* pRemoved = session.AddHost(std::unique_ptr<CHost>(session.CreateHost()));
    std::atomic<bool> bDestroyed{false};
    CHost* pRunningWhenRemoved =
        session.AddHost(std::make_unique<CWatchedHost>(&m_fake, &m_target, bDestroyed));
    RunOnce(*pRemoved, m_target);
    const uint64_t nRemoved = pRemoved->GetId();
    const uint64_t nKept = pKept->GetId();
    EXPECT_EQ(session.FindHostById(nRemoved), pRemoved);
    session.RemoveHost(1);

    // A host removed while its monitor runs: the monitor's thread destroys it.
    pRunningWhenRemoved->Setup("host1", "", "", false, false);
    ASSERT_TRUE(pRunningWhenRemoved->StartThread(SM_MONITOR));
    const uint64_t nRunningWhenRemoved = pRunningWhenRemoved->GetId();
    session.RemoveHost(1);
    for (int i = 0; i < 500 && !bDestroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(bDestroyed);

    // New hosts, likely built where the removed ones were; and a copy of a kept host.
    CHost* pNew = session.AddHost(std::unique_ptr<CHost>(session.CreateHost()));
    CHost* pCopy = session.AddHost(*pKept);
    RunOnce(*pNew, m_target);

    struct
    {
        const char* pszCase;
        uint64_t nId;
        const CHost* pExpected;
        int nPosition;
    } const cases[] = {
        {"kept host", nKept, pKept, 0},
        {"removed idle host", nRemoved, nullptr, -1},
        {"removed running host", nRunningWhenRemoved, nullptr, -1},
        {"new host", pNew->GetId(), pNew, 1},
        {"copy of a host", pCopy->GetId(), pCopy, 2},
        {"no host", 0, nullptr, -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(session.FindHostById(c.nId), c.pExpected) << c.pszCase;
        EXPECT_EQ(session.FindHostPosition(c.nId), c.nPosition) << c.pszCase;
    }
    // Identities are never handed on: not to a copy, not to a host at a freed address.
    std::set<uint64_t> ids = {nKept, nRemoved, nRunningWhenRemoved, pNew->GetId(), pCopy->GetId()};
    EXPECT_EQ(ids.size(), 5u);
    // Every message the removed host sent names it, so none is taken for the new host's.
    std::set<uint64_t> senders = Senders(m_target);
    EXPECT_TRUE(senders.count(nRemoved));
    EXPECT_TRUE(senders.count(pNew->GetId()));

    std::vector<CHostSnapshot> snaps = session.HostSnapshots();
    ASSERT_EQ(snaps.size(), 3u);
    EXPECT_EQ(snaps[0].nId, nKept);
    EXPECT_EQ(snaps[1].nId, pNew->GetId());
    EXPECT_EQ(snaps[1].strAddress, "10.77.1.10");
    EXPECT_EQ(snaps[2].nId, pCopy->GetId());
}
