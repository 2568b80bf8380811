/*
 * Tests that run CPDH monitors against a fake platform and a recording message target, plus direct
 * tests of the free helpers for dates, passwords and failure wording. A typical test builds a
 * CPDH, calls Setup, then StartThread with a mode, and waits until enough WM_HOST_STATUS messages
 * have arrived or the monitor is idle. If the run would otherwise continue, the test calls
 * Disconnect and waits for idle again. It then checks the result code, status codes, names, the
 * counter paths added and the monitor's debug log. Tests that build their own fake call
 * WaitProbesDone before that fake goes out of scope, because port probes can outlive the run that
 * started them.
 */
#include "MonitorTestSupport.h"
#include "monitor/StatusText.h"

#include <algorithm>

using namespace qv;
using namespace qv::test;

namespace
{
// Exact, whole-string match by linear search; a substring does not count.
bool Contains(const std::vector<std::string>& arr, const std::string& str)
{
    return std::find(arr.begin(), arr.end(), str) != arr.end();
}

// Reads the monitor's event log directly, in logged order, so tests can look for exact debug
// wordings.
std::vector<std::string> DebugTexts(const CPDH& pdh)
{
    std::vector<std::string> arr;
    for (const CHostEvent& e : pdh.m_log.Events())
        arr.push_back(e.strMessage);
    return arr;
}
} // namespace

TEST_F(CMonitorTest, GoodRunPostsTheStatusSequenceAndStopsOnRequest)
{
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    // WaitFor waits up to 5000 ms for five status messages; the five are the start-up codes up to
    // the first values.
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 5));
    EXPECT_EQ(StatusCodes(m_target), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(pdh.GetAddress(), "10.77.1.10");
    EXPECT_EQ(pdh.m_nPort, 445);
    EXPECT_EQ(pdh.GetStatusText(), "Querying...");
    EXPECT_TRUE(pdh.m_bValuesValid);
    EXPECT_EQ(pdh.GetValue(CpuLoad, 1), 42);
    EXPECT_EQ(pdh.GetValue(CpuLoad, 0), 42);

    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    auto codes = StatusCodes(m_target);
    // The next check reads the second-to-last code, so at least two codes must exist or indexing
    // would go out of range.
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], HS_DISCONNECTING);
    EXPECT_EQ(codes.back(), HS_DISCONNECTED);
    EXPECT_EQ(pdh.m_nResult, MR_OK);
    EXPECT_FALSE(pdh.m_bFailed);
    EXPECT_FALSE(pdh.m_bValuesValid);
    EXPECT_EQ(pdh.GetStatusText(), "Disconnected");
    // Values and lists outlive the run.
    EXPECT_EQ(pdh.GetCpuNames(), (std::vector<std::string>{"All CPUs", "CPU #1"}));
    EXPECT_TRUE(Contains(DebugTexts(pdh), "CPDH::StartThread(0)"));
}

