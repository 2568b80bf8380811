/*
 * Tests the decision and formatting helpers behind the main window, with no window involved. They
 * cover row and panel texts built from a CHostSnapshot, what a selection or status change should
 * trigger, close box handling, process sampling, queued requests, UTF-8 cutting, process row keys
 * and the tray tooltip. ValidHost builds a snapshot whose first CPU choice is "All".
 */
#include <gtest/gtest.h>

#include <set>

#include "app/MainWindowLogic.h"
#include "common/Messages.h"

namespace qv
{
namespace
{
// Every series gets three zeros. CPU load holds 42, 40 and 44 for All, CPU 0 and CPU 1, with
// averages 10, 9 and 11. CPU threads gets a single value too large for 32 bits.
CHostSnapshot ValidHost()
{
    CHostSnapshot snap;
    snap.nId = 7;
    snap.strName = "web01";
    snap.strAddress = "10.77.1.10";
    snap.strStatus = "Querying...";
    snap.bValuesValid = true;
    snap.arrCpus = {"All", "CPU 0", "CPU 1"};
    snap.arrDisks = {"All", "/"};
    snap.arrNets = {"All", "eth0"};
    for (auto& arr : snap.arrValues)
        arr.assign(3, 0);
    for (auto& arr : snap.arrAverages)
        arr.assign(3, 0);
    snap.arrValues[CpuLoad] = {42, 40, 44};
    snap.arrAverages[CpuLoad] = {10, 9, 11};
    snap.arrValues[CpuThreads] = {5000000000LL};
    return snap;
}
} // namespace

TEST(MainWindowLogic, BoundedPositionTable)
{
    struct
    {
        int64_t nPosition;
        size_t nSize;
        size_t nExpected;
    } cases[] = {{0, 3, 0}, {2, 3, 2}, {3, 3, 0}, {-1, 3, 0}, {99, 0, 0}, {INT64_MIN, 5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(BoundedPosition(c.nPosition, c.nSize), c.nExpected) << c.nPosition;
}

TEST(MainWindowLogic, HostRowShowsStatusUntilValuesAreValid)
{
    CHostSnapshot snap = ValidHost();
    // The last argument picks the value series: 0 gives CPU load's first value 42, and 2 gives the
    // threads value. A true fourth argument shows the address in place of the name.
    CHostRow row = MakeHostRow(snap, 3, 1, false, 0);
    EXPECT_EQ(row.nId, 7u);
    EXPECT_EQ(row.strName, "web01");
    EXPECT_EQ(row.value.nSortKey, 42);
    EXPECT_NE(row.value.strText.find("42"), std::string::npos);
    // Sort keys keep all 64 bits.
    EXPECT_EQ(MakeHostRow(snap, 3, 1, false, 2).value.nSortKey, 5000000000LL);
    EXPECT_EQ(MakeHostRow(snap, 3, 1, true, 0).strName, "10.77.1.10");
    // A choice out of range counts as the first.
    EXPECT_EQ(MakeHostRow(snap, 3, 1, false, 99).value.nSortKey, 42);
    // Before values are valid, the row shows the status text with sort key 0.
    snap.bValuesValid = false;
    row = MakeHostRow(snap, 3, 1, false, 0);
    EXPECT_EQ(row.value.strText, "Querying...");
    EXPECT_EQ(row.value.nSortKey, 0);
}

TEST(MainWindowLogic, PanelUsesChosenInstanceOrAllWhenOutside)
{
    CHostSnapshot snap = ValidHost();
    // The chosen instance indexes the series: 2 picks CPU 1 (44), and the out-of-range {7, -3, 99}
    // falls back to All (42). The last flag switches to averages, where instance 1 gives 9.
    CPanelTexts panel = MakePanelTexts(snap, {2, 0, 0, false}, 1000);
    EXPECT_NE(panel.arrFields[PF_CPU_LOAD].find("44"), std::string::npos);
    panel = MakePanelTexts(snap, {7, -3, 99, false}, 1000);
    EXPECT_NE(panel.arrFields[PF_CPU_LOAD].find("42"), std::string::npos);
    panel = MakePanelTexts(snap, {1, 0, 0, true}, 1000);
    EXPECT_NE(panel.arrFields[PF_CPU_LOAD].find("9"), std::string::npos);
}

TEST(MainWindowLogic, SelectionTable)
{
    struct
    {
        std::vector<int64_t> arrPositions;
        bool bValid;
        int32_t nSelected;
        bool bFill, bEdit, bRemove;
    } cases[] = {
        {{}, true, -1, false, false, false},  {{1}, true, 1, true, true, true},
        {{1}, false, 1, false, true, true},   {{0, 2}, true, -1, false, false, true},
        {{5}, true, -1, false, false, false}, // a row for a host that is gone
        {{5, 1}, true, 1, true, true, true},
    };
    for (const auto& c : cases)
    {
        CSelectionDecision d = DecideSelection(c.arrPositions, 3, c.bValid);
        EXPECT_EQ(d.nSelectedHost, c.nSelected);
        EXPECT_EQ(d.bFillPanel, c.bFill);
        EXPECT_EQ(d.bEdit, c.bEdit);
        EXPECT_EQ(d.bRemove, c.bRemove);
        // Search is expected to follow the same rule as remove in every row.
        EXPECT_EQ(d.bSearch, c.bRemove);
    }
}

TEST(MainWindowLogic, StatusTable)
{
    struct
    {
        int32_t nCode;
        bool bKnown, bSelected;
        bool bRebuild, bLog, bBalloon, bNames, bRefresh, bApply;
    } cases[] = {
        {0, false, false, true, false, false, false, false, true},
        {HS_PROCESSES_READY, true, true, false, false, false, false, false, false},
        {HS_FAILED, true, false, false, true, true, false, false, false},
        {HS_FAILED, false, true, false, false, false, false, false, false}, // host gone
        {HS_RESOLVED, true, true, false, true, false, true, false, true},
        {HS_QUERYING, true, true, false, true, false, true, true, false},
        {HS_CONNECTING, true, false, false, true, false, false, false, false},
        {HS_VALUES_READY, true, true, false, true, false, false, false, true},
        {42, true, true, false, false, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        CStatusDecision d = DecideHostStatus(c.nCode, c.bKnown, c.bSelected, true);
        EXPECT_EQ(d.bRebuild, c.bRebuild) << c.nCode;
        EXPECT_EQ(d.bLog, c.bLog) << c.nCode;
        EXPECT_EQ(d.bBalloon, c.bBalloon) << c.nCode;
        EXPECT_EQ(d.bRefreshNames, c.bNames) << c.nCode;
        EXPECT_EQ(d.bImmediateRefresh, c.bRefresh) << c.nCode;
        EXPECT_EQ(d.bApplySelection, c.bApply) << c.nCode;
    }
    // A false fourth argument suppresses the balloon even for a known failed host.
    EXPECT_FALSE(DecideHostStatus(HS_FAILED, true, false, false).bBalloon);
}

TEST(MainWindowLogic, CloseBoxNeverLeavesProgramUnreachable)
{
    // With the first flag set the box closes whatever the second is; otherwise the second chooses
    // between hiding and minimizing.
    EXPECT_EQ(DecideCloseBox(true, true), CloseBoxAction::Close);
    EXPECT_EQ(DecideCloseBox(true, false), CloseBoxAction::Close);
    EXPECT_EQ(DecideCloseBox(false, true), CloseBoxAction::Hide);
    EXPECT_EQ(DecideCloseBox(false, false), CloseBoxAction::Minimize);
}

TEST(MainWindowLogic, ProcessSamplingOnlyForShownSelectedHost)
{
    // Sampling happens only when the first two arguments are equal and not -1 and both flags are
    // false.
    EXPECT_TRUE(ShouldSampleProcesses(2, 2, false, false));
    EXPECT_FALSE(ShouldSampleProcesses(1, 2, false, false));
    EXPECT_FALSE(ShouldSampleProcesses(2, 2, true, false));
    EXPECT_FALSE(ShouldSampleProcesses(2, 2, false, true));
    EXPECT_FALSE(ShouldSampleProcesses(-1, -1, false, false));
}

TEST(MainWindowLogic, DeferredRequestsStopAtExit)
{
    CDeferredRequests deferred;
    // Requests after Exit are dropped. Take returns the open and then the exit, in order, and
    // empties the queue.
    deferred.Add(CDeferredRequests::OpenSession, "a.qvf");
    deferred.Add(CDeferredRequests::Exit);
    deferred.Add(CDeferredRequests::OpenSession, "b.qvf");
    auto arr = deferred.Take();
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0].strPath, "a.qvf");
    EXPECT_EQ(arr[1].kind, CDeferredRequests::Exit);
    EXPECT_TRUE(deferred.Empty());
}

TEST(MainWindowLogic, CutUtf8KeepsWholeCharacters)
{
    const std::string str = "ab\xC3\xA9\xE2\x82\xAC"; // "abé€"
    struct
    {
        size_t nMax;
        std::string strExpected;
    } cases[] = {{2, "ab"},         {3, "ab"}, {4, "ab\xC3\xA9"}, {5, "ab\xC3\xA9"},
                 {6, "ab\xC3\xA9"}, {7, str},  {99, str},         {0, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(CutUtf8(str, c.nMax), c.strExpected) << c.nMax;
}

TEST(MainWindowLogic, ProcessRowsWithSharedNamesKeepDistinctKeys)
{
    CHostSnapshot snap = ValidHost();
    // Three processes share one name, yet all four keys must differ; the keys also repeat for the
    // same list.
    snap.arrProcesses = {"bash", "sshd", "bash", "bash"};
    snap.arrProcessValues = {1, 2, 3, 4};
    std::vector<CProcessRow> arr = MakeProcessRows(snap);
    ASSERT_EQ(arr.size(), 4u);
    std::set<uint64_t> keys;
    for (const CProcessRow& row : arr)
        keys.insert(row.nKey);
    EXPECT_EQ(keys.size(), 4u);
    // nPosition is the index in the list, and the sort key is the process value.
    EXPECT_EQ(arr[2].nPosition, 2u);
    EXPECT_EQ(arr[3].value.nSortKey, 4);
    // The same list next second gives the same keys, so rows are updated in place.
    EXPECT_EQ(MakeProcessRows(snap)[3].nKey, arr[3].nKey);
}

TEST(MainWindowLogic, TrayTooltip)
{
    // With no hosts the tooltip is the bare program name; otherwise it counts monitored hosts
    // against the total.
    EXPECT_EQ(TrayTooltip(0, 0), "Quorvane");
    EXPECT_EQ(TrayTooltip(2, 3), "Monitoring 2 of 3 hosts");
}
} // namespace qv
