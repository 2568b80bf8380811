/*
 * Tests how host tool launches are built and started. IsHostText filters names and addresses, and
 * SplitCommandWords turns a template into argument words with quoting and environment expansion.
 * BuildCustomCommand and BuildToolLaunch fill a CToolLaunch, and StartToolLaunch runs it. The
 * fixture points PATH at a temporary bin folder of recording programs, so each start is captured
 * instead of running a real tool. A launch whose build failed is still passed to StartToolLaunch,
 * which must then only return its failure text; exit codes of started programs arrive later as
 * WM_SHOW_ERROR messages on the recording target.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "RecordingProgram.h"
#include "TestSupport.h"
#include "app/HostTools.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "common/UserInterface.h"

using namespace qv;
using qv::test::CRecordingPrograms;

namespace
{
// Upper bound for waiting on recorded runs or messages; each wait ends as soon as the event
// happens.
constexpr int kTimeoutMs = 20000;
// These texts must never pass as a host name or address: shell separators and substitutions,
// option-like leading dashes, embedded whitespace and quotes, a newline, the empty string, a
// client switch form, and dot-only or dot-leading forms. Each one is tried below as a name, as an
// address and inside custom-command tags.
const char* const kHostile[] = {"a;touch X",
                                "$(touch X)",
                                "`touch X`",
                                "-oProxyCommand=touch X",
                                "-oProxyCommand=touch${IFS}X",
                                "two words",
                                " leading",
                                "trailing ",
                                "\"quoted\"",
                                "'quoted'",
                                "a|touch X",
                                "a&&touch X",
                                "a\ntouch X",
                                "",
                                "/v:x",
                                "..",
                                "a..b",
                                ".hidden"};

// The brace list fills CToolHost in field order: name, address, login flag, user, password. With
// bLogin the password holds a space and shell syntax, so tests can check that it is never split or
// placed in arguments.
CToolHost Host(const std::string& strName, const std::string& strAddress, bool bLogin = false)
{
    return {strName, strAddress, bLogin, bLogin ? "admin" : "", bLogin ? "pa ss;$(word)" : ""};
}

// This environment lookup knows no variable, so templates change only through tags.
const char* GetNoEnv(const std::string&)
{
    return nullptr;
}

class HostToolsTest : public ::testing::Test
{
protected:
    // Saves PATH and replaces it with the recording bin folder alone, so a program is found only
    // if it was added there. The three tool programs and "recorder" all start out present.
    void SetUp() override
    {
        if (const char* psz = std::getenv("PATH"))
            m_strOldPath = psz;
        setenv("PATH", m_programs.Bin().c_str(), 1);
        for (const char* psz : {kRdpClient, kTerminal, kOpener, "recorder"})
            m_programs.Add(psz);
    }
    // If PATH was unset at SetUp, m_strOldPath stays empty and PATH is restored as an empty
    // string.
    void TearDown() override { setenv("PATH", m_strOldPath.c_str(), 1); }

    qv::test::CTempDir m_dir;
    // Members are built in declaration order, so the temp folder exists before the recording
    // programs are placed in it.
    CRecordingPrograms m_programs{m_dir.Path()};
    std::string m_strOldPath;
    CRecordingMessageTarget m_target;
};
} // namespace

TEST(HostTextTest, NamesAndAddressesOnly)
{
    for (const char* psz : {"host", "Host-1", "a.b.c", "build_01.lan", "10.77.0.2", "::1",
                            "fe80::1", "2001:db8::2", "9host"})
        EXPECT_TRUE(IsHostText(psz)) << psz;
    for (const char* psz : kHostile)
        EXPECT_FALSE(IsHostText(psz)) << psz;
    // A name of 254 characters is refused by its length alone.
    EXPECT_FALSE(IsHostText(std::string(254, 'a')));
    // An IPv4 address with a port suffix is refused, even though colons are accepted in IPv6 forms
    // such as fe80::1.
    EXPECT_FALSE(IsHostText("10.77.0.2:22"));
}

TEST(CommandWordsTest, SplitQuotedAndExpanded)
{
    // QV_DIR holds a space, to show that an expanded value is never split again into more words.
    auto getEnv = [](const std::string& strName) -> const char*
    {
        if (strName == "QV_DIR")
            return "/opt/my tools";
        if (strName == "QV_TAG")
            return "#HOSTIP#";
        return nullptr;
    };
    struct CCase
    {
        const char* pszTemplate;
        std::vector<std::string> arrWords;
    };
    // The rows show the splitting rules. Runs of spaces and tabs separate words. Double quotes
    // still expand variables and let a backslash escape only a quote or a backslash; single quotes
    // keep everything literal. An unquoted backslash escapes the next character. Empty quotes and
    // unset variables give empty words. A '$' without a name, or an unclosed ${, stays literal.
    // Quoted and unquoted pieces join into one word.
    const CCase arrCases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"  prog  ", {"prog"}},
        {"prog \"two words\" 'single $QV_DIR' x", {"prog", "two words", "single $QV_DIR", "x"}},
        {"prog \"a\\\"b\\\\c\\d\"", {"prog", "a\"b\\c\\d"}},
        {"prog a\\ b \\'", {"prog", "a b", "'"}},
        {"prog \"\" ''", {"prog", "", ""}},
        {"$QV_DIR/bin/tool ${QV_DIR}x", {"/opt/my tools/bin/tool", "/opt/my toolsx"}},
        {"\"$QV_DIR\" $UNSET_QV_NAME end", {"/opt/my tools", "", "end"}},
        {"prog $ 5$ ${ ${QV_DIR $1", {"prog", "$", "5$", "${", "${QV_DIR", "$1"}},
        {"prog pre\"mid dle\"post", {"prog", "premid dlepost"}},
        {"", {}},
    };
    for (const CCase& c : arrCases)
    {
        std::vector<std::string> arr;
        std::string strError;
        EXPECT_TRUE(SplitCommandWords(c.pszTemplate, getEnv, arr, strError)) << c.pszTemplate;
        EXPECT_EQ(arr, c.arrWords) << c.pszTemplate;
    }
    // An unclosed quote of either kind makes the split fail with a non-empty error text.
    for (const char* psz : {"prog \"open", "prog 'open", "prog 'a' \"b"})
    {
        std::vector<std::string> arr;
        std::string strError;
        EXPECT_FALSE(SplitCommandWords(psz, getEnv, arr, strError)) << psz;
        EXPECT_NE(strError, "") << psz;
    }
}

TEST(CustomCommandTest, TagsReplacedInsideWords)
{
    // QV_TAG expands to a tag. The last row shows that such a tag is still replaced in the
    // argument, while the displayed command line keeps $QV_TAG unexpanded.
    auto getEnv = [](const std::string& strName) -> const char*
    { return strName == "QV_TAG" ? "#HOSTNAME#" : nullptr; };
    struct CCase
    {
        const char* pszTemplate;
        std::vector<std::string> arrArgs;
        const char* pszCommandLine;
    };
    // Only the upper-case #HOSTIP# and #HOSTNAME# are replaced, including inside a word and next
    // to each other. strCommandLine is the template with its tags replaced and its quotes kept,
    // and the failure text quotes it.
    const CCase arrCases[] = {
        {"recorder #HOSTIP#", {"recorder", "10.77.0.2"}, "recorder 10.77.0.2"},
        {"recorder #hostip# #HOSTIP#",
         {"recorder", "#hostip#", "10.77.0.2"},
         "recorder #hostip# 10.77.0.2"},
        {"recorder --host=#HOSTNAME#:#HOSTIP# \"#HOSTNAME# x\"",
         {"recorder", "--host=nshost:10.77.0.2", "nshost x"},
         "recorder --host=nshost:10.77.0.2 \"nshost x\""},
        {"recorder #HOSTIP##HOSTIP#",
         {"recorder", "10.77.0.210.77.0.2"},
         "recorder 10.77.0.210.77.0.2"},
        {"recorder $QV_TAG", {"recorder", "nshost"}, "recorder $QV_TAG"},
    };
    for (const CCase& c : arrCases)
    {
        CToolLaunch launch;
        ASSERT_TRUE(BuildCustomCommand(c.pszTemplate, Host("nshost", "10.77.0.2"), getEnv, launch))
            << c.pszTemplate;
        EXPECT_EQ(launch.request.arrArgs, c.arrArgs) << c.pszTemplate;
        EXPECT_EQ(launch.strCommandLine, c.pszCommandLine);
        EXPECT_EQ(launch.strFailure,
                  std::string("Failed to execute custom command '") + c.pszCommandLine + "'.");
    }
    CToolLaunch launch;
    // An unclosed quote fails the build, but the failure text is still filled in with tags
    // replaced, ready for StartToolLaunch to return.
    EXPECT_FALSE(BuildCustomCommand("recorder \"#HOSTIP#", Host("h", "10.0.0.1"), getEnv, launch));
    EXPECT_EQ(launch.strFailure, "Failed to execute custom command 'recorder \"10.0.0.1'.");
    // A template of only spaces gives no words, so there is no program and the build fails.
    EXPECT_FALSE(BuildCustomCommand("  ", Host("h", "10.0.0.1"), getEnv, launch));
}

TEST(ToolLaunchTest, CommandsPerTool)
{
    struct CCase
    {
        HostTool tool;
        CToolHost host;
        std::vector<std::string> arrArgs;
        bool bReportExit;
        const char* pszFailure;
    };
    // Remote desktop passes the host name in a /v: switch. The event viewer runs ssh in a terminal
    // against the address, with "--" before the host; the askpass helper and -l user are added
    // only with a login. The web and smb tools go through the opener and report its exit status.
    // In the smb URL the user is percent-encoded (backslash %5C, space %20, '@' %40), and the
    // https URL puts brackets around an IPv6 address.
    const CCase arrCases[] = {
        {HT_REMOTE_DESKTOP,
         Host("nshost", "10.77.0.2", true),
         {"xfreerdp", "/v:nshost"},
         false,
         "Failed to execute 'xfreerdp /v:nshost' for remote desktop connection."},
        {HT_EVENT_VIEWER,
         Host("nshost", "10.77.0.2"),
         {"x-terminal-emulator", "-e", "ssh", "-t", "-o", "StrictHostKeyChecking=accept-new", "--",
          "10.77.0.2", "journalctl", "-e"},
         false,
         "Failed to view remote event log for host '10.77.0.2'."},
        {HT_EVENT_VIEWER,
         Host("nshost", "10.77.0.2", true),
         {"x-terminal-emulator", "-e", "/usr/lib/qv-askpass", "--fd", "3", "--", "ssh", "-t", "-o",
          "StrictHostKeyChecking=accept-new", "-l", "admin", "--", "10.77.0.2", "journalctl", "-e"},
         false,
         "Failed to view remote event log for host '10.77.0.2'."},
        {HT_COMPUTER_MANAGEMENT,
         Host("nshost", "10.77.0.2", true),
         {"xdg-open", "https://10.77.0.2:9090/system"},
         true,
         "Failed to open remote computer management for host '10.77.0.2'."},
        {HT_SERVICES,
         Host("nshost", "fe80::1"),
         {"xdg-open", "https://[fe80::1]:9090/system/services"},
         true,
         "Failed to open remote service management for host 'fe80::1'."},
        {HT_SHARED_FOLDERS,
         Host("nshost", "10.77.0.2"),
         {"xdg-open", "smb://10.77.0.2/"},
         true,
         "Failed to open remote shared folder management for host '10.77.0.2'."},
        {HT_SHARED_FOLDERS,
         {"nshost", "10.77.0.2", true, "dom\\ad min@x", "pw"},
         {"xdg-open", "smb://dom%5Cad%20min%40x@10.77.0.2/"},
         true,
         "Failed to open remote shared folder management for host '10.77.0.2'."},
        // Not resolved yet: the name stands in for the address.
        {HT_SHARED_FOLDERS,
         Host("nshost", ""),
         {"xdg-open", "smb://nshost/"},
         true,
         "Failed to open remote shared folder management for host 'nshost'."},
    };
    for (const CCase& c : arrCases)
    {
        CToolLaunch launch;
        // The helper path given here is used only by the event viewer with a login.
        ASSERT_TRUE(BuildToolLaunch(c.tool, c.host, "/usr/lib/qv-askpass", launch)) << c.tool;
        EXPECT_EQ(launch.request.arrArgs, c.arrArgs) << c.tool;
        EXPECT_EQ(launch.bReportExit, c.bReportExit) << c.tool;
        EXPECT_EQ(launch.strFailure, c.pszFailure) << c.tool;
        // The password goes on descriptor 3 only, and only to the askpass helper.
        const bool bFd = c.tool == HT_EVENT_VIEWER && c.host.bLogin;
        EXPECT_EQ(launch.request.nInputFd, bFd ? 3 : -1) << c.tool;
        EXPECT_EQ(launch.request.strFdInput, bFd ? c.host.strPassword : "") << c.tool;
        // No launch uses a stdin pipe or adds environment variables, so the password has no path
        // there.
        EXPECT_FALSE(launch.request.bStdinPipe);
        EXPECT_TRUE(launch.request.arrEnv.empty());
    }
    // No helper: ssh asks in the terminal itself.
    CToolLaunch launch;
    // With an empty helper path there is no descriptor input, even with a login.
    ASSERT_TRUE(BuildToolLaunch(HT_EVENT_VIEWER, Host("h", "10.0.0.1", true), "", launch));
    EXPECT_EQ(launch.request.nInputFd, -1);
    EXPECT_EQ(launch.request.strFdInput, "");
}

TEST(RemoteDesktopTest, MissingClientIsNotInstalled)
{
    // A client missing from PATH gets its own message; any other start failure gets the generic
    // text naming the command line.
    EXPECT_EQ(RemoteDesktopFailure(shell::SP_NOT_FOUND, "xfreerdp /v:h"), kMsgRdpNotInstalled);
    EXPECT_EQ(RemoteDesktopFailure(shell::SP_START, "xfreerdp /v:h"),
              "Failed to execute 'xfreerdp /v:h' for remote desktop connection.");
}

TEST_F(HostToolsTest, HostileHostTextsStartNothing)
{
    const HostTool arrTools[] = {HT_REMOTE_DESKTOP, HT_EVENT_VIEWER, HT_COMPUTER_MANAGEMENT,
                                 HT_SERVICES, HT_SHARED_FOLDERS};
    const std::filesystem::path pathCwd = std::filesystem::current_path();
    // Runs inside the temp folder, so a "touch X" that did run would create X there; this is
    // checked at the end.
    std::filesystem::current_path(m_dir.Path());
    for (const char* psz : kHostile)
    {
        for (HostTool tool : arrTools)
        {
            // The hostile text as the name and as the address: each tool uses one of them.
            for (const CToolHost& host : {Host(psz, "", true), Host("ok", psz, true)})
            {
                CToolLaunch launch;
                // Only the field each tool reads is tried. The other tools use the address when it
                // is set, and remote desktop uses the name; all other pairs are skipped.
                if (tool != HT_REMOTE_DESKTOP && !host.strAddress.empty())
                    EXPECT_FALSE(BuildToolLaunch(tool, host, "recorder", launch)) << psz;
                else if (tool == HT_REMOTE_DESKTOP && host.strName == psz)
                    EXPECT_FALSE(BuildToolLaunch(tool, host, "recorder", launch)) << psz;
                else
                    continue;
                // Starting a failed build must return its failure text and start nothing.
                const std::string strFailure = StartToolLaunch(launch, &m_target);
                EXPECT_EQ(strFailure, launch.strFailure) << psz;
                EXPECT_NE(strFailure, "") << psz;
            }
        }
        // x#HOSTIP# checks that a hostile address cannot pass by being glued to other text inside
        // a word.
        for (const char* pszTemplate : {"recorder #HOSTNAME#", "recorder x#HOSTIP#"})
        {
            CToolLaunch launch;
            EXPECT_FALSE(BuildCustomCommand(pszTemplate, Host(psz, psz), GetNoEnv, launch)) << psz;
            EXPECT_EQ(StartToolLaunch(launch, &m_target), launch.strFailure);
        }
    }
    // A sound run afterwards is the only one that ever started.
    CToolLaunch launch;
    ASSERT_TRUE(BuildCustomCommand("recorder #HOSTNAME#", Host("ok", ""), GetNoEnv, launch));
    EXPECT_EQ(StartToolLaunch(launch, &m_target), "");
    // Waits for the recorded run before counting starts, so a start still in flight is not missed.
    EXPECT_TRUE(m_programs.WaitForRuns("recorder", 1, kTimeoutMs));
    std::filesystem::current_path(pathCwd);
    // Exactly one start across all cases, and no X or x file in the folder, shows that none of the
    // texts ran a command.
    EXPECT_EQ(m_programs.Started(), 1u);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "X"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "x"));
    // No messages arrived, because failed builds report through the return value and never through
    // the target.
    EXPECT_TRUE(m_target.Messages().empty());
}

TEST_F(HostToolsTest, PasswordOnlyOnThePipe)
{
    CToolLaunch launch;
    const CToolHost host = Host("nshost", "10.77.0.2", true);
    ASSERT_TRUE(BuildToolLaunch(HT_EVENT_VIEWER, host, "/usr/lib/qv-askpass", launch));
    EXPECT_EQ(StartToolLaunch(launch, &m_target), "");
    ASSERT_TRUE(m_programs.WaitForRuns(kTerminal, 1, kTimeoutMs));
    // The recording terminal stores its arguments, environment, stdin and descriptor 3 as files in
    // a run folder.
    const auto pathRun = m_programs.Runs(kTerminal)[0];
    EXPECT_EQ(
        CRecordingPrograms::Args(pathRun),
        std::vector<std::string>(launch.request.arrArgs.begin() + 1, launch.request.arrArgs.end()));
    // The password arrives whole on descriptor 3, with its space and shell syntax intact.
    EXPECT_EQ(qv::test::ReadFile(pathRun / "fd3"), host.strPassword);
    // The space-bearing part of the password appears in none of the other channels.
    for (const char* pszFile : {"args", "env", "stdin"})
        EXPECT_EQ(qv::test::ReadFile(pathRun / pszFile).find("pa ss"), std::string::npos)
            << pszFile;
}

TEST_F(HostToolsTest, OpenerExitStatusReachesTheFailureText)
{
    m_programs.Add(kOpener, 4); // xdg-open: "the action failed"
    CToolLaunch launch;
    ASSERT_TRUE(BuildToolLaunch(HT_SHARED_FOLDERS, Host("nshost", "10.77.0.2"), "", launch));
    // An empty return only means the program started. Its non-zero exit is reported later as
    // exactly one WM_SHOW_ERROR, with the tool's failure text, the warning icon in lParam and 0 in
    // wParam.
    EXPECT_EQ(StartToolLaunch(launch, &m_target), "");
    ASSERT_TRUE(m_target.WaitFor(WM_SHOW_ERROR, kTimeoutMs));
    const auto arr = m_target.MessagesWithId(WM_SHOW_ERROR);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].strText,
              "Failed to open remote shared folder management for host '10.77.0.2'.");
    EXPECT_EQ(arr[0].nLParam, static_cast<int64_t>(MB_ICONWARNING));
    EXPECT_EQ(arr[0].nWParam, 0);
    ASSERT_EQ(m_programs.Runs(kOpener).size(), 1u);
    EXPECT_EQ(CRecordingPrograms::Args(m_programs.Runs(kOpener)[0]),
              std::vector<std::string>{"smb://10.77.0.2/"});
}

TEST_F(HostToolsTest, DocumentOpenFailureKeepsItsIcon)
{
    m_programs.Add(kOpener, 2); // xdg-open: "the file does not exist"
    // OpenLaunch carries its own failure text and icon, and the path with a space stays one
    // argument.
    const CToolLaunch launch =
        OpenLaunch("/opt/doc dir/index.html", "Failed to open it.", MB_ICONERROR);
    EXPECT_EQ(StartToolLaunch(launch, &m_target), "");
    ASSERT_TRUE(m_target.WaitFor(WM_SHOW_ERROR, kTimeoutMs));
    const auto arr = m_target.MessagesWithId(WM_SHOW_ERROR);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].strText, "Failed to open it.");
    EXPECT_EQ(arr[0].nLParam, static_cast<int64_t>(MB_ICONERROR));
    EXPECT_EQ(CRecordingPrograms::Args(m_programs.Runs(kOpener)[0]),
              std::vector<std::string>{"/opt/doc dir/index.html"});
    std::filesystem::remove(m_programs.Bin() / kOpener);
    // With the opener removed, the start fails at once and the text comes back directly instead of
    // as a message.
    EXPECT_EQ(StartToolLaunch(launch, &m_target), "Failed to open it.");
}

TEST_F(HostToolsTest, MissingProgramsFailAtOnce)
{
    // Removing the client and the opener makes their starts fail before any process runs.
    for (const char* psz : {kRdpClient, kOpener})
        std::filesystem::remove(m_programs.Bin() / psz);
    CToolLaunch launch;
    ASSERT_TRUE(BuildToolLaunch(HT_REMOTE_DESKTOP, Host("nshost", "10.77.0.2"), "", launch));
    EXPECT_EQ(StartToolLaunch(launch, &m_target), kMsgRdpNotInstalled);
    ASSERT_TRUE(BuildToolLaunch(HT_SERVICES, Host("nshost", "10.77.0.2"), "", launch));
    EXPECT_EQ(StartToolLaunch(launch, &m_target),
              "Failed to open remote service management for host '10.77.0.2'.");
    // The default template names no program.
    ASSERT_TRUE(BuildCustomCommand("<yourprogram> #HOSTIP# <switches>", Host("h", "10.77.0.2"),
                                   GetNoEnv, launch));
    EXPECT_EQ(StartToolLaunch(launch, &m_target),
              "Failed to execute custom command '<yourprogram> 10.77.0.2 <switches>'.");
    // Zero starts: every missing program was detected without starting anything.
    EXPECT_EQ(m_programs.Started(), 0u);
}
