/*
 * Tests the computer-browsing helpers: DescribeComputer's text for version and type bits, and
 * MakeComputerEntry and MakeServerInfo, which turn browse results and announced services into
 * entries. It also tests BuildComputerRows with CheckAddToHostList for the list rows.
 * CComputerScan runs its workers against CScriptedEnumerator, a fake whose calls are counted under
 * a mutex, and the tests poll Snapshot with WaitUntil. CAvahiServerEnumerator is checked with no
 * reachable system bus.
 */
#include "tools/ComputerScan.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace qv::tools
{
namespace
{
using namespace platform;

struct CDescriptionCase
{
    uint32_t nMajor, nMinor, nType;
    const char* pszText;
};

// PDC wins over BDC when both bits are set, and a domain-controller bit without SERVER_NT still
// reads Workstation. Version 6.1 reads Unknown Workstation while an unknown server version reads
// just Unknown, and 4.10 without the NT bit is Windows 95/98/Me.
TEST(ToolsDescribeComputerTest, FollowsVersionTypeAndRole)
{
    const CDescriptionCase cases[] = {
        {5, 1, SV_TYPE_NT | SV_TYPE_WORKSTATION, "Windows XP Workstation"},
        {5, 0, SV_TYPE_NT | SV_TYPE_SERVER_NT | SV_TYPE_DOMAIN_CTRL, "Windows 2000 Server [PDC]"},
        {5, 2, SV_TYPE_NT | SV_TYPE_SERVER_NT | SV_TYPE_DOMAIN_BAKCTRL,
         "Windows 2003 Server [BDC]"},
        {5, 2, SV_TYPE_NT | SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL,
         "Windows 2003 Workstation [PDC]"},
        {4, 0, SV_TYPE_NT, "Windows NT Workstation"},
        {6, 0, SV_TYPE_NT | SV_TYPE_SERVER_NT, "Windows Vista Server"},
        {6, 1, SV_TYPE_NT, "Unknown Workstation"},
        {0, 0, SV_TYPE_NT | SV_TYPE_SERVER_NT, "Unknown"},
        {0, 0, SV_TYPE_SERVER_UNIX, "UNIX Server"},
        {0, 0, SV_TYPE_SERVER_UNIX | SV_TYPE_DOMAIN_BAKCTRL, "UNIX Server [BDC]"},
        {4, 10, SV_TYPE_WORKSTATION, "Windows 95/98/Me"},
    };
    for (const CDescriptionCase& c : cases)
        EXPECT_EQ(c.pszText, DescribeComputer(c.nMajor, c.nMinor, c.nType))
            << c.nMajor << "." << c.nMinor << " type " << std::hex << c.nType;
}

TEST(ToolsDescribeComputerTest, EntryMasksTheMajorVersion)
{
    SERVER_INFO_101 info;
    info.strName = "pc1";
    // 0x15 is 21; the entry reports 5, so only the low bits of the major version are kept before
    // it is described.
    info.nVersionMajor = 0x15; // high bits carry flags
    info.nVersionMinor = 1;
    info.nType = SV_TYPE_NT;
    CComputerEntry entry = MakeComputerEntry(info);
    EXPECT_EQ(5u, entry.nVersionMajor);
    EXPECT_EQ("Windows XP Workstation", entry.strWindows);
}

// nas.local in domain local loses its domain suffix, and the three services set the UNIX server,
// workstation and server bits. The comment puts the model text first, then Workstation before SMB,
// while _device-info adds no label.
TEST(ToolsAnnouncedHostTest, MapsServicesOntoTypeAndComment)
{
    CAnnouncedHost host{
        "nas.local", {"_smb._tcp", "_device-info._tcp", "_workstation._tcp"}, "Xserve"};
    SERVER_INFO_101 info = MakeServerInfo(host, "local");
    EXPECT_EQ("nas", info.strName);
    EXPECT_EQ(SV_TYPE_SERVER_UNIX | SV_TYPE_WORKSTATION | SV_TYPE_SERVER, info.nType);
    EXPECT_EQ("Xserve; Workstation, SMB", info.strComment);
    // With the UNIX server bit set, the description is UNIX Server even though the workstation bit
    // is set too.
    EXPECT_EQ("UNIX Server", MakeComputerEntry(info).strWindows);

    // box.example.org keeps its full name because its suffix is not the browsed domain, and with
    // no model text the comment is just SSH.
    SERVER_INFO_101 bare = MakeServerInfo({"box.example.org", {"_ssh._tcp"}, ""}, "local");
    EXPECT_EQ("box.example.org", bare.strName) << "only the browsed domain is cut off";
    EXPECT_EQ("SSH", bare.strComment);
}

// alpha and beta become rows in order, with item data 0 and 1; the predicate says beta is already
// in the host list, so its image is 2 rather than 1. The empty WORKGROUP domain becomes a
// Searching... row whose item data is 0xFFFF + 1, 65536, unlike the indexes 0 and 1.
TEST(ToolsComputerRowsTest, SearchingRowsComputersAndHostImages)
{
    CComputerEntry a;
    a.strName = "alpha";
    a.strWindows = "UNIX Server";
    a.strComment = "SSH";
    CComputerEntry b;
    b.strName = "beta";
    std::vector<CDomainSnapshot> arrDomains = {{"local", {a, b}}, {"WORKGROUP", {}}};
    std::vector<CComputerRow> arrRows =
        BuildComputerRows(arrDomains, [](const std::string& s) { return s == "beta"; });
    ASSERT_EQ(3u, arrRows.size());
    EXPECT_EQ("alpha", arrRows[0].strComputer);
    EXPECT_EQ("local", arrRows[0].strDomain);
    EXPECT_EQ("UNIX Server", arrRows[0].strWindows);
    EXPECT_EQ("SSH", arrRows[0].strComment);
    EXPECT_EQ(0u, arrRows[0].nItemData);
    EXPECT_EQ(1, arrRows[0].nImage);
    EXPECT_EQ(2, arrRows[1].nImage);
    EXPECT_EQ(1u, arrRows[1].nItemData);
    EXPECT_EQ("Searching...", arrRows[2].strComputer);
    EXPECT_EQ("WORKGROUP", arrRows[2].strDomain);
    EXPECT_EQ(0xFFFFu + 1, arrRows[2].nItemData);

    std::string strMessage;
    // CheckAddToHostList returns 0 for a row that can be added, and -1 with a message for a row
    // already listed or still being searched.
    EXPECT_EQ(0, CheckAddToHostList(arrRows[0], strMessage));
    EXPECT_EQ(-1, CheckAddToHostList(arrRows[1], strMessage));
    EXPECT_EQ("This host is already in the host list.", strMessage);
    EXPECT_EQ(-1, CheckAddToHostList(arrRows[2], strMessage));
    EXPECT_EQ("This domain/workgroup is currently being searched and cannot be added.", strMessage);
}

// A fake browse service: a scripted domain list, and per domain either computers or a failure.
class CScriptedEnumerator : public IServerEnumerator
{
public:
    // Domain enumeration returns each scripted name. Computer enumeration counts the call per
    // domain, may sleep, then fails for m_strFailing or returns one computer named pc- plus the
    // domain. That computer is version 5.1 NT, which describes as Windows XP Workstation.
    uint32_t NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                           std::vector<SERVER_INFO_101>& arrServers) override
    {
        std::lock_guard lock(m_mutex);
        arrServers.clear();
        if (nServerType == SV_TYPE_DOMAIN_ENUM)
        {
            ++m_nDomainCalls;
            for (const std::string& strName : m_arrDomains)
                arrServers.push_back({PLATFORM_ID_NT, strName, 0, 0, SV_TYPE_DOMAIN_ENUM, {}});
            return NERR_Success;
        }
        ++m_mapComputerCalls[strDomain];
        if (m_nDelayMs > 0)
        {
            ++m_nInside;
            // The mutex is released during the sleep so other workers and ComputerCalls are not
            // held up, and taken again before the lock_guard releases it at return; m_nInside
            // counts calls currently in the sleep.
            m_mutex.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nDelayMs));
            m_mutex.lock();
            --m_nInside;
        }
        if (strDomain == m_strFailing)
            return ERROR_NO_BROWSER_SERVERS_FOUND;
        arrServers.push_back({PLATFORM_ID_NT, "pc-" + strDomain, 5, 1, SV_TYPE_NT, "desk"});
        return NERR_Success;
    }
    // operator[] inserts a zero count for a domain not yet called, so an unseen domain reads 0.
    int ComputerCalls(const std::string& strDomain)
    {
        std::lock_guard lock(m_mutex);
        return m_mapComputerCalls[strDomain];
    }

    std::mutex m_mutex;
    std::vector<std::string> m_arrDomains{"local", "OFFICE"};
    std::string m_strFailing = "OFFICE";
    int m_nDomainCalls = 0;
    int m_nDelayMs = 0;
    // Atomic because DestructionWaitsForWorkersInsideAnEnumeration reads it without the mutex.
    std::atomic<int> m_nInside{0};
    std::map<std::string, int> m_mapComputerCalls;
};

