/*
 * Tests the startup checks and first-run handling. CheckPlatform gets a known-good set of platform
 * facts with one or two facts broken, and a recording user interface captures every message box so
 * the return code, text and box style can be compared. Kernel release parsing and the
 * administrator rule are checked with fixed inputs and then against the machine running the test.
 * HandleFirstRun, ReadLastSession and StoreLastSession run against a registry store in a temporary
 * folder. CLsaPolicy is opened, closed and reopened to check its codes for local, unknown and
 * remote accounts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "TestSupport.h"
#include "app/AppInfo.h"
#include "app/LsaPolicy.h"
#include "app/PlatformFacts.h"
#include "app/Startup.h"
#include "platform/registry/RegistryKey.h"

using namespace qv;

namespace
{
// Baseline that passes every check: kernel 6.1 with counters, sockets and administrator rights.
// Each case below breaks only one or two facts, so any refusal comes from that change alone.
CPlatformFacts GoodFacts()
{
    CPlatformFacts facts;
    facts.nMajorVersion = 6;
    facts.nMinorVersion = 1;
    facts.bCountersLibrary = true;
    facts.bSockets = true;
    facts.bAdministrator = true;
    return facts;
}
} // namespace

// Each refusal must return its own code and show exactly one error box with its own text.
TEST(Startup, EachRefusalShowsItsOwnMessageOnce)
{
    struct
    {
        const char* pszCase;
        void (*fnBreak)(CPlatformFacts&);
        int nCode;
        const char* pszMessage;
    } const kCases[] = {
        {"kernel 3.1", [](CPlatformFacts& f) { f.nMajorVersion = 3, f.nMinorVersion = 1; },
         STARTUP_PLATFORM_TOO_OLD, kMsgPlatformTooOld},
        {"kernel 2.6", [](CPlatformFacts& f) { f.nMajorVersion = 2, f.nMinorVersion = 6; },
         STARTUP_PLATFORM_TOO_OLD, kMsgPlatformTooOld},
        {"home edition", [](CPlatformFacts& f) { f.bHomeEdition = true; }, STARTUP_HOME_EDITION,
         kMsgHomeEdition},
        {"no admin", [](CPlatformFacts& f) { f.bAdministrator = false; }, STARTUP_NOT_ADMINISTRATOR,
         kMsgNotAdministrator},
        {"no counters", [](CPlatformFacts& f) { f.bCountersLibrary = false; }, STARTUP_NO_COUNTERS,
         kMsgNoCounters},
        {"no sockets", [](CPlatformFacts& f) { f.bSockets = false; }, STARTUP_NO_SOCKETS,
         kMsgNoSockets},
        // The first failing check speaks; the later ones are not reached.
        {"no admin, no sockets",
         [](CPlatformFacts& f) { f.bAdministrator = false, f.bSockets = false; },
         STARTUP_NOT_ADMINISTRATOR, kMsgNotAdministrator},
    };
    // Fresh facts and a fresh recording interface for each case, so boxes from one case are not
    // counted in the next.
    for (const auto& c : kCases)
    {
        CPlatformFacts facts = GoodFacts();
        c.fnBreak(facts);
        CRecordingUserInterface ui;
        EXPECT_EQ(CheckPlatform(facts, ui), c.nCode) << c.pszCase;
        auto arr = ui.Requests();
        // Exactly one box. With both administrator rights and sockets missing, only the
        // administrator message appears, so checking stops at the first failure.
        ASSERT_EQ(arr.size(), 1u) << c.pszCase;
        EXPECT_EQ(arr[0].strText, c.pszMessage);
        EXPECT_EQ(arr[0].nType, MB_OK | MB_ICONERROR);
    }
    // Kernel 3.2 passes with no box while 3.1 is refused, so the accepted minimum lies between
    // these two versions.
    CRecordingUserInterface ui;
    CPlatformFacts facts = GoodFacts();
    facts.nMajorVersion = 3;
    facts.nMinorVersion = 2;
    EXPECT_EQ(CheckPlatform(facts, ui), STARTUP_OK);
    EXPECT_TRUE(ui.Requests().empty());
}

TEST(Startup, KernelReleaseAndAdministratorRules)
{
    uint32_t nMajor = 0, nMinor = 0;
    // The major and minor numbers are taken from the front of the release text, and the suffix
    // after the minor number is ignored.
    EXPECT_TRUE(ParseKernelRelease("6.1.0-13-amd64", nMajor, nMinor));
    EXPECT_EQ(nMajor, 6u);
    EXPECT_EQ(nMinor, 1u);
    // A release with no leading number is rejected.
    EXPECT_FALSE(ParseKernelRelease("linux", nMajor, nMinor));

    // User id 0 is an administrator even with no groups. Any other id needs a group named sudo,
    // wheel or admin. "sudoers" and "adm" do not count, so only whole group names match.
    EXPECT_TRUE(IsAdministratorAccount(0, {}));
    EXPECT_TRUE(IsAdministratorAccount(1000, {"users", "sudo"}));
    EXPECT_TRUE(IsAdministratorAccount(1000, {"wheel"}));
    EXPECT_TRUE(IsAdministratorAccount(1000, {"admin"}));
    EXPECT_FALSE(IsAdministratorAccount(1000, {"users", "sudoers", "adm"}));
    // IsAdministrator is only required to be true under root, because for other accounts the
    // result depends on their groups.
    if (geteuid() == 0)
    {
        EXPECT_TRUE(IsAdministrator());
    }
    // The facts of this machine are real ones.
    CPlatformFacts facts = GatherPlatformFacts();
    // These facts come from the real machine, so the test expects a kernel of at least 3 with
    // counters and sockets present.
    EXPECT_GE(facts.nMajorVersion, 3u);
    EXPECT_TRUE(facts.bCountersLibrary);
    EXPECT_TRUE(facts.bSockets);
}

TEST(FirstRun, AsksOnceAndRecordsTheVersionWhateverTheAnswer)
{
    qv::test::CTempDir dir;
    reg::CRegistryStore store(dir / "registry.sqlite");
    for (int nAnswer : {IDNO, IDYES})
    {
        SCOPED_TRACE(nAnswer);
        reg::RegistryKey key(&store);
        ASSERT_EQ(
            key.Create(reg::RootKey::CurrentUser, "Software\\Felmarch Software\\Quorvane\\Info"),
            reg::ERROR_SUCCESS);
        key.WriteString("Version", "1.4.1");
        CRecordingUserInterface ui;
        ui.m_nAnswer = nAnswer;
        int nAssociated = 0;
        // The first call asks and returns true. The second finds the new version already recorded
        // and returns false without a box. The association callback runs only on IDYES, yet the
        // version is recorded for both answers.
        EXPECT_TRUE(HandleFirstRun(
            ui, [&] { ++nAssociated; }, &store));
        EXPECT_FALSE(HandleFirstRun(
            ui, [&] { ++nAssociated; }, &store));
        ASSERT_EQ(ui.Requests().size(), 1u);
        EXPECT_EQ(ui.Requests()[0].strText, kMsgAssociate);
        EXPECT_EQ(ui.Requests()[0].nType, MB_YESNO | MB_ICONQUESTION);
        EXPECT_EQ(nAssociated, nAnswer == IDYES ? 1 : 0);
        std::string strVersion;
        key.ReadString("Version", strVersion, "");
        EXPECT_EQ(strVersion, "1.4.2");
    }
}

// A run without a window (console modes, the console service) neither asks nor answers the
// question for the user; the first run with a window still asks it.
TEST(FirstRun, QuestionWaitsForAFrontEndThatCanAsk)
{
    // Overrides only CanAsk and inherits the recording, so the test can see that no box was
    // requested.
    struct CNoWindowUi : CRecordingUserInterface
    {
        bool CanAsk() const override { return false; }
    };
    qv::test::CTempDir dir;
    reg::CRegistryStore store(dir / "registry.sqlite");
    CNoWindowUi console;
    console.m_nAnswer = IDYES;
    int nAssociated = 0;
    // With no way to ask, HandleFirstRun returns false, records no box and does not associate,
    // even though IDYES is preset.
    EXPECT_FALSE(HandleFirstRun(
        console, [&] { ++nAssociated; }, &store));
    EXPECT_TRUE(console.Requests().empty());
    EXPECT_EQ(nAssociated, 0);
    // The console interface reports that it cannot ask, so console runs take this deferred path.
    EXPECT_FALSE(CConsoleUserInterface().CanAsk());

    CRecordingUserInterface window;
    window.m_nAnswer = IDNO;
    // The console run recorded nothing in the store, so the first run with a window still counts
    // as the first run and asks.
    EXPECT_TRUE(HandleFirstRun(
        window, [&] { ++nAssociated; }, &store));
    ASSERT_EQ(window.Requests().size(), 1u);
    EXPECT_EQ(window.Requests()[0].strText, kMsgAssociate);
}

TEST(FirstRun, LastSessionIsKept)
{
    qv::test::CTempDir dir;
    reg::CRegistryStore store(dir / "registry.sqlite");
    // An empty store reads back as an empty session.
    EXPECT_EQ(ReadLastSession(&store), "");
    // A path with a space and bytes above 0x7F is stored and read back unchanged.
    EXPECT_EQ(StoreLastSession("/srv/sessions/lab \xc3\xa9.qvf", &store), reg::ERROR_SUCCESS);
    EXPECT_EQ(ReadLastSession(&store), "/srv/sessions/lab \xc3\xa9.qvf");
    // Storing an empty path clears the session, and it then reads back empty.
    EXPECT_EQ(StoreLastSession("", &store), reg::ERROR_SUCCESS);
    EXPECT_EQ(ReadLastSession(&store), "");
}

TEST(LsaPolicy, OpensLocalAccountsOnly)
{
    CLsaPolicy policy;
    EXPECT_EQ(policy.Open(), CLsaPolicy::ERROR_SUCCESS);
    EXPECT_FALSE(policy.Account().empty());
    // Whether the account running the test holds this right matches whether it is an
    // administrator.
    EXPECT_EQ(policy.HasRight("SeTcbPrivilege"), IsAdministrator());
    // Once closed, HasRight reports false and AddRight fails with ERROR_INVALID_HANDLE instead of
    // acting.
    policy.Close();
    EXPECT_FALSE(policy.HasRight("SeTcbPrivilege"));
    EXPECT_EQ(policy.AddRight("SeTcbPrivilege"), CLsaPolicy::ERROR_INVALID_HANDLE);
    // An empty system name with a named account opens the local root account, which holds the
    // right.
    EXPECT_EQ(policy.Open("", "root"), CLsaPolicy::ERROR_SUCCESS);
    EXPECT_TRUE(policy.HasRight("SeTcbPrivilege"));
    EXPECT_EQ(policy.AddRight("SeTcbPrivilege"), CLsaPolicy::ERROR_SUCCESS);
    // An account name with no match gives ERROR_NONE_MAPPED, and any remote system name gives
    // ERROR_NOT_SUPPORTED.
    EXPECT_EQ(policy.Open("", "no-such-account-qv"), CLsaPolicy::ERROR_NONE_MAPPED);
    EXPECT_EQ(policy.Open("fileserver.example.org", ""), CLsaPolicy::ERROR_NOT_SUPPORTED);
}