// A sample opens with the main query's collection that closed the sample before it, so after
// the first sample the main query is collected once per sample; the process query, rebuilt for
// every sample, is collected at both ends. The order is written down with the sample count each
// collection saw (1 through the first two samples: the first one resets it), and "|" where the
// values of a sample are read.
TEST_F(CMonitorTest, SamplesAfterTheFirstCollectTheMainQueryOnce)
{
    struct CCase
    {
        bool bList;
        // Compared as a prefix of the recorded trace: "M" or "L" plus the sample count for each
        // collection, and "|" for a read.
        const char* pszOrder; // the first three samples
    };
    const CCase cases[] = {
        {false, "M1 M1 | M1 | M2 | "},
        {true, "M1 L1 M1 L1 | L1 M1 L1 | L2 M2 L2 | "},
    };
    for (const CCase& c : cases)
    {
        CFakeMonitorPlatform fake;
        SetupSimpleHost(fake);
        CRecordingMessageTarget target;
        CPDH pdh(&fake, &target);
        std::mutex mutex;
        std::string strOrder;
        // Runs on the monitor's thread; the mutex also guards the final read of strOrder on the
        // test thread.
        fake.m_fnOnCollect = [&](int, bool bProcessQuery)
        {
            std::lock_guard lock(mutex);
            strOrder += (bProcessQuery ? "L" : "M") + std::to_string(pdh.m_nSamples.load()) + " ";
        };
        // The original reader is copied and captured by value so the wrapper can delegate to it
        // without calling itself.
        auto fnReading = fake.m_fnReading;
        fake.m_fnReading = [&, fnReading](const std::string& strPath, int nCollect)
        {
            std::lock_guard lock(mutex);
            // Many counters are read per sample, but only the first read after a collection adds a
            // marker, so one "| " stands for a whole sample's reads.
            if (!strOrder.ends_with("| "))
                strOrder += "| ";
            return fnReading(strPath, nCollect);
        };
        pdh.Setup("host1", "", "", false, false);
        pdh.EnableProcessList(c.bList);
        ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
        ASSERT_TRUE(target.WaitFor(WM_HOST_STATUS, 5000, 5));
        // Polls for up to 5 seconds (500 × 10 ms) until four samples exist, which covers the three
        // samples in the expected prefix.
        for (int i = 0; i < 500 && pdh.m_nSamples < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pdh.Disconnect(false);
        ASSERT_TRUE(WaitIdle(pdh, target));
        std::lock_guard lock(mutex);
        const std::string strExpected = c.pszOrder;
        // Only a prefix is compared because more collections may happen before the stop takes
        // effect.
        EXPECT_EQ(strOrder.substr(0, strExpected.size()), strExpected)
            << "process list " << c.bList << ": " << strOrder;
        // The probes still use this iteration's fake, which is destroyed when the iteration ends.
        ASSERT_TRUE(WaitProbesDone());
    }
}

TEST_F(CMonitorTest, AddsTheWholeCounterSetWithFullPaths)
{
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 5));
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    // Order matters: every path carries the resolved address, not the host name, in the order the
    // counters were added.
    const std::vector<std::string> expected = {
        "\\\\10.77.1.10\\System\\System Up Time",
        "\\\\10.77.1.10\\Processor(0)\\% Processor Time",
        "\\\\10.77.1.10\\System\\Processes",
        "\\\\10.77.1.10\\System\\Threads",
        "\\\\10.77.1.10\\Memory\\Committed Bytes",
        "\\\\10.77.1.10\\Memory\\Pages/sec",
        "\\\\10.77.1.10\\Paging File(_Total)\\% Usage",
        "\\\\10.77.1.10\\LogicalDisk(C:)\\Free Megabytes",
        "\\\\10.77.1.10\\LogicalDisk(C:)\\% Free Space",
        "\\\\10.77.1.10\\LogicalDisk(C:)\\Disk Read Bytes/sec",
        "\\\\10.77.1.10\\LogicalDisk(C:)\\Disk Write Bytes/sec",
        "\\\\10.77.1.10\\LogicalDisk(C:)\\% Disk Read Time",
        "\\\\10.77.1.10\\LogicalDisk(C:)\\% Disk Write Time",
        "\\\\10.77.1.10\\Network Interface(eth0)\\Current Bandwidth",
        "\\\\10.77.1.10\\Network Interface(eth0)\\Bytes Received/sec",
        "\\\\10.77.1.10\\Network Interface(eth0)\\Bytes Sent/sec",
    };
    EXPECT_EQ(m_fake.AddedPaths(), expected);
}