// Polls done every 20 ms and gives up once the deadline has passed; a condition already true
// returns at once without sleeping.
bool WaitUntil(const std::function<bool()>& done, int nTimeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// local yields one computer, while OFFICE always fails and stays empty; the test then waits for a
// third OFFICE call. After Stop the snapshot is empty at once, and IsRunning turns false within
// two seconds.
TEST(ToolsComputerScanTest, ListsDomainsAndReplacesFailedWorkers)
{
    CScriptedEnumerator enumerator;
    CComputerScan scan(enumerator, 0, 250);
    scan.Start();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            auto arr = scan.Snapshot();
            return arr.size() == 2 && !arr[0].arrComputers.empty();
        },
        5000));
    std::vector<CDomainSnapshot> arrDomains = scan.Snapshot();
    EXPECT_EQ("local", arrDomains[0].strName);
    EXPECT_EQ("pc-local", arrDomains[0].arrComputers[0].strName);
    EXPECT_EQ("Windows XP Workstation", arrDomains[0].arrComputers[0].strWindows);
    EXPECT_EQ("OFFICE", arrDomains[1].strName);
    EXPECT_TRUE(arrDomains[1].arrComputers.empty()) << "shown as Searching...";
    // The failing domain's worker ends; each domain pass starts a new one.
    ASSERT_TRUE(WaitUntil([&] { return enumerator.ComputerCalls("OFFICE") >= 3; }, 5000));
    scan.Stop();
    EXPECT_TRUE(scan.Snapshot().empty());
    ASSERT_TRUE(WaitUntil([&] { return !scan.IsRunning(); }, 2000));
}

