// The update check, the feedback request and the console command against a loopback HTTP server.
#include "TestHttpServer.h"
#include "tools/ConsoleTools.h"
#include "update/Feedback.h"
#include "update/UpdateCheck.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace qv::update
{
namespace
{
using test::CTestHttpServer;
// This is a fixed clock, and each run stores this value. 1'800'000'000 fits in uint32_t, so the
// casts in the expectations lose nothing.
constexpr int64_t kNow = 1'800'000'000;

// Requests go straight to the loopback server, whatever proxy the environment names.
[[maybe_unused]] const bool g_bNoProxy = []
{
    // The lambda runs while the file's statics are initialised; the bool exists only to give it a
    // place to run.
    for (const char* pszName : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"})
        unsetenv(pszName);
    return true;
}();

// Connects one CUpdateCheckContext to a recording UI and a recording main window, and captures the
// stored last-check time. The callbacks capture this, so a copy of a CCheckRun would still write
// into the original's stored.
struct CCheckRun
{
    CRecordingUserInterface ui;
    CRecordingMessageTarget mainWindow;
    // Stays empty unless the check calls storeLastCheck. Tests read has_value to see whether the
    // check renewed the time.
    std::optional<uint32_t> stored;
    CUpdateCheckContext context;

    CCheckRun(const std::string& strBase, uint32_t nLastCheck = 0, long nTimeoutMs = 5000)
    {
        context.server.strBase = strBase;
        context.server.nTimeoutMs = nTimeoutMs;
        // The default nLastCheck of 0 lies far before kNow.
        context.nLastCheck = nLastCheck;
        context.storeLastCheck = [this](uint32_t n) { stored = n; };
        context.isConnected = [] { return true; };
        context.now = [] { return kNow; };
        context.pUi = &ui;
        context.pMainWindow = &mainWindow;
    }
};

TEST(UpdateServerTest, NewerVersionAsksAndOpensTheUpdateWindow)
{
    CTestHttpServer server;
    CCheckRun run(server.Base("newer"));
    run.ui.m_nAnswer = IDYES;
    EXPECT_EQ(UC_NEWER_OFFERED, RunUpdateRequest(run.context));

    std::vector<CTestHttpServer::CRequest> arrRequests = server.Requests();
    ASSERT_EQ(1u, arrRequests.size());
    EXPECT_EQ("POST", arrRequests[0].strMethod);
    // The request path is the base followed by /cgi-bin/pwxp.cgi, so the server takes newer from
    // its first segment.
    EXPECT_EQ("/newer/cgi-bin/pwxp.cgi", arrRequests[0].strPath);
    EXPECT_EQ("application/x-www-form-urlencoded", arrRequests[0].strContentType);
    EXPECT_EQ("Action=CheckForUpdates&Protocol=1.0&Application=Quorvane&Version=1.4.2",
              arrRequests[0].strBody);

    ASSERT_EQ(1u, run.ui.Requests().size());
    EXPECT_EQ("Version 1.5.0 is available for download. Do you want more information?",
              run.ui.Requests()[0].strText);
    EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, run.ui.Requests()[0].nType);
    std::vector<CMessage> arrPosted = run.mainWindow.Messages();
    ASSERT_EQ(1u, arrPosted.size());
    EXPECT_EQ(WM_COMMAND, arrPosted[0].nId);
    EXPECT_EQ(32773, arrPosted[0].nWParam);
    // A Yes answer posts exactly one WM_COMMAND to the main window and stores kNow.
    EXPECT_EQ(std::optional<uint32_t>(static_cast<uint32_t>(kNow)), run.stored);
}

// Even when the user declines, the result is UC_NEWER_OFFERED and the check time is stored.
TEST(UpdateServerTest, AnsweringNoOpensNothing)
{
    CTestHttpServer server;
    CCheckRun run(server.Base("newer"));
    run.ui.m_nAnswer = IDNO;
    EXPECT_EQ(UC_NEWER_OFFERED, RunUpdateRequest(run.context));
    EXPECT_TRUE(run.mainWindow.Messages().empty());
    EXPECT_TRUE(run.stored.has_value());
}

// In these cases the time is stored for the two 200 replies, same and nomarker, and not for bad
// statuses or failed requests. None of the cases shows a dialog.
TEST(UpdateServerTest, RepliesAndFailures)
{
    CTestHttpServer server;
    struct
    {
        std::string strBase;
        long nTimeoutMs;
        int nResult;
        bool bStored;
    } cases[] = {
        {server.Base("same"), 5000, UC_CHECKED, true},
        {server.Base("nomarker"), 5000, UC_CHECKED, true},
        {server.Base("status500"), 5000, UC_BAD_STATUS, false},
        {server.Base("status404"), 5000, UC_BAD_STATUS, false},
        {server.Base("silent"), 500, UC_REQUEST_FAILED, false},
        {"http://127.0.0.1:1", 5000, UC_REQUEST_FAILED, false}, // nothing listens
    };
    // The silent case gets 500 ms because that server holds the connection until it stops, so the
    // client's time-out has to end the request. Nothing listens on port 1, so that connection
    // fails at once.
    for (const auto& c : cases)
    {
        CCheckRun run(c.strBase, 0, c.nTimeoutMs);
        EXPECT_EQ(c.nResult, RunUpdateRequest(run.context)) << c.strBase;
        EXPECT_TRUE(run.ui.Requests().empty()) << c.strBase;
        EXPECT_EQ(c.bStored, run.stored.has_value()) << c.strBase;
    }
}

TEST(UpdateServerTest, BackgroundCheckOnlyWhenAWeekOldAndConnected)
{
    CTestHttpServer server;
    {
        // Six days before kNow (518400 s) is not due, while eight days (691200 s) is. An offline
        // context stops even a due check.
        CCheckRun run(server.Base("same"), static_cast<uint32_t>(kNow - 6 * 86400));
        CBackgroundUpdateCheck check;
        EXPECT_EQ(UC_NOT_DUE, check.CheckForUpdatesInBackground(run.context));
        // Wait returns the same result for a check that never started.
        EXPECT_EQ(UC_NOT_DUE, check.Wait());
    }
    {
        CCheckRun run(server.Base("same"), static_cast<uint32_t>(kNow - 8 * 86400));
        run.context.isConnected = [] { return false; };
        CBackgroundUpdateCheck check;
        EXPECT_EQ(UC_NOT_CONNECTED, check.CheckForUpdatesInBackground(run.context));
    }
    EXPECT_TRUE(server.Requests().empty());
    {
        CCheckRun run(server.Base("same"), static_cast<uint32_t>(kNow - 8 * 86400));
        CBackgroundUpdateCheck check;
        // A result of 0 means the check was started in the background; Wait returns its outcome.
        EXPECT_EQ(0, check.CheckForUpdatesInBackground(run.context));
        EXPECT_EQ(UC_CHECKED, check.Wait());
        EXPECT_EQ(std::optional<uint32_t>(static_cast<uint32_t>(kNow)), run.stored)
            << "renewed even though no newer version exists";
    }
    // Only the third block reached the server.
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(UpdateServerTest, UpdatePageIsTheReplyOrWhyThereIsNone)
{
    CTestHttpServer server;
    CServerConfig config;
    config.strBase = server.Base("page");
    std::string strPage, strError;
    // FetchUpdatePage returns 0 and fills strPage with the reply, and it sends UpdateRequestBody
    // as the form.
    ASSERT_EQ(0, FetchUpdatePage(config, strPage, strError)) << strError;
    EXPECT_NE(std::string::npos, strPage.find(test::kPageText));
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ(UpdateRequestBody(), server.Requests()[0].strBody);

    config.strBase = server.Base("status404");
    // A bad status gives -2, clears the page, and names the base and the status in the error.
    EXPECT_EQ(-2, FetchUpdatePage(config, strPage, strError));
    EXPECT_TRUE(strPage.empty());
    EXPECT_EQ("Failed to get the update page from " + config.strBase +
                  ".\nThe server answered with status 404.",
              strError);

    // An abort ends a request the server never answers, long before its time-out.
    config.strBase = server.Base("silent");
    config.nTimeoutMs = 60000;
    std::atomic<bool> bAbort{true};
    EXPECT_EQ(-1, FetchUpdatePage(config, strPage, strError, &bAbort));
    // rfind at position 0 is a prefix test. With the abort flag already set, the call gives -1 and
    // an error that starts with the base.
    EXPECT_EQ(0u, strError.rfind("Failed to get the update page from " + config.strBase, 0))
        << strError;
}

TEST(UpdateServerTest, ClosingCancelsARequestThatHangs)
{
    CTestHttpServer server;
    // The silent server and the 60 s time-out keep the request hanging. The loop waits up to 10 s
    // until the server has recorded the request, so the check is in flight when the block ends.
    CCheckRun run(server.Base("silent"), 0, 60000);
    auto timeStart = std::chrono::steady_clock::now();
    {
        CBackgroundUpdateCheck check;
        EXPECT_EQ(0, check.CheckForUpdatesInBackground(run.context));
        while (server.Requests().empty() &&
               std::chrono::steady_clock::now() - timeStart < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Leaving the block destroys the check. Finishing in under 10 s shows that destruction
    // cancelled the hanging request instead of waiting out its time-out, and nothing was stored.
    EXPECT_LT(std::chrono::steady_clock::now() - timeStart, std::chrono::seconds(10));
    EXPECT_FALSE(run.stored.has_value());
}

TEST(UpdateFeedbackServerTest, EveryFieldArrivesUnchanged)
{
    CTestHttpServer server;
    CServerConfig config;
    config.strBase = server.Base("echo");
    CSystemDescription system;
    system.strVersion = "6.1";
    system.strBuild = "0";
    system.strLangId = "0x0409";
    system.strAdditional = "Debian GNU/Linux 12 (bookworm)";
    // The email and the comment hold '+', '&', '=', '%', a line break and non-ASCII text.
    // DecodeForm can reproduce them only if the client percent-encoded them, since a raw '&' would
    // split a field and a raw '+' would decode to a space.
    CFeedback feedback{"A bug", "Intolerable", "Both at home and work",
                       "ops+qv@example.test&admin=1",
                       "Scan=broken & trace too.\nZeile 2: Grüße, naïve café, 日本 100%"};
    std::string strMessage;
    ASSERT_EQ(0, SendFeedback(config, feedback, system, strMessage)) << strMessage;
    EXPECT_EQ("Your feedback was sent successfully!", strMessage);

    std::vector<CTestHttpServer::CRequest> arrRequests = server.Requests();
    ASSERT_EQ(1u, arrRequests.size());
    EXPECT_EQ("POST", arrRequests[0].strMethod);
    EXPECT_EQ("application/x-www-form-urlencoded", arrRequests[0].strContentType);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Action", "Feedback"},
        {"Protocol", "1.0"},
        {"app_name", "Quorvane"},
        {"app_version", "1.4.2"},
        {"ostype", "Linux"},
        {"version", "6.1"},
        {"build", "0"},
        {"langid", "0x0409"},
        {"additional", "Debian GNU/Linux 12 (bookworm)"},
        {"about", feedback.strAbout},
        {"problem", feedback.strProblem},
        {"used", feedback.strUsed},
        {"email", feedback.strEmail},
        {"comment", feedback.strComment},
    };
    // Comparing the vectors also checks the order of the fields.
    EXPECT_EQ(expected, test::DecodeForm(arrRequests[0].strBody));
}

TEST(UpdateFeedbackServerTest, FailuresAreReportedToTheForm)
{
    CTestHttpServer server;
    CServerConfig config;
    CFeedback feedback;
    feedback.strComment = "hello";
    std::string strMessage;

    config.strBase = server.Base("status500");
    // A bad status gives -3 with the status in the message; no listener on port 1 gives -2.
    EXPECT_EQ(-3, SendFeedback(config, feedback, {}, strMessage));
    EXPECT_EQ("The server answered with status 500.", strMessage);

    config.strBase = "http://127.0.0.1:1";
    EXPECT_EQ(-2, SendFeedback(config, feedback, {}, strMessage));
    EXPECT_FALSE(strMessage.empty());
}

// Runs the console command and returns its exit code, output and error text.
int RunConsole(const std::vector<std::string>& args, std::string& strOut, std::string& strErr)
{
    // The tool writes into two anonymous temporary files, which read rewinds, drains and closes.
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    int nResult = tools::RunConsoleTool("--check-updates", args, out, err);
    auto read = [](FILE* f)
    {
        std::string str;
        rewind(f);
        char buffer[1024];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            str.append(buffer, n);
        fclose(f);
        return str;
    };
    strOut = read(out);
    strErr = read(err);
    return nResult;
}

TEST(UpdateConsoleTest, CheckUpdatesCommand)
{
    CTestHttpServer server;
    std::string strOut, strErr;
    // The "More information" line is the base with /cgi-bin/pwxp.cgi and an OnlineSupport query.
    EXPECT_EQ(0, RunConsole({"--server", server.Base("newer")}, strOut, strErr));
    EXPECT_EQ(
        "Version 1.5.0 is available for download.\nMore information: " + server.Base("newer") +
            "/cgi-bin/pwxp.cgi?Action=OnlineSupport&Protocol=1.0&Application=Quorvane"
            "&Version=1.4.2\n",
        strOut);
    EXPECT_EQ(0, RunConsole({"--server", server.Base("same")}, strOut, strErr));
    EXPECT_EQ("Quorvane 1.4.2 is the newest version.\n", strOut);
    EXPECT_EQ(1, RunConsole({"--server", server.Base("status500")}, strOut, strErr));
    EXPECT_EQ("The update check failed: the server answered with status 500.\n", strErr);
    // The console command exits with 1 for a reply without the closing marker, whereas
    // RunUpdateRequest counted the same reply as checked.
    EXPECT_EQ(1, RunConsole({"--server", server.Base("nomarker")}, strOut, strErr));
    EXPECT_EQ(1,
              RunConsole({"--server", server.Base("silent"), "--timeout", "300"}, strOut, strErr));
    // find returning 0 means strErr starts with that text. Here the silent server makes the 300 ms
    // time-out fire.
    EXPECT_EQ(0u, strErr.find("The update check failed: ")) << strErr;
    // An unreadable --timeout value exits with 2.
    EXPECT_EQ(2, RunConsole({"--timeout", "x"}, strOut, strErr));
}
} // namespace
} // namespace qv::update
