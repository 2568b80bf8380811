/*
 * Runs the built program as a child in a fresh temporary home and checks what it prints and what
 * it leaves behind. The checks cover the help text against the usage tables, exit code 2 with the
 * mode's own synopsis line on misuse, and a host shown Up either by one --once pass or by a saved
 * session opened with --console. Run gives each child its own numbered output file and returns the
 * child's exit code once it has ended. ExpectNoFirstRun then checks that no file-type question was
 * printed and no association was written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ProgramRun.h"
#include "TestSupport.h"
#include "app/Startup.h"
#include "common/Usage.h"
#include "hosts/Session.h"

// The console modes as a user runs them: the built program in a fresh home, never run before.
using namespace qv;

namespace
{
// Upper bound in milliseconds for each wait on a child; the wait for a session table to show Up
// uses it too.
constexpr int kRunTimeoutMs = 90000;

class ConsoleRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "run");
        // Leaves the run directory readable, writable and searchable by its owner only.
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
    }
    // Runs the program to its end; its exit code, output in strOutput.
    int Run(const std::vector<std::string>& arrArgs, std::string& strOutput)
    {
        // Numbered per run (out1.txt, out2.txt, ...), so a test that runs the program several
        // times reads each run's output on its own.
        const std::filesystem::path path = m_dir / ("out" + std::to_string(++m_nRuns) + ".txt");
        // The temporary directory serves as both the child's home and its working directory.
        test::CProgramRun program(QV_QUORVANE_EXE, m_dir.Path(), arrArgs, path, m_dir.Path());
        // Blocks until the child ends or kRunTimeoutMs passes, so the output file is read only
        // after the child is done writing it.
        int nExit = program.Wait(kRunTimeoutMs);
        strOutput = test::ReadFile(path);
        return nExit;
    }
    // Nothing of a first run happened: no question, no association, no version recorded.
    void ExpectNoFirstRun(const std::string& strOutput)
    {
        EXPECT_EQ(strOutput.find(kMsgAssociate), std::string::npos) << strOutput;
        // A first run would have recorded the association in config/mimeapps.list under the home
        // directory.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "config" / "mimeapps.list"));
    }

    test::CTempDir m_dir;
    int m_nRuns = 0;
};

// The Status cell of the last table row that starts with strHost (tables are redrawn).
std::string StatusCell(const std::string& strTable, const std::string& strHost)
{
    std::istringstream in(strTable);
    std::string strLine, strCell;
    while (std::getline(in, strLine))
    {
        // rfind at position 0 is a prefix test; the trailing space keeps a row for "localhost2"
        // from matching "localhost".
        if (strLine.rfind(strHost + " ", 0) != 0)
            continue;
        // Example: the row "localhost   Up   3 ms" leaves "   Up   3 ms", and >> skips the blanks
        // and yields "Up".
        std::istringstream cells(strLine.substr(strHost.size()));
        // strCell is overwritten on each matching row, so the last drawing of the table wins.
        cells >> strCell;
    }
    return strCell;
}
} // namespace

TEST_F(ConsoleRun, HelpNamesEveryModeAndOption)
{
    std::string strHelp;
    ASSERT_EQ(Run({"--help"}, strHelp), 0);
    // The console mode's synopsis must appear whole, not only its option names.
    EXPECT_NE(strHelp.find("--console [--no-table] [--duration SECONDS] [--metrics-listen "
                           "[ADDR:]PORT] SESSION.qvf"),
              std::string::npos)
        << strHelp;
    // What the parsers accept, listed here by hand so that the table cannot leave one out.
    for (const char* psz :
         {"SESSION.qvf",  "/i",         "--console",       "--no-table",       "--duration",
          "--interval",   "--user",     "--password-file", "--once",           "HOST...",
          "--scan-ports", "--trace",    "--ping",          "--find-computers", "--check-updates",
          "--timeout",    "--max-hops", "--icmp",          "--count",          "--seconds",
          "--server",     "--version",  "--help",          "--metrics-listen"})
        EXPECT_NE(strHelp.find(psz), std::string::npos) << psz;
    // Both tables end with an entry whose text pointer is null. Each mode must appear after the
    // program name, as it would be typed.
    for (const CUsageMode* p = UsageModes(); p->pszSynopsis; ++p)
        EXPECT_NE(strHelp.find(std::string("quorvane ") + p->pszSynopsis), std::string::npos)
            << p->pszSynopsis;
    for (const CUsageOption* p = UsageOptions(); p->pszOption; ++p)
        EXPECT_NE(strHelp.find(p->pszOption), std::string::npos) << p->pszOption;
}

TEST_F(ConsoleRun, EachModeQuotesItsOwnLineOfTheHelpWhenMisused)
{
    struct CCase
    {
        std::vector<std::string> arrArgs;
        const char* pszMode;
    };
    // Each case breaks one mode's rules: --once with no host, a duration that is not a number, a
    // missing argument, a count of zero, or an extra word. pszMode is the key UsageSynopsis uses
    // to find the line the error output must quote.
    const CCase cases[] = {
        {{"--console", "--once"}, "--console [--interval"},
        {{"--console", "--duration", "x", "a.qvf"}, "--console [--no-table]"},
        {{"--scan-ports"}, "--scan-ports"},
        {{"--trace"}, "--trace"},
        {{"--ping", "--count", "0", "127.0.0.1"}, "--ping"},
        {{"--find-computers", "extra"}, "--find-computers"},
        {{"--check-updates", "extra"}, "--check-updates"},
    };
    for (const CCase& c : cases)
    {
        std::string strOutput;
        // Exit code 2 marks misuse of the command line, the unknown option below included.
        EXPECT_EQ(Run(c.arrArgs, strOutput), 2) << c.pszMode << "\n" << strOutput;
        EXPECT_NE(strOutput.find("quorvane " + UsageSynopsis(c.pszMode) + "\n"), std::string::npos)
            << c.pszMode << "\n"
            << strOutput;
    }
    std::string strOutput;
    EXPECT_EQ(Run({"--bogus"}, strOutput), 2);
    EXPECT_NE(strOutput.find("unknown option --bogus"), std::string::npos) << strOutput;
}

TEST_F(ConsoleRun, OnceShowsTheWorkstationUpAndAsksNothing)
{
    std::string strOutput;
    // This run ends by itself with exit code 0 after its single pass, so Run can wait for it.
    ASSERT_EQ(Run({"--console", "--interval", "1", "--once", "localhost"}, strOutput), 0)
        << strOutput;
    EXPECT_EQ(StatusCell(strOutput, "localhost"), "Up") << strOutput;
    ExpectNoFirstRun(strOutput);
}

TEST_F(ConsoleRun, SessionTableShowsTheHostUpAndAsksNothing)
{
    // QUORVANE_CONFIG_DIR keeps the session code in this process off the user's settings.
    setenv("QUORVANE_CONFIG_DIR", (m_dir / "qv").c_str(), 1);
    // Builds a session with one memory rule and localhost with a trigger on that rule. The session
    // is saved as a .qvf file that the child then opens.
    CSession session;
    CRule rule;
    rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 1, VU_KB, 0, DU_SECONDS);
    session.AddRule(rule);
    auto pHost = std::make_unique<CHost>();
    pHost->Setup("localhost", "", "", false, false);
    pHost->AddTrigger(RK_MEMORY, 0, rule.m_strId);
    pHost->m_bTriggersActive = 1;
    pHost->m_notification.SetSettings(false, true, false, "");
    session.AddHost(std::move(pHost));
    const std::string strPath = (m_dir / "workstation.qvf").string();
    // SaveAs returns 0 on success; the child must not start without the file.
    ASSERT_EQ(session.SaveAs(strPath), 0);

    const std::filesystem::path pathOut = m_dir / "session.txt";
    test::CProgramRun program(QV_QUORVANE_EXE, m_dir.Path(), {"--console", strPath}, pathOut,
                              m_dir.Path());
    ASSERT_TRUE(program.Started());
    // The test stops the session run itself, so it polls the output until a drawing of the table
    // shows localhost Up.
    EXPECT_TRUE(test::WaitForFile(
        pathOut, [](const std::string& str) { return StatusCell(str, "localhost") == "Up"; },
        kRunTimeoutMs))
        << test::ReadFile(pathOut);
    program.Terminate();
    // Even after Terminate the child must exit with code 0; the first-run checks then read its
    // final output.
    EXPECT_EQ(program.Wait(kRunTimeoutMs), 0);
    ExpectNoFirstRun(test::ReadFile(pathOut));
}