// With no failing domain, Start right after Stop makes IsRunning true at once, and the scan lists
// both domains again.
TEST(ToolsComputerScanTest, RestartsAfterStop)
{
    CScriptedEnumerator enumerator;
    enumerator.m_strFailing.clear();
    CComputerScan scan(enumerator, 0, 250);
    scan.Start();
    ASSERT_TRUE(WaitUntil([&] { return scan.Snapshot().size() == 2; }, 5000));
    scan.Stop();
    scan.Start();
    EXPECT_TRUE(scan.IsRunning());
    ASSERT_TRUE(WaitUntil([&] { return scan.Snapshot().size() == 2; }, 5000));
}

// Each computer call sleeps 400 ms, and the scan is destroyed once a worker is inside that sleep.
// m_nInside being 0 afterwards shows the destructor returned only after that worker left
// NetServerEnum.
TEST(ToolsComputerScanTest, DestructionWaitsForWorkersInsideAnEnumeration)
{
    CScriptedEnumerator enumerator;
    enumerator.m_nDelayMs = 400;
    {
        CComputerScan scan(enumerator, 0, 250);
        scan.Start();
        ASSERT_TRUE(WaitUntil([&] { return enumerator.m_nInside.load() > 0; }, 5000));
    }
    EXPECT_EQ(0, enumerator.m_nInside.load());
}

// The system bus address points at a path that does not exist, so no daemon can be reached. Both
// the domain list and a domain's computers must then report ERROR_NO_BROWSER_SERVERS_FOUND and
// leave the vector empty, rather than return an empty success.
TEST(ToolsAvahiEnumeratorTest, NoDaemonIsAnErrorNotAnEmptyList)
{
    // Before any thread of this process reads the environment.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qv-tools-no-bus", 1);
    CAvahiServerEnumerator enumerator(500);
    std::vector<SERVER_INFO_101> arrServers;
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrServers));
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_ALL, "local", arrServers));
    EXPECT_TRUE(arrServers.empty());
}
} // namespace
} // namespace qv::tools
