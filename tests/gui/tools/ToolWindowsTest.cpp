// The tool windows offscreen against loopback only: the update page and the feedback form
// against the loopback HTTP server of the update tests, the port scan against listeners of its
// own, Find Computers over a scripted enumerator, and the main window's menu entries.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "LoopbackPorts.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "ToolTestSupport.h"
#include "app/BackgroundWork.h"
#include "common/Messages.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/HostDialog.h"
#include "gui/app/MainWindow.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/tools/ToolRelay.h"
#include "gui/tools/ToolWindows.h"
#include "hosts/Session.h"
#include "settings/Settings.h"
#include "tools/PortList.h"
#include "tools/PortScanner.h"
#include "tools/TraceRoute.h"
#include "update/Feedback.h"
#include "update/UpdateCheck.h"

using namespace qv;
using namespace qv::gui;
using qv::test::CellText;
using qv::test::CMainFixture;

namespace
{
// Addresses handed to "the browser".
struct CBrowser
{
    // Each address the tool windows handed to the browser function, in call order.
    std::vector<std::string> arrUrls;
    // The answer the handed function gives for every address. A test sets it to false to make the
    // browser fail to start, which Online Support then reports in a second box.
    bool bStarts = true;
    // The returned function captures this, so the CBrowser must outlive every holder of it. In
    // CToolsFixture it is declared before pTools, so the tool windows are destroyed first.
    OpenUrlFn Fn()
    {
        return [this](const std::string& strUrl)
        {
            arrUrls.push_back(strUrl);
            return bStarts;
        };
    }
};

// The tool windows beside a stand-in main window, with the server of the test.
struct CToolsFixture
{
    // Parent of the tool windows. Members are destroyed in reverse order, so pTools goes before
    // this widget and before browser.
    QWidget main;
    CBrowser browser;
    // Read through the captured this on each isConnected call, so a test may change it after
    // construction and before the call it means to affect.
    bool bConnected = true;
    std::unique_ptr<CToolWindows> pTools;

    // Builds the context the tool windows read their server, connection state and browser from.
    // strServer is the base every update, support and feedback address is made from.
    explicit CToolsFixture(const std::string& strServer)
    {
        CToolWindowsContext context;
        // Captures the base by value and builds a fresh config on each call, so the windows never
        // hold a pointer into the fixture for it.
        context.serverConfig = [strServer]
        {
            update::CServerConfig config;
            config.strBase = strServer;
            return config;
        };
        // The fixture has a QWidget member and so cannot be copied, which keeps this pointer valid
        // for the fixture's whole life.
        context.isConnected = [this] { return bConnected; };
        context.openUrl = browser.Fn();
        // The context is moved in, so the fixture keeps no copy of its own. Its bConnected and
        // browser are reached only through the captured pointers.
        pTools = std::make_unique<CToolWindows>(&main, std::move(context));
    }
};

// Column texts from the top row down, in the model's order. Callers sort them when the order does
// not matter.
std::vector<std::string> ColumnTexts(const CListView* pView, int nColumn)
{
    std::vector<std::string> arr;
    for (int i = 0; i < pView->model()->rowCount(); ++i)
        arr.push_back(CellText(pView, i, nColumn).toStdString());
    return arr;
}

// Detached workers of the windows (requests, name lookups, probes, traces) have all ended.
bool WorkersEnded()
{
    // All three counts must be zero in the same check. The cleanup polls it, since a closed
    // window's workers can still be running after the window is gone.
    return QThreadPool::globalInstance()->activeThreadCount() == 0 &&
           tools::CPortScanner::LiveCount() == 0 && tools::CTracer::LiveCount() == 0;
}

// Domains and computers as a network with two domains would report them: "LAB" answers with
// two computers, "QUIET" never answers (its workers fail, so it stays "Searching...").
class CScriptedNetwork : public platform::IServerEnumerator
{
public:
    // Answers two kinds of request. A domain enumeration returns LAB and QUIET. A server request
    // for LAB returns two computers, and one for any other domain fails with nothing listed.
    uint32_t NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                           std::vector<platform::SERVER_INFO_101>& arrServers) override
    {
        // Serializes the calls the scan's workers make through the one enumerator.
        std::lock_guard lock(m_mutex);
        // Cleared first, so every return, the failure included, leaves only this call's entries in
        // the caller's vector.
        arrServers.clear();
        if (nServerType == platform::SV_TYPE_DOMAIN_ENUM)
        {
            // Only the name and the type bits are filled for a domain entry; the version fields
            // stay 0.
            arrServers.push_back({platform::PLATFORM_ID_NT, "LAB", 0, 0, nServerType, {}});
            arrServers.push_back({platform::PLATFORM_ID_NT, "QUIET", 0, 0, nServerType, {}});
            return platform::NERR_Success;
        }
        // QUIET, and any other domain, ends here. Its workers fail every pass, so its row stays a
        // "Searching..." row.
        if (strDomain != "LAB")
            return platform::ERROR_NO_BROWSER_SERVERS_FOUND;
        // Its platform, version and type fields are what the list turns into the Windows column
        // checked by the Find Computers test, and the comment becomes the description.
        arrServers.push_back({platform::PLATFORM_ID_NT, "alpha", 5, 1,
                              platform::SV_TYPE_WORKSTATION | platform::SV_TYPE_NT,
                              "Alpha's desk"});
        // A dotted loopback name as the computer, so adding it to the host list and connecting to
        // it stays on this machine.
        arrServers.push_back({platform::PLATFORM_ID_NT, "127.0.0.1", 0, 0,
                              platform::SV_TYPE_SERVER_UNIX, "loopback"});
        return platform::NERR_Success;
    }

private:
    std::mutex m_mutex;
};
} // namespace

