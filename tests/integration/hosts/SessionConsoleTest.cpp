/*
 * Runs the session console in-process on session files that watch the workstation, and checks what
 * it prints and its exit codes. RunConsole runs the console on a thread with its output in
 * temporary files, calls an optional step while it runs, and reads both files after the join. The
 * fixture gives each test a private settings store in which notifications stop after two. The
 * tests cover printed events and the notification limit, stopping on SIGTERM, a line feed in a
 * host name, refused arguments and files, a truncated session file and a damaged settings store.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "console/SessionConsole.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryStore.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

using namespace qv;

namespace
{
// Runs the session console with its output in a file; returns the exit code.
int RunConsole(const std::vector<std::string>& args, std::string& strOut, std::string& strErr,
               const std::function<void()>& fnWhileRunning = {})
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int nResult = -1;
    // The console runs on its own thread so fnWhileRunning can act meanwhile, such as signalling
    // the process.
    std::thread thread([&] { nResult = RunSessionConsole(args, out, err); });
    if (fnWhileRunning)
        fnWhileRunning();
    // Joined before reading, so nothing is still writing to the files.
    thread.join();
    auto slurp = [](FILE* f)
    {
        std::string str;
        // Rewinds because the console's writes left the position at the end; each file is closed
        // once read.
        std::rewind(f);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;)
            str.append(buffer, n);
        std::fclose(f);
        return str;
    };
    strOut = slurp(out);
    strErr = slurp(err);
    return nResult;
}

// A session watching the workstation itself with a rule that holds at once.
std::string WriteWorkstationSession(const test::CTempDir& dir, bool bTriggersActive)
{
    CSession session;
    CRule rule;
    // Used memory above 1 kB for 0 seconds holds at the first sample, so the rule fires at once.
    rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 1, VU_KB, 0, DU_SECONDS);
    session.AddRule(rule);
    auto pHost = std::make_unique<CHost>();
    pHost->Setup("localhost", "", "", false, false);
    pHost->AddTrigger(RK_MEMORY, 0, rule.m_strId);
    // A session with triggers off cannot be run, which RefusesWhatItCannotRun checks.
    pHost->m_bTriggersActive = bTriggersActive ? 1 : 0;
    pHost->m_notification.SetSettings(false, true, false, "");
    session.AddHost(std::move(pHost));
    std::string strPath = (dir.Path() / "workstation.qvf").string();
    EXPECT_EQ(session.SaveAs(strPath), 0);
    return strPath;
}

class SessionConsole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Points the console's configuration directory at the test's own temporary folder.
        setenv("QUORVANE_CONFIG_DIR", m_dir.Path().c_str(), 1);
        // The console loads the user's settings: a store of the test's own, with the defaults
        // except stop after 2.
        reg::SetDefaultStore(
            std::make_shared<reg::CRegistryStore>(m_dir.Path() / reg::CRegistryStore::kFileName));
        reg::RegistryKey key;
        ASSERT_EQ(key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName,
                             kProductName, "Notification"),
                  reg::ERROR_SUCCESS);
        // With a limit of 2, only two firings are notified, however long the run lasts.
        ASSERT_EQ(key.WriteDword("StopNotificationsValue", 2), reg::ERROR_SUCCESS);
    }
    void TearDown() override
    {
        reg::SetDefaultStore(nullptr);
        // Removes the store and resets the global settings the console loaded.
        GetSettings() = Settings();
    }
    test::CTempDir m_dir;
};
} // namespace

TEST_F(SessionConsole, RunsRulesHeadlessAndPrintsEvents)
{
    std::string strPath = WriteWorkstationSession(m_dir, true);
    const std::string strBefore = test::ReadFile(strPath);
    std::string strOut;
    std::string strErr;
    // --no-table keeps the table from being drawn, and --duration 5 ends the run on its own with
    // exit code 0.
    EXPECT_EQ(RunConsole({"--no-table", "--duration", "5", strPath}, strOut, strErr), 0) << strErr;
    EXPECT_NE(strOut.find("Session " + strPath + ": 1 host(s), 1 monitored, 1 rule(s)."),
              std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("INFO localhost: Resource 'Memory' (index 0) triggered on host "
                          "'localhost' (rule: Trigger when 'Used' is above 1kB for 0 seconds)"),
              std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("Alert: Triggered event at "), std::string::npos);
    EXPECT_NE(strOut.find("Resource Triggered: Memory triggered on localhost"), std::string::npos);
    EXPECT_EQ(strOut.find("Last event"), std::string::npos); // no table
    // Stop after 2 lets two firings through, however long it ran.
    size_t nAlerts = 0;
    // Counts the occurrences of "Alert: ", stepping one character past each match.
    for (size_t n = 0; (n = strOut.find("Alert: ", n)) != std::string::npos; ++n)
        ++nAlerts;
    EXPECT_EQ(nAlerts, 2u) << strOut;
    // Running never saves the session file.
    EXPECT_EQ(test::ReadFile(strPath), strBefore); // nothing stored
}

TEST_F(SessionConsole, StopsCleanlyOnSigterm)
{
    std::string strPath = WriteWorkstationSession(m_dir, true);
    std::string strOut;
    std::string strErr;
    auto timeStart = std::chrono::steady_clock::now();
    // There is no --duration, so the run ends only when the helper sends SIGTERM to the process
    // after 2.5 seconds.
    int nResult = RunConsole({strPath}, strOut, strErr,
                             []
                             {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                                 kill(getpid(), SIGTERM);
                             });
    EXPECT_EQ(nResult, 0) << strErr;
    EXPECT_NE(strOut.find("Stopping on signal 15."), std::string::npos) << strOut;
    // Without --no-table the table is drawn, and its text includes "Last event".
    EXPECT_NE(strOut.find("Last event"), std::string::npos); // the table was drawn
    // Stopping must come well within a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - timeStart, std::chrono::seconds(60));
}

// A host name from a session file with a line feed and a forged event line after it. The name is
// no host name, so the resolver refuses it without asking a name server.
TEST_F(SessionConsole, ALineFeedInAHostNameCannotForgeAnEventLine)
{
    const std::string strForged = "2026-12-12 13:00:00 ERROR db01: forged line";
    CSession session;
    auto pHost = std::make_unique<CHost>();
    // The name carries a line feed followed by a line shaped like an event.
    pHost->Setup("qv-forged\n" + strForged, "", "", false, false);
    pHost->m_bTriggersActive = 1;
    session.AddHost(std::move(pHost));
    const std::string strPath = (m_dir.Path() / "forged.qvf").string();
    ASSERT_EQ(session.SaveAs(strPath), 0);

    std::string strOut;
    std::string strErr;
    EXPECT_EQ(RunConsole({"--no-table", "--duration", "2", strPath}, strOut, strErr), 0) << strErr;
    // The failure message prints the line feed as a backslash and an n, keeping the name on one
    // line.
    EXPECT_NE(strOut.find("Failed to resolve address for host 'qv-forged\\n" + strForged + "'."),
              std::string::npos)
        << strOut;
    std::istringstream lines(strOut);
    // No output line may begin with the forged text.
    for (std::string strLine; std::getline(lines, strLine);)
        EXPECT_FALSE(strLine.starts_with(strForged)) << strOut;
}

TEST_F(SessionConsole, RefusesWhatItCannotRun)
{
    std::string strOut;
    std::string strErr;
    // No arguments, a non-numeric duration and an unknown option each give exit code 2; the first
    // also prints the usage.
    EXPECT_EQ(RunConsole({}, strOut, strErr), 2);
    EXPECT_NE(strErr.find("Usage: quorvane --console"), std::string::npos);
    EXPECT_EQ(RunConsole({"--duration", "x", "a.qvf"}, strOut, strErr), 2);
    EXPECT_EQ(RunConsole({"--bogus", "a.qvf"}, strOut, strErr), 2);

    std::string strNewer = (m_dir.Path() / "newer.qvf").string();
    // A session whose version attribute is newer than the reader handles gives exit code 1 and a
    // message.
    test::WriteFile(strNewer, "<?xml version=\"1.0\"?>\r\n<SESSION version=\"002\"/>\r\n");
    EXPECT_EQ(RunConsole({strNewer}, strOut, strErr), 1);
    EXPECT_NE(strOut.find("created with a newer version of Quorvane."), std::string::npos);
    // A missing file also gives 1.
    EXPECT_EQ(RunConsole({(m_dir.Path() / "absent.qvf").string()}, strOut, strErr), 1);

    std::string strIdle = WriteWorkstationSession(m_dir, false);
    // A session with no active triggers gives 1, with the reason on the error stream.
    EXPECT_EQ(RunConsole({"--duration", "1", strIdle}, strOut, strErr), 1);
    EXPECT_NE(strErr.find("No host of the session has its triggers active."), std::string::npos);

    // An upper-case .QVF path counts as a session file; bare host names do not.
    EXPECT_TRUE(IsSessionConsole({"--no-table", "/srv/watch.QVF"}));
    EXPECT_FALSE(IsSessionConsole({"web01", "db02"}));
}

TEST_F(SessionConsole, DamagedFileIsReadAsFarAsItParsesAndTheDamageIsTold)
{
    std::string strPath = WriteWorkstationSession(m_dir, true);
    std::string strText = test::ReadFile(strPath);
    // Cut inside the host, after its triggers flag.
    size_t nCut = strText.find("</TRIGGERSACTIVE>");
    ASSERT_NE(nCut, std::string::npos);
    test::WriteFile(strPath, strText.substr(0, nCut + 17));
    std::string strOut;
    std::string strErr;
    EXPECT_EQ(RunConsole({"--no-table", "--duration", "1", strPath}, strOut, strErr), 0) << strErr;
    // The host read before the damage still counts as monitored, and the run succeeds.
    EXPECT_NE(strOut.find("1 host(s), 1 monitored"), std::string::npos) << strOut;
    EXPECT_NE(strErr.find(strPath + ": damaged at line "), std::string::npos) << strErr;
    EXPECT_NE(strErr.find("element not found; only what comes before was read."), std::string::npos)
        << strErr;

    // A whole file says nothing of the kind.
    strPath = WriteWorkstationSession(m_dir, true);
    EXPECT_EQ(RunConsole({"--no-table", "--duration", "1", strPath}, strOut, strErr), 0) << strErr;
    EXPECT_EQ(strErr.find("damaged"), std::string::npos) << strErr;
}

TEST_F(SessionConsole, EndlessOrBlockingInputsAreRefusedUnread)
{
    std::string strZero = (m_dir.Path() / "zero.qvf").string();
    // /dev/zero never ends, and a FIFO without a writer blocks on open, so both must be refused
    // unread; each gives exit code 1 with the reason on both streams.
    std::filesystem::create_symlink("/dev/zero", strZero);
    std::string strFifo = (m_dir.Path() / "fifo.qvf").string();
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const struct
    {
        std::string strPath;
        std::string strWhy;
    } arrCases[] = {{strZero, "a device, not read"}, {strFifo, "a pipe, not read"}};
    for (const auto& c : arrCases)
    {
        std::string strOut;
        std::string strErr;
        EXPECT_EQ(RunConsole({"--no-table", c.strPath}, strOut, strErr), 1);
        EXPECT_NE(strErr.find("Cannot use the session file " + c.strPath), std::string::npos)
            << strErr;
        EXPECT_NE(strOut.find("Cannot open the session file " + c.strPath + ": " + c.strWhy),
                  std::string::npos)
            << strOut;
    }
}

TEST_F(SessionConsole, DamagedSettingsStoreIsToldOnceAndDefaultsRun)
{
    // The fixture's store is dropped first so the damaged one replaces it.
    reg::SetDefaultStore(nullptr);
    std::filesystem::path pathStore = m_dir.Path() / "damaged" / reg::CRegistryStore::kFileName;
    std::filesystem::create_directories(pathStore.parent_path());
    // 8192 bytes of 'x' do not form a readable store.
    test::WriteFile(pathStore, std::string(8192, 'x'));
    reg::SetDefaultStore(std::make_shared<reg::CRegistryStore>(pathStore));
    std::string strPath = WriteWorkstationSession(m_dir, true);
    std::string strOut;
    std::string strErr;
    EXPECT_EQ(RunConsole({"--no-table", "--duration", "1", strPath}, strOut, strErr), 0) << strErr;
    const std::string strNotice =
        "quorvane: the settings could not be read (" + pathStore.string() + ": ";
    size_t nAt = strErr.find(strNotice);
    EXPECT_NE(nAt, std::string::npos) << strErr;
    EXPECT_NE(strErr.find("running with the default settings.\n"), std::string::npos) << strErr;
    // Searching again from just past the first match finds no second notice, so the damage is
    // reported once.
    EXPECT_EQ(strErr.find(strNotice, nAt + 1), std::string::npos) << strErr;
}