TEST_F(CMonitorTest, OldHostTakesCountsFromObjectsAndMissingObjectsFallBack)
{
    // Version 4 with no ProductName; no logical disks (physical ones instead); no adapters.
    m_fake.m_mapRegistry["SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"] = {
        {"CurrentVersion", {pdh::REG_SZ, "4.0", 0}},
        {"CurrentBuildNumber", {pdh::REG_SZ, "1381", 0}},
        {"CSDVersion", {pdh::REG_SZ, "Service Pack 6", 0}}};
    // With no logical disks or adapters to enumerate, the monitor has to use physical disks and
    // give up free-space and network counters.
    m_fake.m_mapInstances.erase("LogicalDisk");
    m_fake.m_mapInstances.erase("Network Interface");
    m_fake.m_mapInstances["PhysicalDisk"] = {"0 C:", "_Total/_Total"};
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_INVENTORY));
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    EXPECT_EQ(pdh.m_nResult, MR_OK);
    EXPECT_EQ(pdh.GetOsName(), "Microsoft Windows NT");
    EXPECT_EQ(pdh.GetOsVersion(), "4.0.1381 (Service Pack 6)");
    EXPECT_EQ(pdh.m_nMajorVersion, 4);
    EXPECT_EQ(pdh.m_nDiskObject, 234);
    EXPECT_FALSE(pdh.m_bDiskFree);
    EXPECT_FALSE(pdh.m_bNetwork);
    // Only "0 C:" becomes a drive name; the "_Total/_Total" instance adds no entry beside the "All
    // Disk Drives" entry.
    EXPECT_EQ(pdh.GetDiskNames(), (std::vector<std::string>{"All Disk Drives", "Drive 0 C:"}));
    // With no adapters the list still holds its leading "All Network Adapters" entry.
    EXPECT_EQ(pdh.GetNetNames(), (std::vector<std::string>{"All Network Adapters"}));

    // A full run then asks Objects for the counts and adds no free-space or network counters.
    m_target.Clear();
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 5));
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    auto paths = m_fake.AddedPaths();
    EXPECT_TRUE(Contains(paths, "\\\\10.77.1.10\\Objects\\Processes"));
    EXPECT_TRUE(Contains(paths, "\\\\10.77.1.10\\Objects\\Threads"));
    // Checks every added path, so no free-space or network counter can slip in under another
    // object.
    for (const std::string& p : paths)
    {
        EXPECT_EQ(p.find("Free"), std::string::npos) << p;
        EXPECT_EQ(p.find("Network"), std::string::npos) << p;
    }
}

TEST_F(CMonitorTest, SystemInformationTexts)
{
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_INVENTORY));
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    EXPECT_EQ(pdh.GetOsName(), "Microsoft Windows XP");
    EXPECT_EQ(pdh.GetOsVersion(), "5.1.2600 (Service Pack 2)");
    EXPECT_EQ(pdh.m_nMinorVersion, 1);
    EXPECT_EQ(pdh.GetBiosDate(), "Thursday, July 15, 1999");
    // The test checks the install date only up to the opening parenthesis; rfind at position 0
    // tests for a prefix.
    EXPECT_EQ(pdh.GetInstallDate().rfind("Friday, June 24, 2005 (", 0), 0u) << pdh.GetInstallDate();
}

TEST(BiosDate, TwoDigitYearsAndMalformedTexts)
{
    // Two-digit years 70–99 map to 19xx and 00–69 to 20xx: "70" gives 1970 and "69" gives 2069.
    // Any field not exactly two digits, and empty input, give empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"07/15/99", "Thursday, July 15, 1999"},
        {"03/02/05", "Wednesday, March 2, 2005"},
        {"01/01/70", "Thursday, January 1, 1970"},
        {"12/31/69", "Tuesday, December 31, 2069"},
        {"", ""},
        {"7/1/99", ""},
        {"xx/yy/zz", ""},
    };
    for (const auto& [bios, text] : cases)
        EXPECT_EQ(FormatBiosDate(bios), text) << bios;
}

TEST_F(CMonitorTest, HardwareKeyFailureFailsTheRunAfterTheSoftwareKeyWasRead)
{
    // The software key is still there, yet the OS name read from it is empty once the run has
    // failed.
    m_fake.m_mapRegistry.erase("HARDWARE\\DESCRIPTION\\System");
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    EXPECT_EQ(pdh.m_nResult, MR_SYSTEM_INFO);
    EXPECT_EQ(pdh.GetOsName(), "");
    EXPECT_EQ(StatusCodes(m_target).back(), HS_FAILED);
    EXPECT_EQ(pdh.GetStatusText(), "Failed");
}