// QTest runs each private slot as one test, in declaration order, between init and cleanup.
class CToolWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    // Points the settings directory and HOME into the temporary directory, so nothing the tests
    // write lands in the user's own files.
    void initTestCase()
    {
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
    }

    // Runs before each test. One test turns ScanNetworkHosts on, so both values are set afresh
    // every time.
    void init()
    {
        GetSettings().ScanNetworkHosts = false;
        GetSettings().ConnectAdd = true;
    }

    void cleanupTestCase()
    {
        // Every worker a closed window left behind ends on its own.
        QTRY_VERIFY_WITH_TIMEOUT(WorkersEnded(), 30000);
    }

    // --- The relay between the engines and the windows -----------------------------------------

    void RelayDeliversToAttachedWindowsOnly()
    {
        // The single relay every engine and window share, so attachments from one test must be
        // reset before the next.
        CToolRelay& relay = CToolRelay::Instance();
        // Receiver of the attachment. Its handler runs on this object's thread, the test's main
        // thread.
        QObject window;
        int nSource = 0;
        int nHandled = 0;
        CRelayAttachment attachment;
        attachment.Attach(&nSource, &window,
                          [&](const CMessage& msg)
                          {
                              ++nHandled;
                              return msg.nWParam * 2;
                          });
        // A worker's Send waits for the window's answer, given on the window's thread.
        int64_t nAnswer = 0;
        // wParam 21 through a handler that doubles it gives the expected 42. Send blocks the
        // worker until the handler has answered.
        std::thread worker([&] { nAnswer = relay.Send({WM_APP, 21, 0, {}, &nSource}); });
        // The polling macro runs the event loop, which is what lets the handler run on this
        // thread. Only after that can the worker's Send return and the join finish.
        QTRY_COMPARE(nHandled, 1);
        worker.join();
        QCOMPARE(nAnswer, int64_t(42));

        // A message queued before the window let go is dropped, and so are later ones.
        QVERIFY(relay.Post({WM_APP, 1, 0, {}, &nSource}));
        // The Post above is still queued at this point. Resetting the attachment before the event
        // loop runs means the handler never sees it.
        attachment.Reset();
        // Delivers the queued message; nHandled staying at 1 shows it was dropped.
        QCoreApplication::processEvents();
        QCOMPARE(nHandled, 1);
        // With nothing attached, Post refuses at once and returns false.
        QVERIFY(!relay.Post({WM_APP, 1, 0, {}, &nSource}));

        // A Send waiting while the window lets go returns at once with 0.
        attachment.Attach(&nSource, &window, [&](const CMessage&) { return ++nHandled; });
        // Written by the waiting thread and read here, so it is atomic.
        std::atomic<bool> bSent{false};
        // Reset may come before the Send starts or while it waits. The test expects 0 and no
        // handler call either way.
        std::thread waiting(
            [&]
            {
                nAnswer = relay.Send({WM_APP, 1, 0, {}, &nSource});
                bSent = true;
            });
        attachment.Reset();
        // Join before the checks, so bSent and nAnswer are read only after the thread has written
        // them.
        waiting.join();
        QVERIFY(bSent);
        QCOMPARE(nAnswer, int64_t(0));
        // Runs anything the Send may have queued, to show no handler call follows the reset.
        QCoreApplication::processEvents();
        QCOMPARE(nHandled, 1);
    }

    // --- Check for Updates -------------------------------------------------------------------

    void UpdateWindowShowsThePageWithoutScriptsOrRemoteImages()
    {
        test::CTestHttpServer server;
        // The test server's base with the path that answers with the update page. Other tests pick
        // status500, silent or echo the same way.
        CToolsFixture fx(server.Base("page"));
        // Opens the window and starts the request in the background; it returns before the page
        // arrives.
        fx.pTools->CheckForUpdates();
        CUpdateDlg* pDlg = fx.pTools->UpdateWindow();
        QVERIFY(pDlg);
        QVERIFY(pDlg->isVisible());
        QCOMPARE(pDlg->windowTitle(), QString("Check for Updates"));
        // Polled because the page arrives from a worker. Result 0 goes with a loaded page, -2 with
        // a failed request.
        QTRY_VERIFY_WITH_TIMEOUT(pDlg->IsLoaded(), 20000);
        QCOMPARE(pDlg->Result(), 0);

        const QString strShown = pDlg->PageView()->toPlainText();
        QVERIFY2(strShown.contains(test::kPageText), qPrintable(strShown));
        QVERIFY2(!strShown.contains("SCRIPT RAN"), qPrintable(strShown));
        // The view asked for the image and was refused; it never reached the server.
        const QString strImage = QString::fromStdString(server.Base("page-image/logo.png"));
        QVERIFY2(pDlg->PageView()->RefusedResources().contains(strImage),
                 qPrintable(pDlg->PageView()->RefusedResources().join(", ")));

        // The view refuses resources inside loadResource, on this thread, and has no fetcher of
        // its own: nothing can reach the server later.
        const auto arrRequests = server.Requests();
        // One request in all, the POST of the update form. The refused image adds none.
        QCOMPARE(arrRequests.size(), size_t(1));
        QCOMPARE(arrRequests[0].strMethod, std::string("POST"));
        QCOMPARE(arrRequests[0].strPath, std::string("/page/cgi-bin/pwxp.cgi"));
        QCOMPARE(arrRequests[0].strContentType, std::string("application/x-www-form-urlencoded"));
        QCOMPARE(arrRequests[0].strBody, update::UpdateRequestBody());

        // "Open in Browser" hands the page's address over; so does a link, made absolute.
        pDlg->BrowserButton()->click();
        QCOMPARE(fx.browser.arrUrls.size(), size_t(1));
        // The browser gets the same form as a GET. That is the page's base, the script's path, "?"
        // and the same body that was posted.
        QCOMPARE(fx.browser.arrUrls[0],
                 server.Base("page") + "/cgi-bin/pwxp.cgi?" + update::UpdateRequestBody());
        // An absolute path in a link replaces the base's path. "/download" becomes
        // Base("download"), not a path under "page".
        emit pDlg->PageView()->anchorClicked(QUrl("/download"));
        QCOMPARE(fx.browser.arrUrls.size(), size_t(2));
        QCOMPARE(fx.browser.arrUrls[1], server.Base("download"));

        // One window: a second request shows the same one.
        fx.pTools->CheckForUpdates();
        // A second request shows the one window and sends nothing new, so the server's count stays
        // 1.
        QCOMPARE(fx.pTools->UpdateWindow(), pDlg);
        QCOMPARE(server.Requests().size(), size_t(1));
        pDlg->close();
        // Polled because the window is gone only after the event loop has run once the close is
        // done.
        QTRY_VERIFY(!fx.pTools->UpdateWindow());
    }

    void UpdateWindowTellsWhyThereIsNoPage()
    {
        test::CTestHttpServer server;
        CToolsFixture fx(server.Base("status500"));
        fx.pTools->CheckForUpdates();
        CUpdateDlg* pDlg = fx.pTools->UpdateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(pDlg->IsLoaded(), 20000);
        // -2 goes with an HTTP error status. The message names the base that was asked and the
        // status the server gave.
        QCOMPARE(pDlg->Result(), -2);
        QCOMPARE(pDlg->PageView()->toPlainText().toStdString(),
                 "Failed to get the update page from " + server.Base("status500") +
                     ".\nThe server answered with status 500.");
        pDlg->close();
    }

    void UpdateWindowNeedsAConnection()
    {
        test::CTestHttpServer server;
        CToolsFixture fx(server.Base("page"));
        // Set before the request, since the connection check is made when the request is made.
        fx.bConnected = false;
        // Made before the call. The box is modal and opens inside CheckForUpdates, so it is
        // answered from the box's own event loop.
        test::CBoxAnswerer boxes;
        fx.pTools->CheckForUpdates();
        // No window is made without a connection, and the server is never asked.
        QVERIFY(!fx.pTools->UpdateWindow());
        QCOMPARE(boxes.Texts(), std::vector<std::string>{update::kNeedInternetText});
        QVERIFY(server.Requests().empty());
    }

    void ClosingTheUpdateWindowDuringTheRequestReturnsAtOnce()
    {
        test::CTestHttpServer server;
        // The silent path takes the request and never answers, so the window stays unloaded until
        // it is closed.
        CToolsFixture fx(server.Base("silent"));
        fx.pTools->CheckForUpdates();
        QPointer<CUpdateDlg> pDlg = fx.pTools->UpdateWindow();
        // Waits until the server holds the request, so the close happens in the middle of it.
        QTRY_COMPARE(server.Requests().size(), size_t(1));
        QVERIFY(!pDlg->IsLoaded());
        pDlg->close();
        QTRY_VERIFY(!pDlg);
        // The request is aborted, not waited for: its worker ends long before the time-out.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    }

    // --- Online Support ----------------------------------------------------------------------

    void OnlineSupportAsksBeforeOpeningTheBrowser()
    {
        test::CTestHttpServer server;
        CToolsFixture fx(server.Base("echo"));
        // Built the same way as the fixture's config, to work out the support address the browser
        // should get.
        update::CServerConfig config;
        config.strBase = server.Base("echo");
        {
            // Each block has its own answerer. It stops with its scope, so the next block sees
            // only its own boxes' texts.
            fx.bConnected = false;
            test::CBoxAnswerer boxes;
            fx.pTools->OnlineSupport();
            QCOMPARE(boxes.Texts(), std::vector<std::string>{update::kNeedInternetText});
        }
        fx.bConnected = true;
        {
            // Cancel declines the question, and the browser is not called.
            test::CBoxAnswerer boxes(QMessageBox::Cancel);
            fx.pTools->OnlineSupport();
            QCOMPARE(boxes.Texts(), std::vector<std::string>{update::kOpenBrowserText});
            QVERIFY(fx.browser.arrUrls.empty());
        }
        {
            test::CBoxAnswerer boxes(QMessageBox::Ok);
            fx.pTools->OnlineSupport();
            QCOMPARE(fx.browser.arrUrls, std::vector<std::string>{update::SupportUrl(config)});
        }
        {
            // Ok to the question, then a failed start. That gives two boxes: the question first
            // and the failure text second.
            fx.browser.bStarts = false;
            test::CBoxAnswerer boxes(QMessageBox::Ok);
            fx.pTools->OnlineSupport();
            QCOMPARE(boxes.Texts().size(), size_t(2));
            QCOMPARE(boxes.Texts()[1], "Failed to open '" + update::SupportUrl(config) +
                                           "'. Please check your installation.");
        }
        // Online Support only hands an address to the browser; it never sends a request to the
        // server.
        QVERIFY(server.Requests().empty());
    }

    // --- Feedback ----------------------------------------------------------------------------

    void FeedbackArrivesFieldByField()
    {
        test::CTestHttpServer server;
        CToolsFixture fx(server.Base("echo"));
        fx.pTools->Feedback();
        QPointer<CFeedbackDlg> pDlg = fx.pTools->FeedbackWindow();
        QVERIFY(pDlg && pDlg->isVisible());
        // The indices pick entries of kAboutChoices, kProblemChoices and kUsedChoices, which the
        // posted fields must carry word for word.
        pDlg->AboutChoice()->setCurrentIndex(3);
        pDlg->ProblemChoice()->setCurrentIndex(2);
        pDlg->UsedChoice()->setCurrentIndex(1);
        // "&" and "=" separate fields in a URL-encoded form, so they must be escaped and come back
        // whole after decoding.
        const QString strEmail = "a&b=c@example.org";
        // Non-ASCII letters, a newline and "%" must also survive the encoding and decoding without
        // change.
        const QString strComment = QString::fromUtf8("Größe & Maß = 2\nzweite Zeile ✓ 100%");
        pDlg->EmailEdit()->setText(strEmail);
        pDlg->CommentEdit()->setPlainText(strComment);
        // Made before the click, since the confirmation box opens when the send succeeds.
        test::CBoxAnswerer boxes;
        pDlg->SubmitButton()->click();
        // On success the form closes itself, which the QPointer shows by becoming null.
        QTRY_VERIFY_WITH_TIMEOUT(!pDlg, 20000);
        QCOMPARE(boxes.Texts(), std::vector<std::string>{update::kFeedbackSentText});

        const auto arrRequests = server.Requests();
        QCOMPARE(arrRequests.size(), size_t(1));
        QCOMPARE(arrRequests[0].strContentType, std::string("application/x-www-form-urlencoded"));
        // Decoding keeps the fields in the order they were sent, so the name list below checks the
        // order as well as the set.
        const auto arrFields = test::DecodeForm(arrRequests[0].strBody);
        std::vector<std::string> arrNames;
        for (const auto& [strName, strValue] : arrFields)
            arrNames.push_back(strName);
        QCOMPARE(arrNames,
                 (std::vector<std::string>{"Action", "Protocol", "app_name", "app_version",
                                           "ostype", "version", "build", "langid", "additional",
                                           "about", "problem", "used", "email", "comment"}));
        // A missing field gives "(missing)" rather than an empty string, so a failed comparison
        // names the cause.
        auto field = [&](const std::string& strName)
        {
            for (const auto& [strField, strValue] : arrFields)
                if (strField == strName)
                    return strValue;
            return std::string("(missing)");
        };
        QCOMPARE(field("Action"), std::string("Feedback"));
        QCOMPARE(field("about"), std::string(update::kAboutChoices[3]));
        QCOMPARE(field("problem"), std::string(update::kProblemChoices[2]));
        QCOMPARE(field("used"), std::string(update::kUsedChoices[1]));
        QCOMPARE(field("email"), strEmail.toStdString());
        QCOMPARE(field("comment"), strComment.toStdString());
    }

    void FeedbackRefusesAnEmptyComment()
    {
        test::CTestHttpServer server;
        CToolsFixture fx(server.Base("echo"));
        fx.pTools->Feedback();
        CFeedbackDlg* pDlg = fx.pTools->FeedbackWindow();
        // Blanks, a newline and a tab only: a comment that is only whitespace counts as empty.
        pDlg->CommentEdit()->setPlainText("  \n\t ");
        test::CBoxAnswerer boxes;
        pDlg->SubmitButton()->click();
        QCOMPARE(boxes.Texts(), std::vector<std::string>{update::kEmptyCommentText});
        QVERIFY(!pDlg->IsSending());
        QVERIFY(pDlg->isVisible());
        // Refused before any worker was started.
        QVERIFY(server.Requests().empty());
        pDlg->close();
    }

    void FeedbackFailureStaysInTheForm()
    {
        test::CTestHttpServer server;
        CToolsFixture fx(server.Base("status500"));
        fx.pTools->Feedback();
        QPointer<CFeedbackDlg> pDlg = fx.pTools->FeedbackWindow();
        pDlg->CommentEdit()->setPlainText("The graph is too small.");
        pDlg->SubmitButton()->click();
        // Sending starts on the click itself. The button and status change before any answer
        // comes.
        QVERIFY(pDlg->IsSending());
        QVERIFY(!pDlg->SubmitButton()->isEnabled());
        QCOMPARE(pDlg->StatusLabel()->text(), QString(kFeedbackSendingText));
        // Polled, since the failure comes back from the worker.
        QTRY_VERIFY_WITH_TIMEOUT(!pDlg->IsSending(), 20000);
        QVERIFY(pDlg && pDlg->isVisible());
        QCOMPARE(pDlg->StatusLabel()->text(), QString("The server answered with status 500."));
        QVERIFY(pDlg->SubmitButton()->isEnabled());
        // The comment stays in the form, so it can be sent again once the status is read.
        QCOMPARE(pDlg->CommentEdit()->toPlainText(), QString("The graph is too small."));
        QCOMPARE(server.Requests().size(), size_t(1));
        pDlg->close();
    }

    void ClosingFeedbackWhileSendingReturnsAtOnce()
    {
        test::CTestHttpServer server;
        CToolsFixture fx(server.Base("silent"));
        fx.pTools->Feedback();
        QPointer<CFeedbackDlg> pDlg = fx.pTools->FeedbackWindow();
        pDlg->CommentEdit()->setPlainText("Hello");
        pDlg->SubmitButton()->click();
        QTRY_COMPARE(server.Requests().size(), size_t(1));
        pDlg->close();
        QTRY_VERIFY(!pDlg);
        // The request is aborted when the form closes. Ten seconds is enough only if its worker
        // does not wait for an answer from the server.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    }

    // --- Scan Ports --------------------------------------------------------------------------

    void ScanPortsFindsExactlyTheLoopbackListeners()
    {
        // Three ports with listeners and two known to be closed, all on 127.0.0.1.
        test::CListener open1, open2, open3;
        test::CClosedPort closed1, closed2;
        // The scan tests never use the update server. The address only fills the context.
        CToolsFixture fx("http://127.0.0.1:9");
        fx.pTools->ScanPorts("127.0.0.1");
        QPointer<CScanPortsDlg> pDlg = fx.pTools->ScanPortsWindow();
        QCOMPARE(pDlg->windowTitle(), QString("Scan Ports [127.0.0.1]"));
        // Polled because the host's address is worked out after the window opens; Start is meant
        // to be used only after that.
        QTRY_COMPARE(pDlg->Address(), std::string("127.0.0.1"));
        QVERIFY(pDlg->StartButton()->isEnabled());

        // Makes decimal port strings for the port list and the expected rows.
        auto n = [](uint32_t nPort) { return std::to_string(nPort); };
        // Blanks and a range of one port read as the console reads them.
        const std::string strPorts = n(open1.Port()) + ", " + n(closed1.Port()) + "-" +
                                     n(closed1.Port()) + "," + n(open2.Port()) + " ," +
                                     n(closed2.Port()) + "," + n(open3.Port());
        pDlg->PortsBox()->setEditText(QString::fromStdString(strPorts));
        // Counts every progress change. At least two show the bar moved during the scan and did
        // not jump straight to the end.
        QSignalSpy spyProgress(pDlg->Progress(), &QProgressBar::valueChanged);
        pDlg->StartButton()->click();
        QVERIFY(pDlg->IsScanning());
        QVERIFY(!pDlg->StartButton()->isEnabled());
        QVERIFY(!pDlg->PortsBox()->isEnabled());
        QVERIFY(pDlg->StopButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!pDlg->IsScanning(), 30000);
        QCOMPARE(pDlg->Progress()->value(), 100);
        QVERIFY(spyProgress.count() >= 2);
        // The last port shown is the list's last entry, open3.
        QCOMPARE(pDlg->PortLabel()->text().toStdString(), n(open3.Port()));
        QVERIFY(pDlg->ElapsedLabel()->text().startsWith("00:00:"));
        QCOMPARE(pDlg->RemainingLabel()->text(), QString("00:00:00"));
        QVERIFY(pDlg->PortsBox()->isEnabled());

        // Probes still running at the last index add their port too; three in all.
        QTRY_COMPARE(pDlg->OpenPorts()->model()->rowCount(), 3);
        std::vector<std::string> arrOpen = ColumnTexts(pDlg->OpenPorts(), 0);
        std::sort(arrOpen.begin(), arrOpen.end());
        std::vector<std::string> arrExpected = {n(open1.Port()), n(open2.Port()), n(open3.Port())};
        std::sort(arrExpected.begin(), arrExpected.end());
        QCOMPARE(arrOpen, arrExpected);
        // The second column is the service name that ServiceName gives for the first column's
        // port.
        QCOMPARE(CellText(pDlg->OpenPorts(), 0, 1).toStdString(),
                 tools::ServiceName(std::stoul(CellText(pDlg->OpenPorts(), 0, 0).toStdString())));
        // The port list is remembered.
        QCOMPARE(pDlg->PortsBox()->History().Entries(), std::vector<std::string>{strPorts});

        // A second request for another host fills the host box; the window stays one. The
        // listeners are on 127.0.0.1 only, so nothing answers there.
        fx.pTools->ScanPorts("127.0.0.2");
        // Same window, not a new one. Only the host box's text changes until Start is pressed.
        QCOMPARE(fx.pTools->ScanPortsWindow(), pDlg.data());
        QCOMPARE(pDlg->HostBox()->currentText(), QString("127.0.0.2"));
        pDlg->PortsBox()->setEditText(QString::fromStdString(n(open1.Port())));
        pDlg->StartButton()->click();
        // The title and Address change only when the scan is started with the new host, hence the
        // poll.
        QTRY_COMPARE(pDlg->windowTitle(), QString("Scan Ports [127.0.0.2]"));
        QCOMPARE(pDlg->Address(), std::string("127.0.0.2"));
        QTRY_VERIFY_WITH_TIMEOUT(!pDlg->IsScanning(), 30000);
        QCOMPARE(pDlg->OpenPorts()->model()->rowCount(), 0);
        pDlg->close();
        QTRY_VERIFY(!pDlg);
    }

    void ScanPortsRefusesPortsAboveTheMaximum()
    {
        // Waits for scanners left by earlier tests, so the count below starts from 0.
        QTRY_COMPARE_WITH_TIMEOUT(tools::CPortScanner::LiveCount(), 0, 15000);
        CToolsFixture fx("http://127.0.0.1:9");
        fx.pTools->ScanPorts("127.0.0.1");
        QPointer<CScanPortsDlg> pDlg = fx.pTools->ScanPortsWindow();
        QTRY_COMPARE(pDlg->Address(), std::string("127.0.0.1"));
        // 70000 is above the largest TCP port, 65535, so the list is refused before any scanner
        // exists.
        pDlg->PortsBox()->setEditText("1-70000");
        test::CBoxAnswerer boxes;
        pDlg->StartButton()->click();
        QCOMPARE(boxes.Texts(), std::vector<std::string>{tools::kPortMaximumText});
        QVERIFY(!pDlg->IsScanning());
        // No scanner was created, which shows the check runs before the scan starts.
        QCOMPARE(tools::CPortScanner::LiveCount(), 0);
        pDlg->close();
    }

    void ClosingScanPortsMidScanReturnsAtOnce()
    {
        QTRY_COMPARE_WITH_TIMEOUT(tools::CPortScanner::LiveCount(), 0, 15000);
        CToolsFixture fx("http://127.0.0.1:9");
        fx.pTools->ScanPorts("127.0.0.1");
        QPointer<CScanPortsDlg> pDlg = fx.pTools->ScanPortsWindow();
        QTRY_COMPARE(pDlg->Address(), std::string("127.0.0.1"));
        // Enough ports that the scan is still running when the window closes.
        pDlg->PortsBox()->setEditText("1-1024");
        pDlg->StartButton()->click();
        // A progress above 0 shows probes are under way before the close.
        QTRY_VERIFY(pDlg->Progress()->value() > 0);
        QVERIFY(pDlg->IsScanning());
        // One scanner, the running one. After the close it must end on its own, without the
        // window.
        QCOMPARE(tools::CPortScanner::LiveCount(), 1);
        pDlg->close();
        QTRY_VERIFY(!pDlg);
        // The scanner ends with its last probe, on its own.
        QTRY_COMPARE_WITH_TIMEOUT(tools::CPortScanner::LiveCount(), 0, 15000);
    }

    void StopKeepsWhatWasFound()
    {
        test::CListener open;
        CToolsFixture fx("http://127.0.0.1:9");
        fx.pTools->ScanPorts("127.0.0.1");
        CScanPortsDlg* pDlg = fx.pTools->ScanPortsWindow();
        QTRY_COMPARE(pDlg->Address(), std::string("127.0.0.1"));
        // The open port comes first in the list, so one row appears early and Stop cuts into the
        // range after it.
        pDlg->PortsBox()->setEditText(
            QString::fromStdString(std::to_string(open.Port()) + ",1-1024"));
        pDlg->StartButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(pDlg->OpenPorts()->model()->rowCount(), 1, 10000);
        pDlg->StopButton()->click();
        QVERIFY(!pDlg->IsScanning());
        QVERIFY(pDlg->StartButton()->isEnabled());
        // Below 100 because the scan stopped before its last port.
        QVERIFY(pDlg->Progress()->value() < 100);
        QCOMPARE(pDlg->OpenPorts()->model()->rowCount(), 1);
        pDlg->close();
        // Stop does not wait for the probes already sent, so the scanner's end is polled after the
        // close.
        QTRY_COMPARE_WITH_TIMEOUT(tools::CPortScanner::LiveCount(), 0, 15000);
    }

    // --- Find Computers over a scripted network ------------------------------------------------

    void FindComputersListsAndAddsThroughTheHostDialog()
    {
        CScriptedNetwork network;
        // The scan uses the scripted enumerator in place of a real network.
        CBackgroundWork work(GetSettings(), nullptr, &network);
        CMainFixture fx;
        fx.pWindow->SetBackgroundWork(&work);
        fx.pWindow->show();
        QAction* pFind = fx.MenuAction("&Tools", "&Find Computers...");
        QVERIFY(pFind && pFind->isEnabled());
        // The scan starts only when Find Computers opens.
        QVERIFY(!work.Scan().IsRunning());
        pFind->trigger();
        QPointer<CFindComputersDlg> pDlg = fx.pWindow->ToolWindows()->FindComputersWindow();
        QVERIFY(pDlg && pDlg->isVisible());
        QVERIFY(pDlg->minimumWidth() == 711 && pDlg->minimumHeight() == 374);
        QVERIFY(work.Scan().IsRunning());
        CListView* pList = pDlg->ComputerList();
        QTRY_COMPARE_WITH_TIMEOUT(pList->model()->rowCount(), 3, 10000);
        QCOMPARE(pDlg->DomainCount()->text(), QString("2"));
        QCOMPARE(pDlg->ComputerCount()->text(), QString("2"));
        // Row numbers are looked up by name each time they are needed, rather than kept from an
        // earlier lookup.
        auto row = [&](const QString& strComputer)
        {
            for (int i = 0; i < pList->model()->rowCount(); ++i)
                if (CellText(pList, i, 0) == strComputer)
                    return i;
            return -1;
        };
        const int nAlpha = row("alpha");
        QVERIFY(nAlpha >= 0);
        QCOMPARE(CellText(pList, nAlpha, 1), QString("LAB"));
        QCOMPARE(CellText(pList, nAlpha, 2), QString("Windows XP Workstation"));
        QCOMPARE(CellText(pList, nAlpha, 3), QString("Alpha's desk"));
        // A domain with no computers yet has the searching text in column 0 and its name in column
        // 1.
        const int nQuiet = row(tools::kSearchingText);
        QVERIFY(nQuiet >= 0);
        QCOMPARE(CellText(pList, nQuiet, 1), QString("QUIET"));

        // A domain still being searched cannot be added.
        pList->selectRow(nQuiet);
        {
            test::CBoxAnswerer boxes;
            pDlg->AddToHostList();
            QCOMPARE(boxes.Texts(), std::vector<std::string>{tools::kDomainBeingSearchedText});
        }
        // A computer goes through the host dialog, its name filled in, as Add does.
        const int nLoopback = row("127.0.0.1");
        pList->selectRow(nLoopback);
        QString strFilled;
        // Set up before AddToHostList, since the host dialog is modal and opens inside that call.
        test::DriveNextDialog<CHostDlg>(
            [&strFilled](CHostDlg* pHostDlg)
            {
                strFilled = pHostDlg->HostBox()->currentText();
                pHostDlg->accept();
            });
        pDlg->AddToHostList();
        QCOMPARE(strFilled, QString("127.0.0.1"));
        QCOMPARE(fx.session.GetHostCount(), size_t(1));
        CHost* pHost = fx.session.GetHost(0);
        // The monitor may already have given the dotted name its reverse name.
        QVERIFY(fx.session.IsHostListed("127.0.0.1"));
        // The new host's monitor runs at once after the add.
        QVERIFY(pHost->m_bRunning);
        QTRY_COMPARE(fx.pWindow->SelectedHost(), 0);
        QTRY_COMPARE(fx.pWindow->HostView()->model()->rowCount(), 1);
        // Now listed: image 2 (the other computer keeps image 1), and a second add is refused.
        auto image = [&](const QString& strComputer)
        {
            for (const CListRow& listRow : pList->Model()->Rows())
                if (listRow.arrTexts[0] == strComputer)
                    return listRow.nImage;
            return -1;
        };
        QCOMPARE(image("127.0.0.1"), 2);
        QCOMPARE(image("alpha"), 1);
        QCOMPARE(image(tools::kSearchingText), 0);
        const int nListed = row("127.0.0.1");
        {
            pList->selectRow(nListed);
            test::CBoxAnswerer boxes;
            pDlg->AddToHostList();
            QCOMPARE(boxes.Texts(), std::vector<std::string>{tools::kAlreadyInHostListText});
        }
        QCOMPARE(fx.session.GetHostCount(), size_t(1));

        // The selection survives the refreshes.
        pList->selectRow(row("alpha"));
        // The refresh rebuilds the rows. The selection is kept by its key, so alpha stays the only
        // selected row.
        pDlg->Refresh();
        QCOMPARE(pList->SelectedKeys().size(), size_t(1));
        QCOMPARE(CellText(pList, pList->currentIndex().row(), 0), QString("alpha"));

        // One window; closing it stops the scan while ScanNetworkHosts is off.
        pFind->trigger();
        QCOMPARE(fx.pWindow->ToolWindows()->FindComputersWindow(), pDlg.data());
        pDlg->close();
        QTRY_VERIFY(!pDlg);
        QTRY_VERIFY_WITH_TIMEOUT(!work.Scan().IsRunning(), 10000);

        // With ScanNetworkHosts on, the scan outlives the window.
        GetSettings().ScanNetworkHosts = true;
        pFind->trigger();
        pDlg = fx.pWindow->ToolWindows()->FindComputersWindow();
        QTRY_COMPARE_WITH_TIMEOUT(pDlg->ComputerList()->model()->rowCount(), 3, 10000);
        pDlg->close();
        QTRY_VERIFY(!pDlg);
        // Still running after the close, so it is stopped here before work is destroyed at the end
        // of the test.
        QVERIFY(work.Scan().IsRunning());
        work.Stop();
    }

    // --- The main window's entries -------------------------------------------------------------

    void MainWindowOpensEachToolWindow()
    {
        test::CTestHttpServer server;
        // The main window's tool context takes its update server from this setting, so the update
        // window asks the loopback server.
        GetSettings().UpdateServer = server.Base("page");
        CMainFixture fx;
        CBrowser browser;
        // The context is changed after the window is built, since the fixture builds the main
        // window itself.
        fx.pWindow->ToolWindows()->Context().isConnected = [] { return true; };
        fx.pWindow->ToolWindows()->Context().openUrl = browser.Fn();
        // No reverse lookup leaves the test.
        fx.pWindow->ToolWindows()->Context().traceLookup = [](const std::string&)
        { return std::string("loopback.test"); };
        fx.pWindow->show();

        // Without the application's scan Find Computers is not offered.
        QVERIFY(!fx.MenuAction("&Tools", "&Find Computers...")->isEnabled());
        QAction* pUpdates = fx.MenuAction("&Help", "Check for &Updates...");
        QVERIFY(pUpdates && pUpdates->isEnabled());
        QVERIFY(fx.MenuAction("&Help", "Online &Support"));
        QAction* pFeedback = fx.MenuAction("&Help", "&Feedback...");
        QVERIFY(pFeedback);

        // Yes to the weekly check's question opens the update window.
        fx.pTarget->Post({WM_COMMAND, kIdCheckForUpdates, 0, {}, nullptr});
        QTRY_VERIFY(fx.pWindow->ToolWindows()->UpdateWindow());
        QTRY_VERIFY_WITH_TIMEOUT(fx.pWindow->ToolWindows()->UpdateWindow()->IsLoaded(), 20000);
        QVERIFY(fx.pWindow->ToolWindows()->UpdateWindow()->PageView()->toPlainText().contains(
            test::kPageText));
        pFeedback->trigger();
        QVERIFY(fx.pWindow->ToolWindows()->FeedbackWindow()->isVisible());

        // Trace Route and Scan Ports act on the one selected host.
        CHost host;
        host.Setup("127.0.0.1", "", "", false, false);
        fx.session.AddHost(host);
        // Rebuild lists the added host, selectRow picks it, and only then does UpdateHostMenu
        // enable the host's entries. In another order they would stay disabled.
        fx.pWindow->Rebuild();
        fx.pWindow->HostView()->selectRow(0);
        fx.pWindow->UpdateHostMenu();
        QAction* pTrace = nullptr;
        QAction* pScan = nullptr;
        for (QAction* p : fx.pWindow->HostMenu()->actions())
        {
            if (p->text() == "&Trace Route...")
                pTrace = p;
            if (p->text() == "Scan &Ports...")
                pScan = p;
        }
        QVERIFY(pTrace && pTrace->isEnabled());
        QVERIFY(pScan && pScan->isEnabled());
        // The host's name, as its record has it; the trace goes to its address once known.
        const CHost* pHost = fx.session.GetHost(0);
        const std::string strName = pHost->GetName();
        // The trace goes to the address once it is known, and to the name until then; Scan Ports'
        // title always shows the name.
        const std::string strTarget = pHost->GetAddress().empty() ? strName : pHost->GetAddress();
        pScan->trigger();
        QCOMPARE(fx.pWindow->ToolWindows()->ScanPortsWindow()->windowTitle().toStdString(),
                 "Scan Ports [" + strName + "]");
        pTrace->trigger();
        CTraceRouteDlg* pTraceDlg = fx.pWindow->ToolWindows()->TraceRouteWindow();
        QCOMPARE(pTraceDlg->windowTitle().toStdString(), "Trace Route [" + strTarget + "]");
        // The workstation itself answers the first echo.
        QTRY_COMPARE_WITH_TIMEOUT(pTraceDlg->StatusLabel()->text(), QString(kTraceDoneText), 15000);
        // A loopback target answers the first echo, so the trace has a single hop.
        QCOMPARE(pTraceDlg->HopList()->model()->rowCount(), 1);
        QCOMPARE(CellText(pTraceDlg->HopList(), 0, 2), QString("127.0.0.1"));
        QTRY_COMPARE(CellText(pTraceDlg->HopList(), 0, 1), QString("loopback.test"));

        fx.pWindow->HostView()->clearSelection();
        // With no host selected, the same update turns both entries off.
        fx.pWindow->UpdateHostMenu();
        QVERIFY(!pTrace->isEnabled());
        QVERIFY(!pScan->isEnabled());
        // The windows belong to the main window: they close with it.
        QCOMPARE(pTraceDlg->parentWidget(), fx.pWindow.get());
        QCOMPARE(fx.pWindow->ToolWindows()->FeedbackWindow()->parentWidget(), fx.pWindow.get());
        // Puts a fixed address back in the shared setting, so the loopback base of this test does
        // not stay there after it.
        GetSettings().UpdateServer = "https://www.quorvane.net";
    }

private:
    test::CTempDir m_dir;
};

// Creates the application object and runs the test slots in order.
QTEST_MAIN(CToolWindowsTest)
#include "ToolWindowsTest.moc"
