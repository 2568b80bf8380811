// The settings dialog against a real PostgreSQL server of the test's own (scripts/db/pg-server on
// a free loopback port), through a private odbc.ini.
#include <QApplication>
#include <QMessageBox>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestCertificates.h" // RunToEnd
#include "TestSupport.h"
#include "common/UserInterface.h"
#include "dblog/DataSourceSetup.h"
#include "dblog/LogTables.h"
#include "dblog/OdbcDatabase.h"
#include "gui/settings/SettingsDlg.h"

using namespace qv;
using namespace qv::gui;

namespace
{
// Binds a loopback TCP socket with port 0, left at zero by the value-initialised addr, so the
// kernel assigns an unused port. getsockname reads that port back, the socket is closed so the
// server can take it, and ntohs converts it to host order.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t nLen = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    close(fd);
    return ntohs(addr.sin_port);
}
} // namespace

class CSettingsDbTest : public QObject
{
    Q_OBJECT
private:
    // The private odbcinst.ini, odbc.ini, user DSN file and config directory are all written under
    // this directory.
    qv::test::CTempDir m_dir;
    // The server's run directory, passed to both pg-server start and stop, and removed at cleanup.
    std::string m_strRunDir;
    int m_nPort = 0;
    // Set only when pg-server start succeeded; cleanupTestCase stops the server only in that case.
    bool m_bServer = false;

    // The activity table's objects in the database (table, sequence, indexes).
    QString Objects() const
    {
        // -tA prints only the bare string_agg value. With none of the names present, string_agg
        // yields NULL, which psql prints as empty, so the result is an empty QString. trimmed()
        // drops the trailing newline.
        std::string strOutput;
        qv::test::RunToEnd({"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(m_nPort), "-U",
                            "postgres", "-d", "quorvane", "-tAc",
                            "SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE "
                            "relname IN ('qv_applog', 'applogseq', 'type_aind', 'addtime_aind', "
                            "'hostaddress_aind')"},
                           strOutput);
        return QString::fromStdString(strOutput).trimmed();
    }

private slots:
    void initTestCase()
    {
        std::string strInst;
        // Builds an odbcinst.ini holding only the "PostgreSQL Unicode" section and copying just
        // its attributes that start with Driver=. rfind at position 0 is a prefix test.
        for (const dblog::OdbcDriver& driver : dblog::ListDrivers())
        {
            if (driver.strName != "PostgreSQL Unicode")
                continue;
            strInst += "[" + driver.strName + "]\nDontDLClose=1\n";
            for (const std::string& strAttr : driver.arrAttributes)
                if (strAttr.rfind("Driver=", 0) == 0)
                    strInst += strAttr + "\n";
        }
        // strInst stays empty when no driver of that name was listed.
        QVERIFY2(!strInst.empty(), "the PostgreSQL ODBC driver is not registered");
        qv::test::WriteFile(m_dir / "odbcinst.ini", strInst);
        qv::test::WriteFile(m_dir / "odbc.ini", "");
        // These must be set before WriteUserDataSource below, so the DSN lands in the test's
        // private files rather than the user's.
        setenv("ODBCSYSINI", m_dir.Path().c_str(), 1);
        setenv("ODBCINI", (m_dir / "user.odbc.ini").c_str(), 1);
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);

        // One port serves the server start, the DSN and every psql call.
        m_nPort = FreePort();
        // The pid suffix keeps concurrent test runs from sharing a directory.
        m_strRunDir = "/tmp/qv-settings-pg-" + std::to_string(getpid());
        std::string strOutput;
        m_bServer =
            qv::test::RunToEnd({std::string(QV_PROJECT_SOURCE_DIR) + "/scripts/db/pg-server",
                                "start", m_strRunDir, std::to_string(m_nPort), "fast"},
                               strOutput);
        // On failure the script's output becomes the failure message.
        QVERIFY2(m_bServer, strOutput.c_str());
        std::string strError;
        // Registers user DSN qv_pg for the test server; 0 means success, otherwise strError holds
        // the reason.
        QCOMPARE(dblog::WriteUserDataSource("qv_pg", "PostgreSQL Unicode",
                                            {{"Servername", "127.0.0.1"},
                                             {"Port", std::to_string(m_nPort)},
                                             {"Database", "quorvane"},
                                             {"Username", "postgres"}},
                                            strError),
                 0);
    }

    void cleanupTestCase()
    {
        if (!m_bServer)
            return;
        std::string strOutput;
        qv::test::RunToEnd(
            {std::string(QV_PROJECT_SOURCE_DIR) + "/scripts/db/pg-server", "stop", m_strRunDir},
            strOutput);
        // The error_code overload keeps a failed removal from throwing during cleanup.
        std::error_code ec;
        std::filesystem::remove_all(m_strRunDir, ec);
    }

    // The first OK creates the table with its sequence and indexes; with the table there, the
    // next OK creates nothing and accepts.
    void TableIsCreatedOnceThenLeftAlone()
    {
        // Requires a fresh database in which none of the objects exist yet.
        QCOMPARE(Objects(), QString());
        Settings live;
        live.ActivityType = 1;
        live.ActivityDsn = "qv_pg";
        {
            // Each dialog lives in its own block, so it is destroyed before the database is
            // queried.
            CSettingsDlg dlg(live);
            dlg.accept();
            QVERIFY2(dlg.Committed(), qPrintable(dlg.LastMessage()));
        }
        const QString strCreated = Objects();
        // string_agg orders by relname, so the expected list is alphabetical.
        QCOMPARE(strCreated,
                 QString("addtime_aind,applogseq,hostaddress_aind,qv_applog,type_aind"));

        // An index dropped by hand stays dropped: a present table is never created again.
        std::string strOutput;
        // If the next OK recreated anything, type_aind would reappear in the list below.
        QVERIFY(
            qv::test::RunToEnd({"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(m_nPort),
                                "-U", "postgres", "-d", "quorvane", "-c", "DROP INDEX type_aind"},
                               strOutput));
        {
            CSettingsDlg dlg(live);
            dlg.accept();
            QVERIFY2(dlg.Committed(), qPrintable(dlg.LastMessage()));
            // The second accept must also leave no message.
            QVERIFY(dlg.LastMessage().isEmpty());
        }
        QCOMPARE(Objects(), QString("addtime_aind,applogseq,hostaddress_aind,qv_applog"));
    }
};

// QTEST_MAIN supplies main(); the .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(CSettingsDbTest)
#include "SettingsDbTest.moc"