TEST_F(CMonitorTest, UnresolvedNameFailsThenRetriesWithTheNameAsAddress)
{
    // With no port results, nothing answers; the name also fails to resolve and the run ends with
    // codes 1 then 9.
    m_fake.m_mapPortResults.clear();
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("nosuchhost", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    EXPECT_EQ(pdh.m_nResult, MR_RESOLVE);
    EXPECT_EQ(StatusCodes(m_target), (std::vector<int64_t>{1, 9}));
    EXPECT_EQ(pdh.GetAddress(), "nosuchhost");

    // With a reconnect delay the next attempt skips resolution and fails at the port check.
    m_target.Clear();
    // Once the address has fallen back to the name, a reconnect delay of 1 makes the monitor retry
    // by itself, each attempt posting 1, 2, 3, 9.
    pdh.m_nReconnectDelay = 1;
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 8000, 8)); // 1, 2, 3, 9 (wait), twice
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    EXPECT_EQ(pdh.m_nResult, MR_PORTS);
    auto codes = StatusCodes(m_target);
    // Cut to eight because further retries may post more codes before the stop takes effect; the
    // last code is still checked to be HS_DISCONNECTED.
    codes.resize(8);
    EXPECT_EQ(codes, (std::vector<int64_t>{1, 2, 3, 9, 1, 2, 3, 9}));
    EXPECT_EQ(StatusCodes(m_target).back(), HS_DISCONNECTED);
    EXPECT_EQ(pdh.GetStatusText(), "Disconnected");
}

TEST_F(CMonitorTest, PortRaceWinnerRules)
{
    struct CCase
    {
        std::map<int, int> mapPorts;
        int nTransport;
        int nExpectedPort;
        int nExpectedResult;
    };
    // If 139 and 445 both give 0 in the same poll, 139 wins. If only 445 gives 0, it wins. If
    // neither does and the transport probe gives 0, the monitor uses kTransportPort. With the
    // transport probe at -1 the run fails with MR_PORTS.
    const CCase cases[] = {
        {{{139, 0}, {445, 0}}, 0, 139, MR_OK}, // all answer in the same poll: 139 first
        {{{139, 2}, {445, 0}}, 0, 445, MR_OK},
        {{{139, 2}, {445, 2}}, 0, CPDH::kTransportPort, MR_OK},
        {{{139, 1}, {445, 3}}, -1, 0, MR_PORTS},
    };
    for (const CCase& c : cases)
    {
        CFakeMonitorPlatform fake;
        SetupSimpleHost(fake);
        fake.m_mapPortResults = c.mapPorts;
        fake.m_nMachineProbe = c.nTransport;
        fake.m_nProbeDelayMs = 30; // every probe ends between two polls
        CRecordingMessageTarget target;
        CPDH pdh(&fake, &target);
        pdh.Setup("10.77.1.10", "", "", false, false);
        ASSERT_TRUE(pdh.StartThread(SM_INVENTORY));
        ASSERT_TRUE(WaitIdle(pdh, target));
        EXPECT_EQ(pdh.m_nResult, c.nExpectedResult);
        // m_nPort is checked only on success; the test fixes no port value for a failed race.
        if (c.nExpectedResult == MR_OK)
        {
            EXPECT_EQ(pdh.m_nPort, c.nExpectedPort);
        }
        ASSERT_TRUE(WaitProbesDone()); // the losers still use this case's fake
    }
}

TEST_F(CMonitorTest, StopDuringPortCheckEndsCleanly)
{
    // Probes take 3 seconds, but WaitIdle below allows only 2, so the stop cannot be waiting for a
    // probe to end.
    m_fake.m_nProbeDelayMs = 3000;
    CPDH pdh(&m_fake, &m_target);
    pdh.Setup("host1", "", "", false, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 3)); // connecting
    pdh.Disconnect(false);
    ASSERT_TRUE(WaitIdle(pdh, m_target, 2000)); // well before any probe ends
    // A requested stop during connecting counts as success, not as a port failure.
    EXPECT_EQ(pdh.m_nResult, MR_OK);
    EXPECT_EQ(StatusCodes(m_target).back(), HS_DISCONNECTED);
}

