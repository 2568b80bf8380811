/*
 * Tests the logic behind the settings dialog without any window. It covers the page table and
 * integer parsing. CheckPage gives each page a verdict of Accept, Refuse, Ask or Verify.
 * RunOkSteps walks the pages and stops at the first one that does not accept. CSettingsEditor
 * edits a draft and writes the live record only when Ok is accepted. Further tests cover the
 * thread priority and data source choices and ApplySettings, which calls an ISettingsApplier
 * according to what changed between two records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/SettingsPages.h"

namespace qv
{
namespace
{
using ::testing::ElementsAre;

TEST(SettingsPages, TreeOrderParentsAndTitles)
{
    std::vector<std::string> arrTitles;
    std::vector<int> arrParents;
    for (const CSettingsPageInfo& page : SettingsPageTable())
    {
        // Entry i of the table has nPage equal to i, which is why SettingsPageTable()[SP_ACTIVITY]
        // can be indexed by the enum.
        EXPECT_EQ(page.nPage, static_cast<SettingsPage>(arrTitles.size()));
        arrTitles.push_back(page.pszTitle);
        arrParents.push_back(page.nParent);
    }
    EXPECT_THAT(arrTitles, ElementsAre("General", "Hosts", "Advanced", "Logging", "Activity",
                                       "Report", "Notification", "Audio", "Visual", "Email"));
    // A parent of -1 marks a top-level page. The tree has three roots, General, Logging and
    // Notification, each with its children listed after it.
    EXPECT_THAT(arrParents, ElementsAre(-1, SP_GENERAL, SP_GENERAL, -1, SP_LOGGING, SP_LOGGING, -1,
                                        SP_NOTIFICATION, SP_NOTIFICATION, SP_NOTIFICATION));
    EXPECT_STREQ(SettingsPageTable()[SP_ACTIVITY].pszDescription,
                 "Settings for logging host activities to an ODBC data source");
}

TEST(SettingsPages, IntegerTextParsing)
{
    struct CCase
    {
        const char* pszText;
        bool bOk;
        int32_t nValue;
    } const kCases[] = {
        {"12", true, 12},         {" 7 ", true, 7},          {"-1", true, -1},
        {"", false, 0},           {"  ", false, 0},          {"abc", false, 0},
        {"12a", false, 0},        {"1 2", false, 0},         {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"0x10", false, 0},
    };
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(c.pszText);
        int32_t nValue = 0;
        EXPECT_EQ(ParseIntegerText(c.pszText, nValue), c.bOk);
        // The value is checked only on success. What a failed parse leaves in nValue is not pinned
        // down.
        if (c.bOk)
        {
            EXPECT_EQ(nValue, c.nValue);
        }
    }
}

TEST(SettingsPages, RangesRefuseWithTheStandardMessage)
{
    struct CCase
    {
        // A pointer to an atomic member lets one table cover several fields, each set on a fresh
        // draft through store.
        std::atomic<int32_t> Settings::*pField;
        int32_t nValue;
        SettingsPage nPage;
        const char* pszMessage; // nullptr: accepted
    } const kCases[] = {
        {&Settings::QueryInterval, 0, SP_ADVANCED, "Please enter an integer between 1 and 3600."},
        {&Settings::QueryInterval, 1, SP_ADVANCED, nullptr},
        {&Settings::QueryInterval, 3600, SP_ADVANCED, nullptr},
        {&Settings::QueryInterval, 3601, SP_ADVANCED,
         "Please enter an integer between 1 and 3600."},
        {&Settings::StopNotificationsValue, 0, SP_NOTIFICATION,
         "Please enter an integer between 1 and 999."},
        {&Settings::StopNotificationsValue, 1, SP_NOTIFICATION, nullptr},
        {&Settings::StopNotificationsValue, 999, SP_NOTIFICATION, nullptr},
        {&Settings::StopNotificationsValue, 1000, SP_NOTIFICATION,
         "Please enter an integer between 1 and 999."},
        {&Settings::SMTPPort, 0, SP_NOTIFICATION, "Please enter an integer between 1 and 65535."},
        {&Settings::SMTPPort, 65536, SP_NOTIFICATION,
         "Please enter an integer between 1 and 65535."},
        {&Settings::SMTPPort, 465, SP_NOTIFICATION, nullptr},
        {&Settings::ReportInterval, 0, SP_REPORT, "Please enter an integer between 1 and 86400."},
        {&Settings::TooltipDelay, -1, SP_GENERAL, "Please enter an integer between 0 and 60000."},
    };
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.nPage << " " << c.nValue);
        Settings draft;
        (draft.*c.pField).store(c.nValue);
        // The empty braces pass a default context with no answers given and no sources verified.
        CPageVerdict verdict = CheckPage(c.nPage, draft, {});
        if (!c.pszMessage)
        {
            EXPECT_EQ(verdict.nKind, CPageVerdict::Accept) << verdict.strMessage;
            continue;
        }
        EXPECT_EQ(verdict.nKind, CPageVerdict::Refuse);
        EXPECT_EQ(verdict.strMessage, c.pszMessage);
        // With every other field at its default, RunOkSteps stops at exactly the page that
        // refused.
        COkResult result = RunOkSteps(draft, {});
        EXPECT_EQ(result.nPage, c.nPage);
    }
}

TEST(SettingsPages, PageRules)
{
    struct CCase
    {
        const char* pszName;
        void (*pEdit)(Settings&);
        SettingsPage nPage;
        CPageVerdict::Kind nKind;
        // nMessageId is 0 where the verdict carries no string id.
        int nMessageId;
    } const kCases[] = {
        {"debug level asks", [](Settings& s) { s.ActivityLevel = 3; }, SP_ACTIVITY,
         CPageVerdict::Ask, IDS_DEBUG_LEVEL_QUESTION},
        {"info level", [](Settings& s) { s.ActivityLevel = 2; }, SP_ACTIVITY, CPageVerdict::Accept,
         0},
        {"level out of range", [](Settings& s) { s.ActivityLevel = 4; }, SP_ACTIVITY,
         CPageVerdict::Refuse, 0},
        {"ODBC source is verified",
         [](Settings& s)
         {
             // ODBC logging with a source named gives Verify, so the source is checked before Ok
             // goes on.
             s.ActivityType = 1;
             s.ActivityDsn = "Logs";
         },
         SP_ACTIVITY, CPageVerdict::Verify, 0},
        {"ODBC without a source",
         [](Settings& s)
         {
             // ODBC chosen with an empty source is refused outright, with no verification.
             s.ReportType = 1;
             s.ReportDsn = "";
         },
         SP_REPORT, CPageVerdict::Refuse, 0},
        {"disabled log is not verified",
         [](Settings& s)
         {
             s.ActivityType = 0;
             s.ActivityDsn = "Gone";
         },
         SP_ACTIVITY, CPageVerdict::Accept, 0},
        {"window with equal times",
         [](Settings& s)
         {
             s.DisableNotifications = true;
             // 57600 seconds is 16:00. An enabled window that starts and ends at the same time is
             // refused.
             s.DisableNotificationsFrom = 57600;
             s.DisableNotificationsTo = 57600;
         },
         SP_NOTIFICATION, CPageVerdict::Refuse, IDS_NOTIFICATION_WINDOW_EQUAL},
        // Seconds do not count: 16:00:00 and 16:00:30 are the same minute.
        {"window with equal hour and minute",
         [](Settings& s)
         {
             s.DisableNotifications = true;
             s.DisableNotificationsFrom = 57600;
             s.DisableNotificationsTo = 57630;
         },
         SP_NOTIFICATION, CPageVerdict::Refuse, IDS_NOTIFICATION_WINDOW_EQUAL},
        // The date part does not count either.
        {"window equal a day apart",
         [](Settings& s)
         {
             s.DisableNotifications = true;
             s.DisableNotificationsFrom = 57600;
             s.DisableNotificationsTo = 57600 + 86400;
         },
         SP_NOTIFICATION, CPageVerdict::Refuse, IDS_NOTIFICATION_WINDOW_EQUAL},
        {"equal times, window off",
         [](Settings& s)
         {
             s.DisableNotifications = false;
             s.DisableNotificationsFrom = 57600;
             s.DisableNotificationsTo = 57600;
         },
         SP_NOTIFICATION, CPageVerdict::Accept, 0},
        {"window one minute long",
         [](Settings& s)
         {
             s.DisableNotifications = true;
             s.DisableNotificationsFrom = 57600;
             // 57660 is one minute after 57600, which is enough for the window to count as
             // different.
             s.DisableNotificationsTo = 57660;
         },
         SP_NOTIFICATION, CPageVerdict::Accept, 0},
        {"server with a line break", [](Settings& s) { s.SMTPServer = "mail\r\nRCPT"; },
         SP_NOTIFICATION, CPageVerdict::Refuse, 0},
        {"security out of range", [](Settings& s) { s.SMTPSecurity = 4; }, SP_NOTIFICATION,
         CPageVerdict::Refuse, 0},
        {"WAV chosen, no file",
         [](Settings& s)
         {
             s.AudioType = 0;
             s.WavFile = "";
         },
         SP_AUDIO, CPageVerdict::Refuse, IDS_WAV_FILE_MISSING},
        {"WAV chosen, blank file",
         [](Settings& s)
         {
             s.AudioType = 0;
             s.WavFile = "  ";
         },
         SP_AUDIO, CPageVerdict::Refuse, IDS_WAV_FILE_MISSING},
        {"PC speaker, no file",
         [](Settings& s)
         {
             s.AudioType = 1;
             s.WavFile = "";
         },
         SP_AUDIO, CPageVerdict::Accept, 0},
        {"subject with a line break", [](Settings& s) { s.EmailSubject = "Alert\r\nBcc: x@y"; },
         SP_EMAIL, CPageVerdict::Refuse, 0},
        {"subject with a bare LF", [](Settings& s) { s.EmailSubject = "Alert\nmore"; }, SP_EMAIL,
         CPageVerdict::Refuse, 0},
        {"body with line breaks", [](Settings& s) { s.EmailBody = "a\r\nb"; }, SP_EMAIL,
         CPageVerdict::Accept, 0},
    };
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        Settings draft;
        c.pEdit(draft);
        CPageVerdict verdict = CheckPage(c.nPage, draft, {});
        EXPECT_EQ(verdict.nKind, c.nKind) << verdict.strMessage;
        EXPECT_EQ(verdict.nMessageId, c.nMessageId);
        if (c.nKind != CPageVerdict::Accept)
        {
            // Every verdict other than Accept must carry either a message to show or a source name
            // to verify.
            EXPECT_FALSE(verdict.strMessage.empty() && verdict.strDsn.empty());
        }
    }
}

TEST(SettingsPages, AnswersAndVerificationsLetOkGoOn)
{
    Settings draft;
    draft.ActivityLevel = 3;
    draft.ActivityType = 1;
    draft.ActivityDsn = "Quorvane";
    COkContext context;
    // The debug level question comes first, before the source check on the same page.
    COkResult result = RunOkSteps(draft, context);
    ASSERT_EQ(result.nPage, SP_ACTIVITY);
    EXPECT_EQ(result.verdict.nKind, CPageVerdict::Ask);
    EXPECT_EQ(result.verdict.strMessage, kDebugLevelQuestion);

    // The confirmed answer lets the steps go on to Verify. bReportTable is false because the
    // source is the activity log's.
    context.bDebugConfirmed = true;
    result = RunOkSteps(draft, context);
    ASSERT_EQ(result.verdict.nKind, CPageVerdict::Verify);
    EXPECT_EQ(result.verdict.strDsn, "Quorvane");
    EXPECT_FALSE(result.verdict.bReportTable);

    // A verification holds for that source only.
    context.strVerifiedActivityDsn = "Quorvane Old";
    EXPECT_EQ(RunOkSteps(draft, context).verdict.nKind, CPageVerdict::Verify);
    context.strVerifiedActivityDsn = "Quorvane";
    result = RunOkSteps(draft, context);
    // SP_COUNT as the page, together with Accept, means that every page accepted.
    EXPECT_EQ(result.nPage, SP_COUNT);
    EXPECT_EQ(result.verdict.nKind, CPageVerdict::Accept);
}

TEST(SettingsPages, ThreadPriorityDropDown)
{
    struct CCase
    {
        int32_t nStored;
        // Stored -1, 0 and 1 show as indexes 0, 1 and 2. Any other stored value shows no
        // selection.
        int nIndex;  // shown
        int nChosen; // what the user leaves selected
        int32_t nWritten;
    } const kCases[] = {
        {-1, 0, 0, -1}, {0, 1, 1, 0},     {1, 2, 2, 1},
        {0, 1, 0, -1},  {5, -1, -1, 5}, // no selection keeps the stored value
        {5, -1, 2, 1},  {-2, -1, -1, -2},
    };
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(c.nStored);
        EXPECT_EQ(ThreadPriorityIndex(c.nStored), c.nIndex);
        EXPECT_EQ(ThreadPriorityFromIndex(c.nChosen, c.nStored), c.nWritten);
    }
}

// Each item is "name - description". The stored name must equal a listed name in full. A stored
// name that is not listed is appended with a "not listed" mark and selected. Nothing stored
// selects the first entry. No sources and nothing stored gives -1 and disables the control.
TEST(SettingsPages, DataSourceChoiceMatchesWholeNames)
{
    const std::string strLong = "Quorvane activity log on the database server";
    struct CCase
    {
        const char* pszName;
        std::vector<std::string> arrNames;
        std::string strStored;
        std::vector<std::string> arrItems;
        int nSelected;
        bool bMissing;
        bool bDisable;
    } const kCases[] = {
        {"exact, not a prefix",
         {"Logs Archive", "Logs"},
         "Logs",
         {"Logs Archive - d0", "Logs - d1"},
         1,
         false,
         false},
        {"stored is a prefix of a listed one",
         {"Logs Archive"},
         "Logs",
         {"Logs Archive - d0", "Logs - (not listed by the driver manager)"},
         1,
         true,
         false},
        {"nothing stored: the first", {"A", "B"}, "", {"A - d0", "B - d1"}, 0, false, false},
        {"long name", {"A", strLong}, strLong, {"A - d0", strLong + " - d1"}, 1, false, false},
        {"no sources, nothing stored", {}, "", {}, -1, false, true},
        {"no sources, one stored",
         {},
         "Gone",
         {"Gone - (not listed by the driver manager)"},
         0,
         true,
         false},
    };
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> arrDescriptions;
        for (size_t i = 0; i < c.arrNames.size(); ++i)
            arrDescriptions.push_back("d" + std::to_string(i));
        CDataSourceChoice choice = ChooseDataSource(c.arrNames, arrDescriptions, c.strStored);
        EXPECT_EQ(choice.arrItems, c.arrItems);
        EXPECT_EQ(choice.nSelected, c.nSelected);
        EXPECT_EQ(choice.bStoredMissing, c.bMissing);
        EXPECT_EQ(choice.bDisable, c.bDisable);
        if (c.nSelected >= 0)
        {
            // arrNames runs parallel to arrItems, so the selected name is the stored one, or the
            // first listed when nothing was stored.
            EXPECT_EQ(choice.arrNames[static_cast<size_t>(c.nSelected)],
                      c.strStored.empty() ? c.arrNames[0] : c.strStored);
        }
    }
}

TEST(SettingsEditor, RefusedOkThenCancelLeavesTheLiveRecordUntouched)
{
    Settings live;
    live.QueryInterval = 1;
    live.SMTPServer = "mail.example.org";
    live.AudioType = 1;
    {
        // The editor copies the live record into a draft. A refused Ok writes nothing, and
        // destroying the editor without a commit acts as Cancel.
        CSettingsEditor editor(live);
        // Earlier pages accept their new values; the Audio page refuses.
        editor.Draft().QueryInterval = 30;
        editor.Draft().SMTPServer = "10.77.0.25";
        editor.Draft().AudioType = 0;
        editor.Draft().WavFile = "";
        COkResult result = editor.Ok({});
        EXPECT_EQ(result.nPage, SP_AUDIO);
        EXPECT_FALSE(editor.Committed());
        EXPECT_EQ(live.QueryInterval, 1);
        EXPECT_EQ(live.SMTPServer.Get(), "mail.example.org");
        EXPECT_EQ(live.AudioType, 1);
    } // Cancel: the editor goes, nothing was written
    EXPECT_EQ(live.QueryInterval, 1);
    EXPECT_EQ(live.SMTPServer.Get(), "mail.example.org");
}

TEST(SettingsEditor, AcceptedOkReplacesTheRecordAndKeepsTheOldOne)
{
    Settings live;
    live.QueryInterval = 1;
    live.SelectedHostIndex = 4;
    CSettingsEditor editor(live);
    editor.Draft().QueryInterval = 30;
    editor.Draft().AudioType = 0;
    editor.Draft().WavFile = "";
    EXPECT_EQ(editor.Ok({}).nPage, SP_AUDIO);
    editor.Draft().WavFile = "/usr/share/sounds/alarm.wav";
    // A field the main window changes meanwhile keeps its live value through the commit. Before()
    // still holds the record as it was before the commit.
    live.SelectedHostIndex = 7; // the main window's, meanwhile
    EXPECT_EQ(editor.Ok({}).nPage, SP_COUNT);
    EXPECT_TRUE(editor.Committed());
    EXPECT_EQ(live.QueryInterval, 30);
    EXPECT_EQ(live.WavFile.Get(), "/usr/share/sounds/alarm.wav");
    EXPECT_EQ(live.SelectedHostIndex, 7);
    EXPECT_EQ(editor.Before().QueryInterval, 1);
}

// Records the apply step's calls (a recording target, not a window).
class CRecordingApplier : public ISettingsApplier
{
public:
    // Each override appends one readable token, so a test can compare the whole call sequence as a
    // list of strings.
    void SaveSettings() override { m_arrCalls.push_back("save"); }
    void PublishProcessCopies(bool bAlpha) override
    {
        m_arrCalls.push_back(bAlpha ? "copies alpha" : "copies");
    }
    void SetGridLines(bool bOn) override { m_arrCalls.push_back(bOn ? "grid on" : "grid off"); }
    void SetReconnectDelay(uint32_t n) override
    {
        m_arrCalls.push_back("reconnect " + std::to_string(n));
    }
    void SetNetworkScan(bool bOn) override { m_arrCalls.push_back(bOn ? "scan on" : "scan off"); }
    void RebuildHostColumns() override { m_arrCalls.push_back("columns"); }
    void SetHostLogLevel(int32_t n) override { m_arrCalls.push_back("level " + std::to_string(n)); }
    void RefreshContextMenu() override { m_arrCalls.push_back("menu"); }
    std::vector<std::string> m_arrCalls;
};

TEST(SettingsApply, StepsFollowWhatChanged)
{
    struct CCase
    {
        const char* pszName;
        void (*pEdit)(Settings&);
        std::vector<std::string> arrCalls;
    } const kCases[] = {
        {"nothing changed",
         [](Settings&) {},
         {"save", "copies", "grid off", "scan off", "level 2", "menu"}},
        {"reconnect off",
         [](Settings& s) { s.ReconnectFail = false; },
         {"save", "copies", "grid off", "reconnect 0", "scan off", "level 2", "menu"}},
        {"scan, grid lines, alpha, debug level",
         [](Settings& s)
         {
             s.ScanNetworkHosts = true;
             s.GridLines = true;
             s.WindowAlpha = true;
             s.ActivityLevel = 3;
         },
         {"save", "copies alpha", "grid on", "scan on", "level 3", "menu"}},
        {"processes hidden",
         [](Settings& s) { s.DisableProcesses = true; },
         {"save", "copies", "grid off", "scan off", "columns", "level 2", "menu"}},
    };
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        Settings before;
        // after starts as a copy of before, so the only difference is what pEdit changes.
        Settings after(before);
        c.pEdit(after);
        CRecordingApplier applier;
        ApplySettings(before, after, applier);
        EXPECT_EQ(applier.m_arrCalls, c.arrCalls);
    }
    // Reconnect on again: the 15 s delay.
    Settings before;
    before.ReconnectFail = false;
    Settings after;
    CRecordingApplier applier;
    ApplySettings(before, after, applier);
    EXPECT_THAT(applier.m_arrCalls, ::testing::Contains("reconnect 15"));
}
} // namespace
} // namespace qv
