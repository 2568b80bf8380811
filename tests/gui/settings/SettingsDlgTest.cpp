/*
 * Qt Test suite that drives the settings dialog, its data source manager and the main window's
 * Settings entry offscreen, covering page layout, enabling rules, validation on OK, SMTP checks
 * and ODBC sources. initTestCase points the ODBC configuration, data and config directories at a
 * private temporary folder before any dialog is built, so every dialog in the suite lists and
 * creates sources only there. Message boxes are answered ahead of time with AnswerNextBox, which
 * also captures their text. Real loopback sockets stand in for servers: a CSmtpTestServer, a
 * closed port from ClosedPort, and a CSilentListener that accepts but never replies, used to test
 * Cancel of a hung wait. Several tests queue a QTimer lambda before a modal call so that the
 * lambda runs inside that call's event loop.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MessageBoxAnswer.h"
#include "SmtpTestServer.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "dblog/DataSourceSetup.h"
#include "dblog/OdbcDatabase.h"
#include "gui/app/MainWindow.h"
#include "gui/common/ListModel.h"
#include "gui/common/WaitDlg.h"
#include "gui/settings/DataSourceDlg.h"
#include "gui/settings/SettingsDlg.h"
#include "hosts/Session.h"

using namespace qv;
using namespace qv::gui;
using qv::guitest::AnswerNextBox;

namespace
{
// A loopback port nobody listens on.
int ClosedPort()
{
    // Binds to loopback port 0 so the kernel picks a free ephemeral port, reads the number back
    // with getsockname, then closes without ever listening, so a later connect to that port is
    // expected to be refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t nLen = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    close(fd);
    // sin_port is in network byte order; ntohs turns it into the plain number the tests format
    // into addresses.
    return ntohs(addr.sin_port);
}

// Accepts connections in the kernel and never says a word.
class CSilentListener
{
public:
    CSilentListener()
    {
        // Binds to an ephemeral loopback port and listens with a backlog of 4. Nothing calls
        // accept until WaitUntilClientLeaves, so a client's connect completes in the kernel queue
        // but no greeting is ever sent.
        m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_hListen, 4);
        socklen_t nLen = sizeof(addr);
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
    }
    ~CSilentListener() { close(m_hListen); }
    int Port() const { return m_nPort; }
    bool HasConnection() const
    {
        // A zero-timeout poll on a listening socket reports POLLIN once a connection is queued;
        // the tests use this to know the client has connected before they press Cancel.
        pollfd fd = {m_hListen, POLLIN, 0};
        return poll(&fd, 1, 0) == 1;
    }
    // Takes the queued connection and waits (bounded) until the client gives it up.
    bool WaitUntilClientLeaves() const
    {
        // Returns false when no connection is queued. Otherwise the accepted socket is read until
        // the client closes it.
        int hClient = accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (hClient < 0)
            return false;
        char buffer[4096];
        bool bClosed = false;
        // Up to 600 polls of 100 ms each, about 60 seconds in all. A read that returns 0 (peer
        // closed) or an error ends the wait, and any bytes the client sends are discarded; running
        // out of rounds returns false.
        for (int i = 0; i < 600 && !bClosed; ++i)
        {
            pollfd fd = {hClient, POLLIN, 0};
            if (poll(&fd, 1, 100) == 1)
                bClosed = read(hClient, buffer, sizeof(buffer)) <= 0;
        }
        close(hClient);
        return bClosed;
    }

private:
    // -1 until the constructor sets it; the destructor closes whatever value is held.
    int m_hListen = -1;
    int m_nPort = 0;
};

// Looks up a child by object name and aborts the whole run through qFatal when it is missing, so a
// renamed control fails loudly instead of being dereferenced as null.
template <typename T> T* Find(CSettingsDlg& dlg, const char* pszName)
{
    T* p = dlg.findChild<T*>(pszName);
    if (!p)
        qFatal("no control %s", pszName);
    return p;
}
} // namespace

class CSettingsDlgTest : public QObject
{
    Q_OBJECT
private:
    // Holds the private odbcinst.ini, odbc.ini, user source file, data and config folders for the
    // whole test case; the tests' SQLite files live here too.
    qv::test::CTempDir m_dir;

private slots:
    void initTestCase()
    {
        // The machine's SQLite drivers in private ODBC files: the dialog lists and creates
        // sources there, never in the account's own.
        std::string strInst;
        // Only drivers whose name contains "SQLite", plus "PostgreSQL Unicode", are copied into
        // the private driver list. For example, a driver "SQLite3" with attributes
        // "Driver=libA.so" and "Setup=libB.so" becomes
        // "[SQLite3]\nDontDLClose=1\nDriver=libA.so\n".
        for (const dblog::OdbcDriver& driver : dblog::ListDrivers())
        {
            if (driver.strName.find("SQLite") == std::string::npos &&
                driver.strName != "PostgreSQL Unicode")
                continue;
            // rfind with position 0 only matches at the start, so this is a prefix test that keeps
            // just the Driver= line of each driver.
            strInst += "[" + driver.strName + "]\nDontDLClose=1\n";
            for (const std::string& strAttr : driver.arrAttributes)
                if (strAttr.rfind("Driver=", 0) == 0)
                    strInst += strAttr + "\n";
        }
        qv::test::WriteFile(m_dir / "odbcinst.ini", strInst);
        // An empty system source file means no machine-wide sources appear in any list.
        qv::test::WriteFile(m_dir / "odbc.ini", "");
        // Overwriting is on, so these always replace the caller's values. ODBCSYSINI names the
        // folder of the two files above, and ODBCINI the user file where the dialogs write new
        // sources.
        setenv("ODBCSYSINI", m_dir.Path().c_str(), 1);
        setenv("ODBCINI", (m_dir / "user.odbc.ini").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
    }

    // The tree has 3 top-level items. QTreeWidgetItemIterator walks depth-first, so the compared
    // list is the flat order of all 10 items, with each parent before its children.
    void TreeAndTitleBand()
    {
        Settings live;
        CSettingsDlg dlg(live);
        QCOMPARE(dlg.windowTitle(), QString("Settings"));
        QCOMPARE(dlg.PageTree()->topLevelItemCount(), 3);
        QStringList arrTitles;
        // The iterator is valid while *it is non-null, which ends the loop after the last item.
        for (QTreeWidgetItemIterator it(dlg.PageTree()); *it; ++it)
            arrTitles << (*it)->text(0);
        QCOMPARE(arrTitles, QStringList({"General", "Hosts", "Advanced", "Logging", "Activity",
                                         "Report", "Notification", "Audio", "Visual", "Email"}));
        // Selecting a page by its id also updates the title and description band above the page.
        dlg.SelectPage(SP_REPORT);
        QCOMPARE(dlg.CurrentPage(), SP_REPORT);
        QCOMPARE(dlg.TitleLabel()->text(), QString("Report"));
        QCOMPARE(dlg.DescriptionLabel()->text(),
                 QString("Settings for automatic report generation to an ODBC data source"));
        // With no data source the embedded one was made and is listed.
        auto* pSource = dlg.findChild<QWidget*>("PageActivity")->findChild<QComboBox*>();
        QVERIFY(pSource->currentText().startsWith("Quorvane - "));
    }

    // Toggling a check box takes effect at once through its signals; nothing needs to be accepted
    // for the enabled states to change.
    void EnablingRules()
    {
        Settings live;
        live.SMTPLoginRequired = false;
        live.CustomHostCmd = false;
        CSettingsDlg dlg(live);
        auto* pLogin = Find<QLineEdit>(dlg, "SMTPLogin");
        auto* pPassword = Find<QLineEdit>(dlg, "SMTPPassword");
        QVERIFY(!pLogin->isEnabled());
        // The password stays masked whether login is required or not.
        QCOMPARE(pPassword->echoMode(), QLineEdit::Password);
        Find<QCheckBox>(dlg, "SMTPLoginRequired")->setChecked(true);
        QVERIFY(pLogin->isEnabled() && pPassword->isEnabled());
        QVERIFY(!Find<QLineEdit>(dlg, "CustomHostCmdRun")->isEnabled());
        Find<QCheckBox>(dlg, "CustomHostCmd")->setChecked(true);
        QVERIFY(Find<QLineEdit>(dlg, "CustomHostCmdRun")->isEnabled());
    }

    // Commit is all or nothing: Hosts holds a valid change and Advanced an out-of-range one (3601
    // is past the 1..3600 range), and neither reaches the live settings.
    void RefusedOkThenCancelLeavesTheRecord()
    {
        Settings live;
        live.ShowIP = false;
        live.QueryInterval = 1;
        CSettingsDlg dlg(live);
        Find<QCheckBox>(dlg, "ShowIP")->setChecked(true);       // Hosts: accepted
        Find<QLineEdit>(dlg, "QueryInterval")->setText("3601"); // Advanced: refused
        QString strText;
        // Must be armed before accept, because the refusal box is modal and would otherwise block
        // the test. Its text lands in strText.
        AnswerNextBox(QMessageBox::Ok, &strText);
        dlg.accept();
        QCOMPARE(strText, QString("Please enter an integer between 1 and 3600."));
        // On refusal the dialog switches to the page holding the bad value.
        QCOMPARE(dlg.CurrentPage(), SP_ADVANCED);
        QVERIFY(!dlg.Committed());
        QCOMPARE(live.ShowIP.load(), false);
        QCOMPARE(live.QueryInterval.load(), 1);
        // Cancel after a refused OK still leaves the live record untouched; the accepted-looking
        // ShowIP draft is dropped.
        dlg.reject();
        QCOMPARE(live.ShowIP.load(), false);

        // Text that is no number is refused on its page too.
        CSettingsDlg again(live);
        // The SMTP port lives on the Notification page, so that is where the dialog is expected to
        // land.
        Find<QLineEdit>(again, "SMTPPort")->setText("25x");
        AnswerNextBox(QMessageBox::Ok, &strText);
        again.accept();
        QCOMPARE(strText, QString("Please enter an integer."));
        QCOMPARE(again.CurrentPage(), SP_NOTIFICATION);
    }

    // Choosing index 3 of the activity level asks kDebugLevelQuestion on OK. Answering No cancels
    // the whole commit, keeps the Activity page, and leaves the live level at 2.
    void DebugLevelNoStaysOnActivity()
    {
        Settings live;
        live.ActivityLevel = 2;
        CSettingsDlg dlg(live);
        Find<QComboBox>(dlg, "ActivityLevel")->setCurrentIndex(3);
        QString strText;
        AnswerNextBox(QMessageBox::No, &strText);
        dlg.accept();
        QCOMPARE(strText, QString(kDebugLevelQuestion));
        QCOMPARE(dlg.CurrentPage(), SP_ACTIVITY);
        QVERIFY(!dlg.Committed());
        QCOMPARE(live.ActivityLevel.load(), 2);
    }

    // With type 0 and no DSN, switching to ODBC makes OK use the default source created for the
    // dialog.
    void OkWithTheEmbeddedSourceCreatesTheTable()
    {
        Settings live;
        live.ActivityType = 0;
        live.ActivityDsn = "";
        CSettingsDlg dlg(live);
        auto* pPage = dlg.findChild<QWidget*>("PageActivity");
        pPage->findChild<QRadioButton*>("TypeOdbc")->setChecked(true);
        dlg.accept();
        // The commit finishes asynchronously, so QTRY polls for up to 30 s while the event loop
        // runs.
        QTRY_VERIFY_WITH_TIMEOUT(dlg.Committed(), 30000);
        QCOMPARE(live.ActivityType.load(), 1);
        QCOMPARE(live.ActivityDsn.Get(), std::string("Quorvane"));
        dblog::OdbcDatabase db;
        QCOMPARE(db.Connect("Quorvane"), 0);
        // The WHERE clause matches no rows; a 0 return only shows that QV_APPLOG exists in the
        // default source after the commit.
        QCOMPARE(db.ExecuteDirect("SELECT APP_ID FROM QV_APPLOG WHERE (APP_ID < 1)"), 0);
    }

    // A listening test server must report success and a closed port must report failure, each
    // message carrying the port.
    void SmtpCheckAgainstServers()
    {
        qv::test::CSmtpTestServer server;
        std::string strError;
        QVERIFY2(server.Start(strError), strError.c_str());
        struct CCase
        {
            int nPort;
            QString strExpected;
        };
        // ClosedPort runs once, when the array is built, and the same number is used for both the
        // dialog and the expected text.
        const CCase kCases[] = {
            {server.Port(), "Successfully connected to SMTP server (127.0.0.1:%1)."},
            {ClosedPort(), "Failed to connect to SMTP server (127.0.0.1:%1)."},
        };
        // Each case gets a fresh Settings and dialog, so the first case's draft cannot leak into
        // the second.
        for (const CCase& c : kCases)
        {
            Settings live;
            CSettingsDlg dlg(live);
            Find<QLineEdit>(dlg, "SMTPServer")->setText("127.0.0.1");
            Find<QLineEdit>(dlg, "SMTPPort")->setText(QString::number(c.nPort));
            QString strText;
            AnswerNextBox(QMessageBox::Ok, &strText);
            Find<QPushButton>(dlg, "SMTPCheck")->click();
            // startsWith is used because the message may go on with details after the fixed first
            // sentence.
            QVERIFY2(strText.startsWith(c.strExpected.arg(c.nPort)), qPrintable(strText));
            QCOMPARE(live.SMTPServer.Get(), std::string(kDefaultSmtpServer)); // only the draft
        }
    }

    // "Check..." uses the page's security: STARTTLS with a login against a server whose
    // certificate the test CA signed, and a certificate nobody trusts refused with the reason.
    void SmtpCheckUsesTheChosenSecurity()
    {
        // The CA, server and untrusted key pairs are written to files; the case's file prefix
        // selects .pem and .key below.
        qv::test::CTestCertificates certificates;
        std::string strError;
        QVERIFY2(certificates.Make(strError), strError.c_str());
        // The SSL_CERT_FILE and SSL_CERT_DIR variables are unset at the end, so this trust setting
        // does not reach later tests.
        certificates.TrustTestCaOnly();
        struct CCase
        {
            const char* pszCertificate;
            const char* pszExpected;
            const char* pszDetail;
        } const kCases[] = {
            {"loopback", "Successfully connected to SMTP server (127.0.0.1:%1).", ""},
            {"untrusted", "Failed to connect to SMTP server (127.0.0.1:%1).",
             "the certificate was not accepted"},
        };
        for (const CCase& c : kCases)
        {
            // A new server per case, because each case needs a different certificate pair.
            qv::test::CSmtpTestServer server;
            QVERIFY2(server.Start(strError, qv::test::SmtpTestTls::StartTls,
                                  certificates.Path(std::string(c.pszCertificate) + ".pem"),
                                  certificates.Path(std::string(c.pszCertificate) + ".key")),
                     strError.c_str());
            Settings live;
            CSettingsDlg dlg(live);
            Find<QLineEdit>(dlg, "SMTPServer")->setText("127.0.0.1");
            Find<QLineEdit>(dlg, "SMTPPort")->setText(QString::number(server.Port()));
            Find<QComboBox>(dlg, "SMTPSecurity")->setCurrentIndex(2); // STARTTLS required
            Find<QCheckBox>(dlg, "SMTPLoginRequired")->setChecked(true);
            Find<QLineEdit>(dlg, "SMTPLogin")->setText("monitor");
            Find<QLineEdit>(dlg, "SMTPPassword")->setText("s3cret pass");
            QString strText;
            AnswerNextBox(QMessageBox::Ok, &strText);
            Find<QPushButton>(dlg, "SMTPCheck")->click();
            QVERIFY2(strText.startsWith(QString(c.pszExpected).arg(server.Port())),
                     qPrintable(strText));
            // The first case's detail is empty, which every string contains, so only the second
            // case checks the reason text.
            QVERIFY2(strText.contains(c.pszDetail), qPrintable(strText));
            // The password typed above must never appear in the text shown to the user.
            QVERIFY(!strText.contains("s3cret"));
        }
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }

    // Pressing Cancel must return the check while the client is blocked waiting for a greeting
    // that never comes, with no result box shown.
    void CancelOfACheckAgainstASilentServerReturns()
    {
        CSilentListener listener;
        Settings live;
        live.SMTPSecurity = 0;
        CSettingsDlg dlg(live);
        // Shown, so the wait dialog opens over a visible dialog.
        dlg.show();
        Find<QLineEdit>(dlg, "SMTPServer")->setText("127.0.0.1");
        Find<QLineEdit>(dlg, "SMTPPort")->setText(QString::number(listener.Port()));
        // Once the client waits for the greeting and the wait dialog shows, press its Cancel.
        bool bCancelled = false;
        // Fires every 20 ms inside the wait dialog's modal loop and acts only once that dialog is
        // the active modal widget and the listener holds a queued connection; it then stops itself
        // so Cancel is clicked once.
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout,
                         [&]
                         {
                             auto* pWait =
                                 qobject_cast<CWaitDlg*>(QApplication::activeModalWidget());
                             if (!pWait || !listener.HasConnection())
                                 return;
                             cancel.stop();
                             pWait->CancelButton()->click();
                             bCancelled = true;
                         });
        cancel.start(20);
        // The click blocks in the wait dialog's loop, and the timer's Cancel is what ends it.
        Find<QPushButton>(dlg, "SMTPCheck")->click(); // returns when the wait dialog closed
        QVERIFY(bCancelled);
        // An empty LastMessage shows that no result box followed the Cancel.
        QVERIFY(dlg.LastMessage().isEmpty()); // no result box after Cancel
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // RunSettingsDialog runs the dialog modally, so the zero-delay lambda edits and accepts it
    // from inside that loop.
    void AcceptedOkAppliesAndSaves()
    {
        Settings live;
        live.ShowIP = false;
        live.GridLines = false;
        // Records each hook the dialog calls on accept. SetReconnectDelay and RebuildHostColumns
        // do not appear in the expected list for these two changes.
        struct CApplier : ISettingsApplier
        {
            QStringList arrCalls;
            void SaveSettings() override { arrCalls << "save"; }
            void PublishProcessCopies(bool) override { arrCalls << "copies"; }
            void SetGridLines(bool bOn) override { arrCalls << (bOn ? "grid on" : "grid off"); }
            void SetReconnectDelay(uint32_t) override { arrCalls << "reconnect"; }
            void SetNetworkScan(bool) override { arrCalls << "scan"; }
            void RebuildHostColumns() override { arrCalls << "columns"; }
            void SetHostLogLevel(int32_t) override { arrCalls << "level"; }
            void RefreshContextMenu() override { arrCalls << "menu"; }
        } applier;
        QTimer::singleShot(0,
                           [&]
                           {
                               auto* pDlg =
                                   qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
                               QVERIFY(pDlg);
                               pDlg->findChild<QCheckBox*>("ShowIP")->setChecked(true);
                               pDlg->findChild<QCheckBox*>("GridLines")->setChecked(true);
                               pDlg->accept();
                           });
        // Returns true after the lambda's accept.
        QVERIFY(RunSettingsDialog(nullptr, live, applier));
        QCOMPARE(live.ShowIP.load(), true);
        // Both the set of calls and their order are fixed here: settings are saved first, and the
        // grid hook receives the new value.
        QCOMPARE(applier.arrCalls,
                 QStringList({"save", "copies", "grid on", "scan", "level", "menu"}));
    }

    // A PostgreSQL source whose server is stopped: the driver's own text, and the page stays.
    // One whose server never answers: Cancel of the wait returns at once, nothing is accepted.
    void UnreachableServersRefuseTheDataSource()
    {
        // Two user sources use the PostgreSQL driver: one on a port where nothing listens, one on
        // a listener that never answers.
        CSilentListener silent;
        const int nClosed = ClosedPort();
        std::string strError;
        // WriteUserDataSource returns 0 on success; each source's port comes from its socket
        // above.
        for (const auto& [pszName, nPort] : {std::pair<const char*, int>("qv_pg_stopped", nClosed),
                                             {"qv_pg_silent", silent.Port()}})
            QCOMPARE(dblog::WriteUserDataSource(pszName, "PostgreSQL Unicode",
                                                {{"Servername", "127.0.0.1"},
                                                 {"Port", std::to_string(nPort)},
                                                 {"Database", "quorvane"},
                                                 {"Username", "postgres"}},
                                                strError),
                     0);
        // Type 1 with a named DSN makes OK try to connect to that source.
        Settings live;
        live.ActivityType = 1;
        live.ActivityDsn = "qv_pg_stopped";
        {
            CSettingsDlg dlg(live);
            QString strText;
            AnswerNextBox(QMessageBox::Ok, &strText);
            // The stopped server's refusal comes back as the driver's text, expected to contain
            // "refused".
            dlg.accept();
            QVERIFY2(strText.contains("refused"), qPrintable(strText));
            QCOMPARE(dlg.CurrentPage(), SP_ACTIVITY);
            QVERIFY(!dlg.Committed());
        }
        // The same live settings, now naming the silent source.
        live.ActivityDsn = "qv_pg_silent";
        {
            CSettingsDlg dlg(live);
            dlg.show();
            bool bCancelled = false;
            QTimer cancel;
            QObject::connect(&cancel, &QTimer::timeout,
                             [&]
                             {
                                 auto* pWait =
                                     qobject_cast<CWaitDlg*>(QApplication::activeModalWidget());
                                 if (!pWait || !silent.HasConnection())
                                     return;
                                 cancel.stop();
                                 pWait->CancelButton()->click();
                                 bCancelled = true;
                             });
            cancel.start(20);
            // The connection attempt runs on a worker behind the wait dialog. Cancel returns
            // control while the worker is still blocked.
            dlg.accept(); // returns once the wait dialog closed
            QVERIFY(bCancelled);
            QVERIFY(!dlg.Committed());
            QCOMPARE(dlg.CurrentPage(), SP_ACTIVITY);
            QVERIFY(QApplication::activeModalWidget() == nullptr);
        }
        // The DSN was set by the test itself and is unchanged; nothing from the cancelled dialog
        // was committed.
        QCOMPARE(live.ActivityDsn.Get(), std::string("qv_pg_silent"));
        // The worker gives up at the driver's login time-out, on its own.
        QVERIFY(silent.WaitUntilClientLeaves());
        // Removed so later tests' source lists do not contain them.
        QCOMPARE(dblog::RemoveUserDataSource("qv_pg_stopped", strError), 0);
        QCOMPARE(dblog::RemoveUserDataSource("qv_pg_silent", strError), 0);
    }

    // "Manage...": lists user sources with their rows, adds an SQLite file source, refuses a
    // second one of the same name, removes one after the question.
    void ManageAddsAndRemovesSqliteSources()
    {
        // Makes sure the default source exists, so the manager has at least one user source to
        // list.
        std::string strError;
        QVERIFY(dblog::EnsureDefaultDataSource(strError) >= 0);
        // Built on its own, without a settings dialog, over the private user file.
        CDataSourceDlg manage;
        QVERIFY(manage.IsUsable());
        QVERIFY(!manage.Sources()->findItems("Quorvane", Qt::MatchExactly).isEmpty());
        const QString strFile = QString::fromStdString((m_dir / "manage.sqlite").string());
        manage.findChild<QLineEdit*>("NewName")->setText("qv_manage");
        manage.findChild<QLineEdit*>("NewFile")->setText(strFile);
        manage.findChild<QPushButton*>("Add")->click();
        // A successful Add selects the new source and fills the rows table with its name and value
        // pairs.
        QCOMPARE(manage.Sources()->currentItem()->text(), QString("qv_manage"));
        QStringList arrRows;
        for (int i = 0; i < manage.Rows()->rowCount(); ++i)
            arrRows << manage.Rows()->item(i, 0)->text() + "=" + manage.Rows()->item(i, 1)->text();
        QVERIFY2(arrRows.contains("Driver=SQLite3"), qPrintable(arrRows.join(",")));
        QVERIFY(arrRows.contains("Database=" + strFile));

        // Same name with another file: the error box is answered Ok and the text is kept in
        // LastError.
        manage.findChild<QLineEdit*>("NewName")->setText("qv_manage");
        manage.findChild<QLineEdit*>("NewFile")->setText(strFile + "2");
        // The refused Add leaves the new source selected, so Remove below acts on it.
        AnswerNextBox(QMessageBox::Ok);
        manage.findChild<QPushButton*>("Add")->click();
        QCOMPARE(manage.LastError(), QString("A data source named 'qv_manage' exists already."));

        // Yes answers the removal question; afterwards the name is gone from the list.
        AnswerNextBox(QMessageBox::Yes);
        manage.findChild<QPushButton*>("Remove")->click();
        QVERIFY(manage.Sources()->findItems("qv_manage", Qt::MatchExactly).isEmpty());
    }

    // A source added through "Manage..." appears in the page's list at once.
    void ManageFromThePageRefreshesTheList()
    {
        // The manager opens modally from the page, so its actions are queued before the click.
        Settings live;
        CSettingsDlg dlg(live);
        auto* pPage = dlg.findChild<QWidget*>("PageReport");
        const QString strFile = QString::fromStdString((m_dir / "report.sqlite").string());
        // strFile is captured by value because the lambda runs later, inside the modal loop.
        QTimer::singleShot(0,
                           [strFile]
                           {
                               auto* pManage =
                                   qobject_cast<CDataSourceDlg*>(QApplication::activeModalWidget());
                               QVERIFY(pManage);
                               pManage->findChild<QLineEdit*>("NewName")->setText("qv_reports");
                               pManage->findChild<QLineEdit*>("NewFile")->setText(strFile);
                               pManage->findChild<QPushButton*>("Add")->click();
                               pManage->reject();
                           });
        auto* pManageButton = pPage->findChild<QPushButton*>("Manage");
        // The button stays disabled until the ODBC type is chosen.
        QVERIFY(!pManageButton->isEnabled()); // only with "ODBC"
        pPage->findChild<QRadioButton*>("TypeOdbc")->setChecked(true);
        pManageButton->click();
        // Entries read "name - driver", so the new SQLite source shows as "qv_reports - SQLite3".
        auto* pSource = pPage->findChild<QComboBox*>("DataSource");
        QStringList arrItems;
        for (int i = 0; i < pSource->count(); ++i)
            arrItems << pSource->itemText(i);
        QVERIFY2(arrItems.contains("qv_reports - SQLite3"), qPrintable(arrItems.join(",")));
        std::string strError;
        // Removed so the source does not reach later tests.
        QCOMPARE(dblog::RemoveUserDataSource("qv_reports", strError), 0);
    }

    // Tools > Settings... opens the dialog; after OK the window shows grid lines and the scan
    // follows the setting.
    void MainWindowOpensTheDialogAndApplies()
    {
        // The main window is driven through its real menu entry. Global settings touched here are
        // reset at the end.
        CSession session;
        CQuorvaneDlg window(session, nullptr, nullptr);
        int nScanApplied = 0;
        // Counts calls to the scan hook; one OK must apply the scan exactly once.
        window.SetScanControl([&nScanApplied] { ++nScanApplied; });
        QAction* pSettings = nullptr;
        // Menu texts carry the & mnemonic, so the comparisons include it.
        for (QAction* pMenu : window.menuBar()->actions())
            if (pMenu->text() == "&Tools")
                for (QAction* p : pMenu->menu()->actions())
                    if (p->text() == "&Settings...")
                        pSettings = p;
        QVERIFY(pSettings && pSettings->isEnabled());
        QVERIFY(!window.HostView()->showGrid());
        // trigger opens the dialog modally, so this lambda is queued to edit and accept it from
        // within that loop.
        QTimer::singleShot(0,
                           []
                           {
                               auto* pDlg =
                                   qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
                               QVERIFY(pDlg);
                               pDlg->findChild<QCheckBox*>("GridLines")->setChecked(true);
                               pDlg->accept();
                           });
        pSettings->trigger();
        QVERIFY(window.HostView()->showGrid());
        QVERIFY(window.ProcessView()->showGrid());
        // Exactly one scan application per accepted OK.
        QCOMPARE(nScanApplied, 1);
        QVERIFY(GetSettings().GridLines);
        // GetSettings is process-wide, so GridLines is reset for the tests that follow.
        GetSettings().GridLines = false;
        // Stops the session's work before the window and session are destroyed.
        session.StopAll();
    }
};

// Creates the QApplication and runs the private slots in declaration order; the .moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(CSettingsDlgTest)
#include "SettingsDlgTest.moc"