TEST_F(CMonitorTest, MinorErrorsFailOnlyWhenNotIgnored)
{
    struct CCase
    {
        PDH_STATUS nStatus;
        bool bIgnore;
        bool bFails;
    };
    // Success codes never fail. PDH_NO_DATA and PDH_UNABLE_MAP_NAME_FILES fail only when minor
    // errors are not ignored. Other warnings and errors fail either way.
    const CCase cases[] = {
        {0x00000000, false, false}, {0x00000001, false, false},
        {0x800007D5, true, false},                             // PDH_NO_DATA
        {0x800007D5, false, true},  {0x80000BD5, true, false}, // PDH_UNABLE_MAP_NAME_FILES
        {0x800007D0, true, true}, // PDH_CSTATUS_NO_MACHINE is never minor
        {0x800007D9, true, true}, // a warning not on the list
        {0xC0000BDB, true, true}, // PDH_ACCESS_DENIED
    };
    for (const CCase& c : cases)
    {
        // PdhFailed reads this global setting; TearDown restores it to true for later tests.
        GetSettings().IgnoreMinorErrors = c.bIgnore;
        EXPECT_EQ(CPDH::PdhFailed(c.nStatus), c.bFails)
            << std::hex << c.nStatus << " ignore " << c.bIgnore;
    }

    // A run whose second collection gives PDH_NO_DATA fails only with the setting off.
    for (bool bIgnore : {false, true})
    {
        GetSettings().IgnoreMinorErrors = bIgnore;
        CFakeMonitorPlatform fake;
        SetupSimpleHost(fake);
        // Only the second collection returns the configured status; other collections succeed.
        fake.m_nFailCollect = 2;
        fake.m_nCollectStatus = pdh::PDH_NO_DATA;
        CRecordingMessageTarget target;
        CPDH pdh(&fake, &target);
        pdh.Setup("host1", "", "", false, false);
        ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
        // When the error is ignored the run keeps sampling and must be stopped; otherwise it fails
        // by itself and WaitIdle is enough.
        if (bIgnore)
        {
            ASSERT_TRUE(target.WaitFor(WM_HOST_STATUS, 5000, 5));
            pdh.Disconnect(false);
        }
        ASSERT_TRUE(WaitIdle(pdh, target));
        EXPECT_EQ(pdh.m_nResult, bIgnore ? MR_OK : MR_COLLECT2);
        // The status is recorded even when it was ignored and the run succeeded.
        EXPECT_EQ(pdh.m_nPdhStatus, pdh::PDH_NO_DATA);
        EXPECT_EQ(StatusCodes(target).back(), bIgnore ? HS_DISCONNECTED : HS_FAILED);
        ASSERT_TRUE(WaitProbesDone());
    }
}

TEST_F(CMonitorTest, AccessDeniedIsKeptForTheWording)
{
    m_fake.m_nConnectStatus = pdh::PDH_ACCESS_DENIED;
    CPDH pdh(&m_fake, &m_target);
    // The password text "wrong" is searched for in every logged line below; the status is kept so
    // DescribeFailure can word the message as access denied.
    pdh.Setup("host1", "admin", "wrong", true, false);
    ASSERT_TRUE(pdh.StartThread(SM_MONITOR));
    ASSERT_TRUE(WaitIdle(pdh, m_target));
    EXPECT_EQ(pdh.m_nResult, MR_CONNECT);
    EXPECT_EQ(pdh.m_nPdhStatus, pdh::PDH_ACCESS_DENIED);
    auto texts = DebugTexts(pdh);
    EXPECT_TRUE(Contains(texts, "ConnectToHost(), error: 0xC0000BDB"));
    for (const std::string& t : texts)
        EXPECT_EQ(t.find("wrong"), std::string::npos) << "password logged: " << t;
}

namespace
{
// Sets a flag owned by the test from its destructor, so the test can see deletion done by the
// monitor's own thread; the flag must outlive the object.
class CWatchedPDH : public CPDH
{
public:
    CWatchedPDH(IMonitorPlatform* pPdh, IMessageTarget* pTarget, std::atomic<bool>& bDestroyed)
        : CPDH(pPdh, pTarget), m_bDestroyed(bDestroyed)
    {
    }
    ~CWatchedPDH() override { m_bDestroyed = true; }

private:
    std::atomic<bool>& m_bDestroyed;
};
} // namespace

