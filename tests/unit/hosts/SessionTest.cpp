/*
 * Exercises the session file: saving and opening the XML document, its exact line layout,
 * byte-for-byte round trips, version refusal and partly readable files. It also covers the
 * questions asked before replacing or closing, and remembering the last session in a registry
 * store. The fixture points the session's m_pUi at a recording interface whose m_nAnswer supplies
 * every reply. Boxes keeps only the message-box texts, so a test can check which questions were
 * asked and in what order. FillSession builds five rules and two hosts that several tests save,
 * reopen and compare.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "common/UserInterface.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryStore.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::test;

namespace
{
// Each test gets its own temp directory, recording interface and session, so files and prompts do
// not carry over between tests.
class SessionFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The answer is Yes by default, so replace and save questions go ahead unless a test
        // changes it.
        m_ui.m_nAnswer = IDYES;
        m_session.m_pUi = &m_ui;
    }
    std::string PathOf(const std::string& strName) const
    {
        return (m_dir.Path() / strName).string();
    }
    // Balloons and tray animations are recorded too; they are left out so that counts cover
    // message boxes alone.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> arr;
        for (const auto& request : m_ui.Requests())
            if (!request.bBalloon && !request.bTrayAnimation)
                arr.push_back(request.strText);
        return arr;
    }

    CTempDir m_dir;
    CRecordingUserInterface m_ui;
    CSession m_session;
};

// Fixed ids keep saved files comparable between runs and let triggers refer to the rule.
CRule MakeRule(int32_t nKind, int32_t nMetric, int32_t nDirection, uint32_t nValue, int32_t nUnit,
               uint32_t nDuration, int32_t nDurationUnit, const char* pszId)
{
    CRule rule;
    rule.Set(nKind, nMetric, nDirection, nValue, nUnit, nDuration, nDurationUnit, pszId);
    return rule;
}

// The rules of the acceptance session: CPU load, memory used, network receive in percent,
// connection lost and kept.
void FillSession(CSession& session)
{
    // Each AddTrigger below names one of these ids. The network rule is watched at instance index
    // 1, and the others at 0.
    session.AddRule(MakeRule(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 80, VU_PERCENT, 5, DU_MINUTES,
                             "0b5c2f1e-6a7d-4e8f-9a0b-1c2d3e4f5a6b"));
    session.AddRule(MakeRule(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 2, VU_GB, 30, DU_SECONDS,
                             "1c6d3a2f-7b8e-4f90-8b1c-2d3e4f5a6b7c"));
    session.AddRule(MakeRule(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 25, VU_PERCENT, 5, DU_MINUTES,
                             "2d7e4b3a-8c9f-4a01-9c2d-3e4f5a6b7c8d"));
    session.AddRule(MakeRule(RK_CONNECTION, RM_CONNECTION, RD_LOST, 100, VU_PERCENT, 10, DU_SECONDS,
                             "3e8f5c4b-9d0a-4b12-8d3e-4f5a6b7c8d9e"));
    session.AddRule(MakeRule(RK_CONNECTION, RM_CONNECTION, RD_KEPT, 100, VU_PERCENT, 1, DU_HOURS,
                             "4f906d5c-0e1b-4c23-9e4f-5a6b7c8d9e0f"));
    auto pHost = std::make_unique<CHost>();
    // The '&' must be escaped as &amp; when saved. Login is on with a password, so the scrambled
    // password depends on this name and user.
    pHost->Setup("db&web", "admin", "s3cret", true, false);
    pHost->m_nComboCpu = 1;
    pHost->m_nComboNet = 1;
    pHost->m_nReportDisk = 2;
    pHost->m_bCheckAverage = 1;
    // On reopening, this selection shows up as counter index 784, which the round-trip test
    // checks.
    pHost->SetSelComboProcesses(13);
    pHost->m_bTriggersActive = 1;
    pHost->AddTrigger(RK_CPU, 0, "0b5c2f1e-6a7d-4e8f-9a0b-1c2d3e4f5a6b");
    pHost->AddTrigger(RK_MEMORY, 0, "1c6d3a2f-7b8e-4f90-8b1c-2d3e4f5a6b7c");
    pHost->AddTrigger(RK_NET, 1, "2d7e4b3a-8c9f-4a01-9c2d-3e4f5a6b7c8d");
    pHost->AddTrigger(RK_CONNECTION, 0, "3e8f5c4b-9d0a-4b12-8d3e-4f5a6b7c8d9e");
    pHost->AddTrigger(RK_CONNECTION, 0, "4f906d5c-0e1b-4c23-9e4f-5a6b7c8d9e0f");
    pHost->m_notification.SetSettings(false, true, true, "ops@example.test,dba@example.test");
    session.AddHost(std::move(pHost));
    auto pSecond = std::make_unique<CHost>();
    // This second host has no user or password, so the file also holds an empty-credential host.
    pSecond->Setup("10.77.1.11", "", "", false, false);
    session.AddHost(std::move(pSecond));
}
} // namespace

// An empty session is only the declaration and a self-closing SESSION element at version 001, with
// CRLF line ends. Reopening it yields nothing and asks nothing.
TEST_F(SessionFile, EmptySessionIsTheDeclarationAndOneElement)
{
    const std::string strPath = PathOf("empty.qvf");
    ASSERT_EQ(m_session.SaveAs(strPath), 0);
    EXPECT_EQ(ReadFile(strPath), "<?xml version=\"1.0\"?>\r\n<SESSION version=\"001\"/>\r\n");
    EXPECT_EQ(m_session.Open(strPath, false), 0);
    EXPECT_EQ(m_session.GetRuleCount(), 0u);
    EXPECT_EQ(m_session.GetHostCount(), 0u);
    EXPECT_TRUE(Boxes().empty());
}

// Pins the exact document: one element per line with CRLF, and rules before hosts. Enums are
// written as numbers (TYPE 2 for RK_NET, COUNTER 9 for RM_NET_RECEIVE, DURATIONTYPE 1 for
// DU_MINUTES). Empty strings become self-closing elements, and the empty password is written in
// its scrambled form AA==.
TEST_F(SessionFile, LayoutLineByLine)
{
    m_session.AddRule(MakeRule(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 25, VU_PERCENT, 5, DU_MINUTES,
                               "6f1c0000-0000-4000-8000-000000000001"));
    auto pHost = std::make_unique<CHost>();
    pHost->Setup("a&b", "", "", false, false);
    pHost->m_bTriggersActive = 1;
    pHost->AddTrigger(RK_NET, 1, "6f1c0000-0000-4000-8000-000000000001");
    m_session.AddHost(std::move(pHost));
    EXPECT_EQ(m_session.BuildDocument(), "<?xml version=\"1.0\"?>\r\n"
                                         "<SESSION version=\"001\">\r\n"
                                         "<RULE>\r\n"
                                         "<ID>6f1c0000-0000-4000-8000-000000000001</ID>\r\n"
                                         "<TYPE>2</TYPE>\r\n"
                                         "<COUNTER>9</COUNTER>\r\n"
                                         "<DIRECTION>0</DIRECTION>\r\n"
                                         "<VALUE>25</VALUE>\r\n"
                                         "<VALUETYPE>1</VALUETYPE>\r\n"
                                         "<DURATION>5</DURATION>\r\n"
                                         "<DURATIONTYPE>1</DURATIONTYPE>\r\n"
                                         "</RULE>\r\n"
                                         "<HOST>\r\n"
                                         "<HOSTNAME>a&amp;b</HOSTNAME>\r\n"
                                         "<USERNAME/>\r\n"
                                         "<PASSWORD>AA==</PASSWORD>\r\n"
                                         "<LOGINACTIVE>0</LOGINACTIVE>\r\n"
                                         "<CHECKAVERAGE>0</CHECKAVERAGE>\r\n"
                                         "<COMBOCPU>0</COMBOCPU>\r\n"
                                         "<COMBODISK>0</COMBODISK>\r\n"
                                         "<COMBONET>0</COMBONET>\r\n"
                                         "<REPORTCPU>0</REPORTCPU>\r\n"
                                         "<REPORTDISK>0</REPORTDISK>\r\n"
                                         "<REPORTNET>0</REPORTNET>\r\n"
                                         "<COMBOPROCESSES>0</COMBOPROCESSES>\r\n"
                                         "<TRIGGERSACTIVE>1</TRIGGERSACTIVE>\r\n"
                                         "<TRIGGER>\r\n"
                                         "<TYPE>2</TYPE>\r\n"
                                         "<INDEX>1</INDEX>\r\n"
                                         "<RULEID>6f1c0000-0000-4000-8000-000000000001</RULEID>\r\n"
                                         "</TRIGGER>\r\n"
                                         "<NOTIFICATION>\r\n"
                                         "<AUDIO>0</AUDIO>\r\n"
                                         "<VISUAL>0</VISUAL>\r\n"
                                         "<EMAIL>0</EMAIL>\r\n"
                                         "<EMAILADDR/>\r\n"
                                         "</NOTIFICATION>\r\n"
                                         "</HOST>\r\n"
                                         "</SESSION>\r\n");
}

// Open rebuilds what is derived: the password is unscrambled, the rule texts are rebuilt, and rule
// 1's threshold is 2 GB, 2 << 30 = 2147483648. Saving the reopened session to a second file must
// give the same bytes, so nothing is lost or reordered on the way.
TEST_F(SessionFile, SavedAndReopenedIsByteForByteTheSame)
{
    FillSession(m_session);
    const std::string strFirst = PathOf("first.qvf");
    ASSERT_EQ(m_session.SaveAs(strFirst), 0);
    EXPECT_FALSE(m_session.IsChanged());

    CSession reopened;
    reopened.m_pUi = &m_ui;
    ASSERT_EQ(reopened.Open(strFirst, false), 0);
    EXPECT_TRUE(reopened == m_session);
    EXPECT_EQ(reopened.GetPath(), strFirst);
    ASSERT_EQ(reopened.GetHostCount(), 2u);
    CHost* pHost = reopened.GetHost(0);
    EXPECT_EQ(pHost->GetName(), "db&web");
    EXPECT_EQ(pHost->m_strPassword, "s3cret");
    EXPECT_EQ(pHost->m_bLogin, 1);
    EXPECT_EQ(pHost->m_nCounterIndex, 784); // the process-list selection took effect
    EXPECT_EQ(pHost->m_notification.Recipients(), "ops@example.test,dba@example.test");
    EXPECT_EQ(reopened.GetRule(2).m_strText, "Trigger when 'Receive' is above 25% for 5 minutes");
    EXPECT_EQ(reopened.GetRule(1).m_nThreshold, 2ull << 30);

    const std::string strSecond = PathOf("second.qvf");
    ASSERT_EQ(reopened.SaveAs(strSecond), 0);
    EXPECT_EQ(ReadFile(strSecond), ReadFile(strFirst));
    EXPECT_TRUE(Boxes().empty());
}

// Changing either the host or the user name changes the stored form. Unscrambling with the same
// two names restores the password.
TEST_F(SessionFile, StoredPasswordDependsOnHostAndUserName)
{
    const std::string strA = CPDH::ScramblePassword("pw", "host", "user");
    EXPECT_NE(strA, CPDH::ScramblePassword("pw", "host2", "user"));
    EXPECT_NE(strA, CPDH::ScramblePassword("pw", "host", "user2"));
    EXPECT_EQ(CPDH::UnscramblePassword(strA, "host", "user"), "pw");
    // An empty password still stores a non-empty text, the same one the layout test expects.
    EXPECT_EQ(CPDH::ScramblePassword("", "host", "user"), "AA==");
    // Key = sum of the bytes of "ab" + "c" = 0x61 + 0x62 + 0x63 = 0x126 -> 0x26.
    EXPECT_EQ(CPDH::ScramblePassword("abc", "ab", "c"), "R0RFAA==");
}

// Versions 000, empty and 001 open. Version 002 is refused with SR_NEWER, leaving no hosts and no
// path, and the last message box is kMsgNewerVersion.
TEST_F(SessionFile, VersionCheck)
{
    const struct
    {
        const char* pszVersion;
        int32_t nResult;
    } cases[] = {{"000", 0}, {"", 0}, {"001", 0}, {"002", CSession::SR_NEWER}};
    for (const auto& c : cases)
    {
        const std::string strPath = PathOf(std::string("v") + c.pszVersion + ".qvf");
        WriteFile(strPath, std::string("<?xml version=\"1.0\"?>\r\n<SESSION version=\"") +
                               c.pszVersion +
                               "\">\r\n<HOST>\r\n<HOSTNAME>h</HOSTNAME>\r\n</HOST>\r\n"
                               "</SESSION>\r\n");
        EXPECT_EQ(m_session.Open(strPath, false), c.nResult) << c.pszVersion;
        // There is one host after each accepted open rather than a growing count, because Open
        // replaces the previous session.
        EXPECT_EQ(m_session.GetHostCount(), c.nResult == 0 ? 1u : 0u);
        EXPECT_EQ(m_session.GetPath(), c.nResult == 0 ? strPath : "");
    }
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), kMsgNewerVersion);

    // After the refusal a Save cannot overwrite the newer file.
    const std::string strNewer = PathOf("v002.qvf");
    const std::string strBefore = ReadFile(strNewer);
    // The refused open left no path, and with no save-path chooser set, Save can only cancel.
    EXPECT_EQ(m_session.Save(), CSession::SR_CANCELLED);
    EXPECT_EQ(ReadFile(strNewer), strBefore);
}

// Open still returns 0 on a file cut short. Elements read before the break are kept, unknown
// elements are skipped, and missing ones read as zero or empty. Here TYPE 3, COUNTER 6 and
// VALUETYPE 5, with no DIRECTION or DURATION, read back as 'Used' above 7GB for 0 seconds.
TEST_F(SessionFile, DamagedAndPartialFilesReadAsFarAsTheyParse)
{
    const std::string strPath = PathOf("cut.qvf");
    // Missing elements read as empty; the rule without ID gets a fresh one; the second host is
    // after the error and is not seen.
    WriteFile(strPath, "<?xml version=\"1.0\"?>\r\n<SESSION version=\"001\">\r\n"
                       "<RULE>\r\n<TYPE>3</TYPE>\r\n<COUNTER>6</COUNTER>\r\n<VALUE>7</VALUE>\r\n"
                       "<VALUETYPE>5</VALUETYPE>\r\n<UNKNOWN>x</UNKNOWN>\r\n</RULE>\r\n"
                       "<HOST>\r\n<HOSTNAME>one</HOSTNAME>\r\n<COMBONET>2</COMBONET>\r\n</HOST>\r\n"
                       "<HOST>\r\n<HOSTNAME>two</HOST>\r\n");
    EXPECT_EQ(m_session.Open(strPath, false), 0);
    ASSERT_EQ(m_session.GetRuleCount(), 1u);
    CRule rule = m_session.GetRule(0);
    // 36 characters is the length of a generated UUID text.
    EXPECT_EQ(rule.m_strId.size(), 36u);
    EXPECT_EQ(rule.m_strText, "Trigger when 'Used' is above 7GB for 0 seconds");
    ASSERT_GE(m_session.GetHostCount(), 1u);
    EXPECT_EQ(m_session.GetHost(0)->GetName(), "one");
    EXPECT_EQ(m_session.GetHost(0)->m_nComboNet, 2);
    EXPECT_EQ(m_session.GetHost(0)->m_strPassword, "");
}

// A trigger that names no rule survives Open. StartTriggerThreads then drops it and marks the
// session changed, so Close will ask to save.
TEST_F(SessionFile, DanglingRuleIdIsKeptUntilMonitoringStarts)
{
    const std::string strPath = PathOf("dangling.qvf");
    WriteFile(strPath, "<?xml version=\"1.0\"?>\r\n<SESSION version=\"001\">\r\n<HOST>\r\n"
                       "<HOSTNAME>h</HOSTNAME>\r\n<TRIGGERSACTIVE>1</TRIGGERSACTIVE>\r\n"
                       "<TRIGGER>\r\n<TYPE>0</TYPE>\r\n<INDEX>0</INDEX>\r\n"
                       "<RULEID>missing</RULEID>\r\n</TRIGGER>\r\n</HOST>\r\n</SESSION>\r\n");
    ASSERT_EQ(m_session.Open(strPath, false), 0);
    CHost* pHost = m_session.GetHost(0);
    EXPECT_EQ(pHost->GetTriggerCount(), 1u);
    pHost->StartTriggerThreads();
    EXPECT_EQ(pHost->GetTriggerCount(), 0u);
    EXPECT_TRUE(m_session.IsChanged());
}

// SaveAs over an existing file asks first and leaves the file untouched on No. A read-only file is
// refused with its own message, and a missing directory gives SR_CREATE.
TEST_F(SessionFile, SaveRefusesReadOnlyAndAsksBeforeReplacing)
{
    FillSession(m_session);
    const std::string strPath = PathOf("kept.qvf");
    WriteFile(strPath, "old");
    m_ui.m_nAnswer = IDNO;
    EXPECT_EQ(m_session.SaveAs(strPath), CSession::SR_CANCELLED);
    EXPECT_EQ(ReadFile(strPath), "old");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], strPath + " already exists.\nDo you want to replace it?");

    chmod(strPath.c_str(), 0444);
    EXPECT_EQ(m_session.SaveAs(strPath), CSession::SR_CANCELLED);
    EXPECT_EQ(Boxes().back(), strPath + " is read only.");
    EXPECT_EQ(ReadFile(strPath), "old");

    chmod(strPath.c_str(), 0644);
    m_ui.m_nAnswer = IDYES;
    EXPECT_EQ(m_session.SaveAs(strPath), 0);
    EXPECT_EQ(ReadFile(strPath), m_session.BuildDocument());
    EXPECT_EQ(m_session.SaveAs(PathOf("no-such-dir/x.qvf")), CSession::SR_CREATE);
}

// Close asks only when the session has changed. Cancel keeps everything, while Yes saves first, so
// it needs a path or a chooser.
TEST_F(SessionFile, CloseAsksToSaveAChangedSession)
{
    EXPECT_EQ(m_session.Close(), 0); // unchanged: no question
    EXPECT_TRUE(Boxes().empty());
    FillSession(m_session);
    m_ui.m_nAnswer = IDCANCEL;
    EXPECT_EQ(m_session.Close(), CSession::SR_CANCELLED);
    EXPECT_EQ(m_session.GetHostCount(), 2u);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], kMsgSaveSession);
    // Yes without a path and no dialog: the save is cancelled, so is the close.
    m_ui.m_nAnswer = IDYES;
    EXPECT_EQ(m_session.Close(), CSession::SR_CANCELLED);
    const std::string strPath = PathOf("chosen.qvf");
    // The chooser fills in the path and returns true to accept; Close then saves there and empties
    // the session and its path.
    m_session.m_fnChooseSavePath = [&](std::string& str)
    {
        str = strPath;
        return true;
    };
    EXPECT_EQ(m_session.Close(), 0);
    EXPECT_EQ(m_session.GetHostCount(), 0u);
    EXPECT_EQ(m_session.GetPath(), "");
    EXPECT_NE(ReadFile(strPath).find("db&amp;web"), std::string::npos);
    m_ui.m_nAnswer = IDNO;
    // With an empty path and no open dialog to ask, Open cancels.
    EXPECT_EQ(m_session.Open("", false), CSession::SR_CANCELLED); // no open dialog
}

// StoreLastSession writes the saved path into the store file in the temp directory. A new
// session's OpenLastSession reads it back and opens that file, giving an equal session.
TEST_F(SessionFile, LastSessionIsKeptInTheRegistry)
{
    auto pStore = std::make_shared<reg::CRegistryStore>(PathOf("registry.sqlite"));
    FillSession(m_session);
    const std::string strPath = PathOf("last.qvf");
    ASSERT_EQ(m_session.SaveAs(strPath), 0);
    EXPECT_EQ(m_session.StoreLastSession(pStore.get()), reg::ERROR_SUCCESS);

    CSession next;
    next.m_pUi = &m_ui;
    EXPECT_EQ(next.OpenLastSession(pStore.get()), 0);
    EXPECT_EQ(next.GetPath(), strPath);
    EXPECT_TRUE(next == m_session);
}

TEST_F(SessionFile, UnreadableFileIsReportedAndLeavesTheSessionEmpty)
{
    // A missing file returns SR_READ, sets no path and shows one message box that names the file.
    EXPECT_EQ(m_session.Open(PathOf("absent.qvf"), false), CSession::SR_READ);
    EXPECT_EQ(m_session.GetPath(), "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("absent.qvf"), std::string::npos);
}

// The packaged example must already be in the writer's canonical form, so opening and rebuilding
// it gives the same bytes. Its fourth rule reads back as a 30-second connection-lost rule.
TEST_F(SessionFile, ExampleSessionOfThePackageIsCanonical)
{
    const std::string strExample =
        std::string(QV_TEST_DATA_DIR) + "/../../../packaging/example-session.qvf";
    ASSERT_EQ(m_session.Open(strExample, false), 0);
    EXPECT_EQ(m_session.GetRuleCount(), 4u);
    EXPECT_EQ(m_session.GetHostCount(), 2u);
    EXPECT_EQ(m_session.BuildDocument(), ReadFile(strExample));
    EXPECT_EQ(m_session.GetRule(3).m_strText,
              "Trigger when 'Connection' is lost 100% for 30 seconds");
}