TEST_F(CMonitorTest, DisconnectWithDeletionDestroysTheObjectFromItsThread)
{
    std::atomic<bool> bDestroyed{false};
    auto* pPdh = new CWatchedPDH(&m_fake, &m_target, bDestroyed);
    pPdh->Setup("host1", "", "", false, false);
    ASSERT_TRUE(pPdh->StartThread(SM_MONITOR));
    ASSERT_TRUE(m_target.WaitFor(WM_HOST_STATUS, 5000, 5));
    size_t nBefore = StatusCodes(m_target).size();
    // With true the monitor deletes itself, so the test never deletes pPdh and must not touch it
    // afterwards.
    pPdh->Disconnect(true);
    for (int i = 0; i < 300 && !bDestroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(bDestroyed);
    // The extra 50 ms catches any status message posted late after the deletion.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(StatusCodes(m_target).size(), nBefore); // not even HS_DISCONNECTING
}

TEST_F(CMonitorTest, DisconnectOfAnIdleMonitorDoesNothing)
{
    CPDH pdh(&m_fake, &m_target);
    // On a monitor that never started, neither a message nor a stop request results.
    pdh.Disconnect(true);
    EXPECT_TRUE(m_target.Messages().empty());
    EXPECT_FALSE(pdh.m_bStop);
    EXPECT_EQ(pdh.GetStatusText(), "Disconnected");
}

TEST_F(CMonitorTest, DottedNameTakesItsReverseNameOnlyWhenThatResolves)
{
    // A reverse name is kept only if it resolves forward again; otherwise the name stays the
    // dotted text, and the address is the dotted text in both cases.
    m_fake.m_mapReverse["10.77.1.10"] = "host1"; // resolves forward
    m_fake.m_mapReverse["10.77.1.11"] = "ghost"; // does not
    for (const auto& [strDotted, strName] :
         {std::pair{"10.77.1.10", "host1"}, std::pair{"10.77.1.11", "10.77.1.11"}})
    {
        CPDH pdh(&m_fake, &m_target);
        pdh.Setup(strDotted, "", "", false, false);
        ASSERT_TRUE(pdh.StartThread(SM_RESOLVE));
        ASSERT_TRUE(WaitIdle(pdh, m_target));
        EXPECT_EQ(pdh.m_nResult, MR_OK);
        EXPECT_EQ(pdh.GetName(), strName);
        EXPECT_EQ(pdh.GetAddress(), strDotted);
    }
}

TEST(MonitorPassword, StoredFormRoundTripsAndMatchesTheKnownLayout)
{
    // Key byte 'a' + 'b' = 0xC3; 'x' ^ 0xC3 = 0xBB, then the terminating zero: "uwA=".
    EXPECT_EQ(CPDH::ScramblePassword("x", "a", "b"), "uwA=");
    EXPECT_EQ(CPDH::UnscramblePassword("uwA=", "a", "b"), "x");
    // Covers the empty password, non-ASCII bytes with both quote kinds, and a 300-character
    // password.
    for (const std::string& strPassword :
         {std::string(""), std::string("p\xC3\xA4ss w'\"rd"), std::string(300, 'z')})
    {
        std::string strStored = CPDH::ScramblePassword(strPassword, "host1", "admin");
        EXPECT_EQ(CPDH::UnscramblePassword(strStored, "host1", "admin"), strPassword);
    }
    // Text that is not valid base64 unscrambles to an empty string.
    EXPECT_EQ(CPDH::UnscramblePassword("not base64!", "a", "b"), "");

    // No thread is started here, so a null platform and target are enough.
    CPDH pdh(nullptr, nullptr);
    // With the final flag set, Setup takes the password in its stored form and unscrambles it;
    // GetScrambledPassword turns it back into that stored form.
    pdh.Setup("host1", "admin", CPDH::ScramblePassword("secret", "host1", "admin"), true, true);
    EXPECT_EQ(pdh.m_strPassword, "secret");
    EXPECT_EQ(pdh.GetScrambledPassword(), CPDH::ScramblePassword("secret", "host1", "admin"));
}

TEST(MonitorCopy, AssignmentCopiesIdentityAndListsAndEqualityIgnoresTheAddress)
{
    CPDH a(nullptr, nullptr), b(nullptr, nullptr);
    a.Setup("host1", "admin", "pw", true, false);
    a.m_strAddress = "10.77.1.10";
    a.m_arrCpus = {"All", "0", "1"};
    a.m_nCounterIndex = 180;
    a.m_nSamples = 7;
    b = a;
    EXPECT_EQ(b.m_strAddress, "10.77.1.10");
    EXPECT_EQ(b.m_arrCpus, a.m_arrCpus);
    EXPECT_EQ(b.m_nCounterIndex, 180);
    // Assignment copies names, address, lists and counter index, but the sample count comes back
    // as 1 instead of 7.
    EXPECT_EQ(b.m_nSamples, 1); // values and counters are not copied
    b.m_strAddress = "10.77.1.11";
    // Equality ignores the address but compares the login flag.
    EXPECT_TRUE(a == b);
    b.m_bLogin = 0;
    EXPECT_FALSE(a == b);
}

TEST(MonitorWording, FailureTextsByResultAndStatus)
{
    struct CCase
    {
        int32_t nResult;
        uint32_t nStatus;
        uint32_t nDelay;
        const char* pszTitle;
        const char* pszLog;
        const char* pszDetail = "";
    };
    // A positive delay appends "Retrying in N seconds." A detail replaces the generic cause for
    // the system-info and values cases, but access denied and the port text keep their own
    // wording.
    const CCase cases[] = {
        {MR_RESOLVE, 0, 0, "Address Resolve Failed", "Failed to resolve address for host 'h'."},
        {MR_PORTS, 0, 15, "Failed To Connect",
         "Failed to connect to port 139, 445 or 22 on host 'h'. Retrying in 15 seconds."},
        {MR_CONNECT, pdh::PDH_ACCESS_DENIED, 0, "Failed To Connect",
         "Access denied logging on to host 'h'."},
        {MR_SYSTEM_INFO, pdh::PDH_CSTATUS_NO_MACHINE, 0, "Failed To Connect",
         "Failed to open registry on host 'h'."},
        {MR_ADD_COUNTERS, 0xC0000BB8, 0, "Failed To Connect", "Failed to connect to host 'h'."},
        {MR_ADD_PROCESS_COUNTERS, pdh::PDH_ACCESS_DENIED, 0, "Connection Failed",
         "Connection to host 'h' failed."},
        {MR_PROCESS_VALUES, 0, 0, "Connection Failed", "Connection to host 'h' failed."},
        // What the service knew of the cause replaces the guess; access denied keeps its words.
        {MR_SYSTEM_INFO, pdh::PDH_CSTATUS_NO_MACHINE, 15, "Failed To Connect",
         "Failed to connect to host 'h': h:22: no SSH greeting. Retrying in 15 seconds.",
         "h:22: no SSH greeting"},
        {MR_CONNECT, pdh::PDH_ACCESS_DENIED, 0, "Failed To Connect",
         "Access denied logging on to host 'h'.", "h:22: authentication refused"},
        {MR_VALUES, 0, 0, "Connection Failed", "Connection to host 'h' failed: h:22: lost.",
         "h:22: lost"},
        {MR_PORTS, 0, 0, "Failed To Connect",
         "Failed to connect to port 139, 445 or 22 on host 'h'.", "h:22: refused"},
    };
    for (const CCase& c : cases)
    {
        CFailureText text =
            DescribeFailure(c.nResult, c.nStatus, "h", c.nDelay, false, c.pszDetail);
        EXPECT_EQ(text.strTitle, c.pszTitle) << c.nResult;
        EXPECT_EQ(text.strText, c.pszLog) << c.nResult;
    }
    // With the multi-line flag set, the retry sentence goes on its own line.
    EXPECT_EQ(DescribeFailure(MR_PORTS, 0, "h", 15, true).strText,
              "Failed to connect to port 139, 445 or 22 on host 'h'.\nRetrying in 15 seconds.");
    // The last argument replaces 22 in the listed ports.
    EXPECT_EQ(DescribeFailure(MR_PORTS, 0, "h", 0, false, {}, 2222).strText,
              "Failed to connect to port 139, 445 or 2222 on host 'h'.");
    EXPECT_EQ(DescribeHostStatus(HS_VALUES_READY, "h"), "Data available for host 'h'");
    // Status codes with no text give an empty string.
    EXPECT_EQ(DescribeHostStatus(HS_PROCESSES_READY, "h"), "");
}
