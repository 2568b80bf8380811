// The search, details and terminate windows offscreen: the controls on their own, then searches
// against the namespace SSH hosts (qv-host1, and an address nobody answers for) in a folder tree
// the test creates under /tmp, which the hosts share; terminate from the main window ends a
// process the test started under a unique name on the workstation.
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <pwd.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestHosts.h"
#include "TestSupport.h"
#include "ToolTestSupport.h"
#include "common/UserInterface.h"
#include "format/DateTimeFormat.h"
#include "format/ValueFormat.h"
#include "gui/app/MainWindow.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/ListModel.h"
#include "gui/tools/DetailsDlg.h"
#include "gui/tools/FoundModel.h"
#include "gui/tools/SearchDlg.h"
#include "gui/tools/ToolWindows.h"
#include "settings/Settings.h"
#include "tools/WmiOperation.h"

using namespace qv;
using namespace qv::gui;
namespace fs = std::filesystem;

// The process environment, passed to posix_spawn so the spawned process inherits the test's
// variables.
extern char** environ;

namespace
{
// Upper bound, in milliseconds, for a search to finish on every host.
constexpr int kSearchMs = 90000;

// A 32-bit random value as 8 hex digits, for example 0x1a2b3c4d gives "1a2b3c4d", which keeps this
// run's file and process names apart from others. The 16-byte buffer holds the 8 digits and the
// terminator.
std::string Token()
{
    std::random_device rd;
    char sz[16];
    snprintf(sz, sizeof sz, "%08x", rd());
    return sz;
}

// The row of the host list that shows this host.
int RowOf(const CListView* pView, const QString& strHost)
{
    // Returns -1 when no row shows the host; tests find rows by name because row order is not
    // assumed.
    for (int i = 0; i < pView->model()->rowCount(); ++i)
        if (test::CellText(pView, i, 0) == strHost)
            return i;
    return -1;
}

// The child has ended: reaped here, or already by the program's own child handling.
bool Gone(pid_t pid)
{
    // With WNOHANG, waitpid returns 0 while the child still runs, its pid once reaped here, and -1
    // when it was already reaped elsewhere; both non-zero cases count as gone.
    int nStatus = 0;
    return waitpid(pid, &nStatus, WNOHANG) != 0;
}

// A sleeping copy of sleep under another name, run as the hosts' test user: an unprivileged
// login may signal it.
pid_t SpawnAs(const std::string& strExe, uid_t nUid, gid_t nGid)
{
    // The child drops to the test user's ids and replaces itself with the copied sleep, with
    // argument 300; a failed id change or exec exits with 127.
    const pid_t pid = fork();
    if (pid == 0)
    {
        // setgid must come first: once the user id is dropped, the process may no longer change
        // its group.
        if (setgid(nGid) != 0 || setuid(nUid) != 0)
            _exit(127);
        // argv[0] is the copied path, so the process is listed under its unique name rather than
        // as sleep.
        char* argv[] = {const_cast<char*>(strExe.c_str()), const_cast<char*>("300"), nullptr};
        execv(strExe.c_str(), argv);
        _exit(127);
    }
    return pid;
}

// Workers can outlive their dialogs, so the hooks wait for this before the next test starts or the
// case ends.
bool AllWorkersEnded()
{
    return tools::CWmiOperationBase::LiveWorkers() == 0;
}
} // namespace

class CSearchDlgTest : public QObject
{
    Q_OBJECT

    test::CTempDir m_dir;
    // Address, user and password of the namespace hosts, loaded once in initTestCase.
    test::CTestHosts m_hosts;
    std::unique_ptr<CRecordingUserInterface> m_pUi;
    fs::path m_pathRoot;
    std::string m_strToken;
    // Pids started by a test; cleanup kills and reaps any that are still alive.
    std::vector<pid_t> m_arrChildren;
    uid_t m_nUid = 0;
    gid_t m_nGid = 0;

    // Connection settings for one host, using the test user's login, a 4 s timeout, and a private
    // ssh folder under the temporary directory.
    tools::CWmiHost Host(const std::string& strAddress) const
    {
        tools::CWmiHost host;
        host.strAddress = strAddress;
        host.strUser = m_hosts.strUser;
        host.strPassword = m_hosts.strPassword;
        host.nTimeoutMs = 4000;
        host.strSshDir = (m_dir / "ssh").string();
        return host;
    }

    // Order is reachable, unreachable, reachable; searchOverHosts looks rows up by name rather
    // than by position.
    std::vector<CSearchHost> Hosts() const
    {
        return {{"qv-host1", Host(m_hosts.strHost1)},
                {"unreachable", Host(m_hosts.strUnused)},
                {"qv-host2", Host(m_hosts.strHost2)}};
    }

    // Creates a file of nBytes 'x' characters below m_pathRoot. Ownership of the file and every
    // folder up to and including m_pathRoot passes to the test user, so the hosts' login can list
    // and delete it.
    fs::path MakeFile(const std::string& strRelative, size_t nBytes)
    {
        const fs::path path = m_pathRoot / strRelative;
        fs::create_directories(path.parent_path());
        test::WriteFile(path, std::string(nBytes, 'x'));
        // The loop stops at m_pathRoot's parent. For "b/c/f.txt" it changes f.txt, c, b and the
        // root itself. lchown does not follow links, and failures are ignored.
        for (fs::path p = path; p != m_pathRoot.parent_path(); p = p.parent_path())
            (void)lchown(p.c_str(), m_nUid, m_nGid);
        return path;
    }

    // Texts of every request the current recorder has received, which init limits to the running
    // test.
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> arr;
        for (const auto& request : m_pUi->Requests())
            arr.push_back(request.strText);
        return arr;
    }

private slots:
    void initTestCase()
    {
        // Set before any dialog or host load, so the configuration and the ssh login files stay
        // under the temporary directory.
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
        // Without an agent socket the ssh login cannot fall back on keys held by the caller's
        // agent.
        unsetenv("SSH_AUTH_SOCK");
        fs::create_directory(m_dir / "ssh");
        // The ssh folder is restricted to its owner.
        chmod((m_dir / "ssh").c_str(), 0700);
        std::string strError;
        QVERIFY2(test::LoadTestHosts(m_hosts, strError), strError.c_str());
        const passwd* pUser = getpwnam(m_hosts.strUser.c_str());
        QVERIFY(pUser != nullptr);
        m_nUid = pUser->pw_uid;
        m_nGid = pUser->pw_gid;
        // Under /tmp itself, which the hosts' mount namespaces share with this one.
        char szTemplate[] = "/tmp/qv-searchdlg-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and
        // not a literal.
        QVERIFY(mkdtemp(szTemplate) != nullptr);
        m_pathRoot = szTemplate;
        // 0755 lets the hosts' user enter and list the tree; ownership then passes to that user
        // too.
        chmod(m_pathRoot.c_str(), 0755);
        (void)lchown(m_pathRoot.c_str(), m_nUid, m_nGid);
        m_strToken = Token();
    }

    void cleanupTestCase()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(m_pathRoot, ec);
        QTRY_VERIFY_WITH_TIMEOUT(AllWorkersEnded(), 30000);
        // Cleared only after the workers end, so no worker reports to a recorder that is about to
        // go away.
        SetUserInterface(nullptr);
    }

    // A fresh recorder per test, so Boxes sees only that test's requests.
    void init()
    {
        m_pUi = std::make_unique<CRecordingUserInterface>();
        SetUserInterface(m_pUi.get());
    }

    void cleanup()
    {
        // kill succeeds only while the pid still exists; waitpid then reaps it, so no zombie is
        // left.
        for (pid_t pid : m_arrChildren)
            if (kill(pid, SIGKILL) == 0)
                waitpid(pid, nullptr, 0);
        m_arrChildren.clear();
        QTRY_VERIFY_WITH_TIMEOUT(AllWorkersEnded(), 30000);
    }

    // What the window offers before any search, and the choices it keeps for the next opening.
    void controls()
    {
        {
            // Choices made here are kept for the next opening, which the second dialog below
            // checks.
            CSearchDlg dlg({{"one", Host("127.0.0.1")}, {"two", Host("127.0.0.2")}});
            QCOMPARE(dlg.windowTitle(), QString(kSearchTitle));
            QCOMPARE(dlg.minimumSize(), QSize(403, 376));
            QCOMPARE(dlg.TypeBox()->count(), 3);
            QCOMPARE(dlg.TypeBox()->itemText(2), QString("processes"));
            // "all" plus one entry per letter: 1 + 26 = 27, so index 26 is "Z:".
            QCOMPARE(dlg.DriveBox()->count(), 27);
            QCOMPARE(dlg.DriveBox()->itemText(0), QString("all"));
            QCOMPARE(dlg.DriveBox()->itemText(26), QString("Z:"));
            const QAbstractItemModel* pModel = dlg.HostList()->model();
            QCOMPARE(pModel->headerData(0, Qt::Horizontal).toString(), QString("Name"));
            QCOMPARE(pModel->headerData(1, Qt::Horizontal).toString(), QString("Found"));
            QCOMPARE(pModel->headerData(2, Qt::Horizontal).toString(), QString("Status"));
            QCOMPARE(pModel->rowCount(), 2);

            // Details before any search says why there are none.
            test::CBoxAnswerer answerer;
            // Returns null and shows kMsgDetailsNoSearch, which the answerer captures.
            QVERIFY(dlg.ShowDetails(0) == nullptr);
            QCOMPARE(answerer.Texts().size(), size_t{1});
            QCOMPARE(answerer.Texts()[0], std::string(kMsgDetailsNoSearch));

            // An empty criteria starts nothing.
            dlg.CriteriaBox()->setEditText("   ");
            // Criteria of only spaces counts as empty: no operation exists for host 0, and Search
            // stays enabled.
            dlg.SearchButton()->click();
            QVERIFY(dlg.Operation(0) == nullptr);
            QVERIFY(dlg.SearchButton()->isEnabled());

            // Processes need no drive.
            dlg.TypeBox()->setCurrentIndex(ST_PROCESSES);
            QVERIFY(!dlg.DriveBox()->isEnabled());
            dlg.TypeBox()->setCurrentIndex(ST_FOLDERS);
            QVERIFY(dlg.DriveBox()->isEnabled());
            // Folders and drive index 3 are what the next dialog must open with.
            dlg.DriveBox()->setCurrentIndex(3);
            dlg.reject();
        }
        // The second dialog then sets files and "all", so later dialogs open with those.
        CSearchDlg again({{"one", Host("127.0.0.1")}});
        QCOMPARE(again.TypeBox()->currentIndex(), int(ST_FOLDERS));
        QCOMPARE(again.DriveBox()->currentIndex(), 3);
        again.TypeBox()->setCurrentIndex(ST_FILES);
        again.DriveBox()->setCurrentIndex(0);
        again.reject();
    }

    // Each row runs detailsTitles once, with the type and the expected title.
    void detailsTitles_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::newRow("files") << int(ST_FILES) << "File Details [h1]";
        QTest::newRow("folders") << int(ST_FOLDERS) << "Folder Details [h1]";
        QTest::newRow("processes") << int(ST_PROCESSES) << "Process Details [h1]";
    }
    void detailsTitles()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(DetailsTitle(type, "h1")), title);
    }

    // A file list as the details window shows it: names not in UTF-8 with replacement
    // characters, and only a success removes a row (a refused delete keeps it).
    void detailsRowsStayUnlessDone()
    {
        // The byte 0xff is not valid UTF-8, so the shown name must contain U+FFFD. The path lies
        // under a folder that does not exist, so a confirmed delete fails.
        tools::CFoundFile file;
        file.strName = std::string("/tmp/none-") + m_strToken +
                       "/bad\xff"
                       "name";
        file.nSize = 1536;
        file.timeModified = 0;
        file.bHidden = false;
        auto* pDetails =
            new CDetailsDlg(Host("127.0.0.1"), "localhost", ST_FILES, {file}, {}, nullptr);
        QCOMPARE(pDetails->windowTitle(), QString("File Details [localhost]"));
        QCOMPARE(pDetails->Model()->rowCount(), 1);
        const QString strName = test::CellText(pDetails->List(), 0, 0);
        QVERIFY(strName.contains(QChar(0xFFFD)));
        // Column 1 shows the size through FormatBytes and column 5 the hidden flag through
        // FormatYesNo.
        QCOMPARE(test::CellText(pDetails->List(), 0, 1), QString::fromStdString(FormatBytes(1536)));
        QCOMPARE(test::CellText(pDetails->List(), 0, 5),
                 QString::fromStdString(FormatYesNo(false)));
        // "No" keeps the row and starts nothing.
        {
            test::CBoxAnswerer answerer(QMessageBox::No);
            // No: ActOnRow returns false, the question was asked once, and the row remains.
            QVERIFY(!pDetails->ActOnRow(0));
            QCOMPARE(answerer.Texts().size(), size_t{1});
            QVERIFY(QString::fromStdString(answerer.Texts()[0])
                        .startsWith("Are you sure you want to delete"));
        }
        QCOMPARE(pDetails->Model()->rowCount(), 1);
        // Yes on an item that is not there: the workstation refuses, the row stays.
        {
            // Yes on a missing path: the delete fails, ActOnRow returns false, and the failure is
            // reported through the recorder, so Boxes is not empty.
            test::CBoxAnswerer answerer(QMessageBox::Yes);
            QVERIFY(!pDetails->ActOnRow(0));
        }
        QCOMPARE(pDetails->Model()->rowCount(), 1);
        QVERIFY(!Boxes().empty());
        delete pDetails;
    }

    // Sorting goes by the values, not the texts shown, and the selection and the row acted on
    // stay with their items (the question names the file of the row after the sort).
    void detailsSortByValue()
    {
        // Rows are built from a name, a size and a modified time; all other fields keep their
        // defaults.
        auto file = [](const char* pszName, uint64_t nSize, int64_t timeModified)
        {
            tools::CFoundFile f;
            f.strName = pszName;
            f.nSize = nSize;
            f.timeModified = timeModified;
            return f;
        };
        // Modified times a month apart whose short texts sort the other way round.
        auto* pDetails = new CDetailsDlg(Host("127.0.0.1"), "localhost", ST_FILES,
                                         {file("/x/big", 2ULL << 30, 1767571200),
                                          file("/x/Small", 5, 1764547200),
                                          file("/x/mid", 900ULL << 10, 1765000000)},
                                         {}, nullptr);
        QTableView* pList = pDetails->List();
        auto column = [pList](int nColumn)
        {
            QStringList arrTexts;
            for (int i = 0; i < pList->model()->rowCount(); ++i)
                arrTexts << test::CellText(pList, i, nColumn);
            return arrTexts.join(",");
        };
        QCOMPARE(column(0), QString("/x/big,/x/Small,/x/mid"));
        // Size sorts by value, 5 < 921600 (900 << 10) < 2147483648 (2 << 30), whatever texts
        // FormatBytes shows for them.
        pList->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(column(0), QString("/x/Small,/x/mid,/x/big"));
        pList->sortByColumn(3, Qt::DescendingOrder);
        QCOMPARE(column(0), QString("/x/big,/x/mid,/x/Small"));
        // Row 1 holds /x/mid. It keeps the selection through both name sorts, where it stays in
        // the middle.
        pList->selectRow(1);
        // Name sorting ignores case: b < m < s gives big, mid, Small, although in plain byte order
        // "S" would come before "m".
        pList->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(column(0), QString("/x/big,/x/mid,/x/Small"));
        pList->sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(column(0), QString("/x/Small,/x/mid,/x/big"));
        const QModelIndexList arrSelected = pList->selectionModel()->selectedRows();
        QCOMPARE(arrSelected.size(), 1);
        QCOMPARE(arrSelected[0].row(), 1);
        {
            test::CBoxAnswerer answerer(QMessageBox::No);
            // Row 2 is a view row after the descending sort, so the question must name /x/big, the
            // last row shown.
            QVERIFY(!pDetails->ActOnRow(2));
            QCOMPARE(answerer.Texts().at(0),
                     std::string("Are you sure you want to delete \"/x/big\" on 'localhost'?"));
        }
        delete pDetails;
    }

    // The workstation itself (loopback, no login: the helper runs locally): a file search's
    // rows and details, and a delete that removes exactly its file and row.
    void searchOnWorkstation()
    {
        // One file of 300 bytes and one empty file, both named with the token in separate folders.
        const std::string strName = "qvw" + m_strToken + ".log";
        const fs::path pathA = MakeFile("w1/" + strName, 300);
        const fs::path pathB = MakeFile("w2/deep/" + strName, 0);
        // Only the loopback address is set, with no user; the search then runs on the workstation
        // itself.
        tools::CWmiHost local;
        local.strAddress = "127.0.0.1";
        auto* pDlg = new CSearchDlg({{"localhost", local}});
        pDlg->show();
        pDlg->TypeBox()->setCurrentIndex(ST_FILES);
        pDlg->CriteriaBox()->setEditText(QString::fromStdString(strName));
        // Search runs asynchronously; the button is enabled again once every host is done.
        pDlg->SearchButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(pDlg->SearchButton()->isEnabled(), kSearchMs);
        QCOMPARE(test::CellText(pDlg->HostList(), 0, 2), QString(kSearchCompleted));
        QCOMPARE(test::CellText(pDlg->HostList(), 0, 1), QString("2"));
        CDetailsDlg* pDetails = pDlg->ShowDetails(0);
        QVERIFY(pDetails != nullptr);
        QCOMPARE(pDetails->Model()->rowCount(), 2);
        int nRowB = -1;
        // Row order is not assumed, so the empty file's row is found by its path.
        for (int i = 0; i < 2; ++i)
            if (test::CellText(pDetails->List(), i, 0) == QString::fromStdString(pathB.string()))
                nRowB = i;
        QVERIFY(nRowB >= 0);
        QCOMPARE(test::CellText(pDetails->List(), nRowB, 1),
                 QString::fromStdString(FormatBytes(0)));
        {
            test::CBoxAnswerer answerer(QMessageBox::Yes);
            QVERIFY(pDetails->ActOnRow(nRowB));
            QCOMPARE(answerer.Texts().at(0),
                     "Are you sure you want to delete \"" + pathB.string() + "\" on 'localhost'?");
        }
        QVERIFY(!fs::exists(pathB));
        QVERIFY(fs::exists(pathA));
        QCOMPARE(pDetails->Model()->rowCount(), 1);
        QCOMPARE(test::CellText(pDetails->List(), 0, 0), QString::fromStdString(pathA.string()));
        delete pDetails;
        pDlg->close();
    }

    // Three hosts, one unreachable: the files the test made are found on the reachable ones,
    // the details rows match them, and a delete removes exactly the chosen file.
    void searchOverHosts()
    {
        // Two matches in different folders, plus a file with another name that must not be found.
        const std::string strName = "qvs" + m_strToken + ".txt";
        const fs::path pathA = MakeFile("a/" + strName, 1234);
        const fs::path pathB = MakeFile("b/c/" + strName, 10);
        // Both reachable hosts see the same shared /tmp tree, so each reports 2.
        MakeFile("b/other" + m_strToken + ".txt", 5);

        auto* pDlg = new CSearchDlg(Hosts());
        pDlg->show();
        pDlg->TypeBox()->setCurrentIndex(ST_FILES);
        pDlg->DriveBox()->setCurrentIndex(0);
        pDlg->CriteriaBox()->setEditText(QString::fromStdString(strName));
        pDlg->SearchButton()->click();
        // Right after the click, Search is disabled and Stop is enabled until all hosts finish.
        QVERIFY(!pDlg->SearchButton()->isEnabled());
        QVERIFY(pDlg->StopButton()->isEnabled());
        const CListView* pList = pDlg->HostList();
        const int nHost1 = RowOf(pList, "qv-host1");
        const int nUnreachable = RowOf(pList, "unreachable");
        const int nHost2 = RowOf(pList, "qv-host2");
        // Just after the start, host1 is still connecting or already searching.
        QVERIFY(test::CellText(pList, nHost1, 2) == kSearchConnecting ||
                test::CellText(pList, nHost1, 2) == kSearchSearching);
        // Details while the host is searched.
        {
            test::CBoxAnswerer answerer;
            // A host still being searched gives kMsgDetailsSearching and no window.
            QVERIFY(pDlg->ShowDetails(0) == nullptr);
            QCOMPARE(answerer.Texts().at(0), std::string(kMsgDetailsSearching));
        }
        QTRY_VERIFY_WITH_TIMEOUT(pDlg->SearchButton()->isEnabled(), kSearchMs);
        QCOMPARE(test::CellText(pList, nHost1, 2), QString(kSearchCompleted));
        QCOMPARE(test::CellText(pList, nHost1, 1), QString("2"));
        QCOMPARE(test::CellText(pList, nHost2, 2), QString(kSearchCompleted));
        QCOMPARE(test::CellText(pList, nHost2, 1), QString("2"));
        // The unreachable host ends as failed with "-" found, and its connection error is recorded
        // as a box.
        QCOMPARE(test::CellText(pList, nUnreachable, 2), QString(kSearchFailed));
        QCOMPARE(test::CellText(pList, nUnreachable, 1), QString("-"));
        QVERIFY(!pDlg->StopButton()->isEnabled());
        // Any recorded box may carry the port message; find(...) == 0 checks that the text starts
        // with it.
        bool bPortBox = false;
        for (const std::string& str : Boxes())
            bPortBox = bPortBox || str.find("Failed to connect to port 135 on host '" +
                                            m_hosts.strUnused + "'.") == 0;
        QVERIFY(bPortBox);

        // The unreachable host found nothing.
        {
            test::CBoxAnswerer answerer;
            // ShowDetails takes the host's index stored under kDataRole, which need not equal its
            // view row.
            QVERIFY(pDlg->ShowDetails(static_cast<int>(pList->model()
                                                           ->index(nUnreachable, 0)
                                                           .data(CListModel::kDataRole)
                                                           .toLongLong())) == nullptr);
            QCOMPARE(answerer.Texts().at(0), std::string(kMsgDetailsNothing));
        }
        // host1's index, read the same way for the details window.
        const int nHost1Data = static_cast<int>(
            pList->model()->index(nHost1, 0).data(CListModel::kDataRole).toLongLong());
        CDetailsDlg* pDetails = pDlg->ShowDetails(nHost1Data);
        QVERIFY(pDetails != nullptr);
        QCOMPARE(pDetails->windowTitle(), QString("File Details [qv-host1]"));
        const QTableView* pRows = pDetails->List();
        QCOMPARE(pRows->model()->rowCount(), 2);
        std::map<QString, int> mapRows;
        for (int i = 0; i < 2; ++i)
            mapRows[test::CellText(pRows, i, 0)] = i;
        QVERIFY(mapRows.count(QString::fromStdString(pathA.string())));
        QVERIFY(mapRows.count(QString::fromStdString(pathB.string())));
        const int nRowA = mapRows[QString::fromStdString(pathA.string())];
        QCOMPARE(test::CellText(pRows, nRowA, 1), QString::fromStdString(FormatBytes(1234)));
        struct stat st
        {
        };
        // The shown time is compared with the file's own mtime, formatted with the same "%x %X"
        // locale date and time pattern.
        QCOMPARE(stat(pathA.c_str(), &st), 0);
        QCOMPARE(test::CellText(pRows, nRowA, 3),
                 QString::fromStdString(FormatLocalTime(st.st_mtime, "%x %X")));
        QCOMPARE(test::CellText(pRows, nRowA, 5), QString::fromStdString(FormatYesNo(false)));

        // Delete the first: exactly that file goes, with its row.
        {
            test::CBoxAnswerer answerer(QMessageBox::Yes);
            // Yes deletes pathA only; the other match and the non-matching file must still exist.
            QVERIFY(pDetails->ActOnRow(nRowA));
        }
        QVERIFY(!fs::exists(pathA));
        QVERIFY(fs::exists(pathB));
        QVERIFY(fs::exists(m_pathRoot / ("b/other" + m_strToken + ".txt")));
        QCOMPARE(pRows->model()->rowCount(), 1);
        QCOMPARE(test::CellText(pRows, 0, 0), QString::fromStdString(pathB.string()));
        delete pDetails;
        pDlg->close();
    }

    // Processes of a unique name on a host: the details rows show them, and terminate from the
    // details ends the chosen one.
    void processDetails()
    {
        // A copy of sleep named "qvp" plus 8 token characters, run as the hosts' user so the host
        // login may end it.
        const std::string strName = "qvp" + m_strToken.substr(0, 8);
        const fs::path pathExe = m_pathRoot / strName;
        fs::copy_file("/bin/sleep", pathExe);
        chmod(pathExe.c_str(), 0755);
        const std::string strExe = pathExe.string();
        // Recorded at once, so cleanup kills it if a check below fails.
        const pid_t pid = SpawnAs(strExe, m_nUid, m_nGid);
        QVERIFY(pid > 0);
        m_arrChildren.push_back(pid);

        auto* pDlg = new CSearchDlg({{"qv-host1", Host(m_hosts.strHost1)}});
        pDlg->show();
        pDlg->TypeBox()->setCurrentIndex(ST_PROCESSES);
        pDlg->CriteriaBox()->setEditText(QString::fromStdString(strName));
        // Search() is called directly instead of through the button.
        pDlg->Search();
        QTRY_VERIFY_WITH_TIMEOUT(pDlg->SearchButton()->isEnabled(), kSearchMs);
        // Only the one process of that unique name matches.
        QCOMPARE(test::CellText(pDlg->HostList(), 0, 1), QString("1"));
        CDetailsDlg* pDetails = pDlg->ShowDetails(0);
        QVERIFY(pDetails != nullptr);
        QCOMPARE(pDetails->windowTitle(), QString("Process Details [qv-host1]"));
        QCOMPARE(pDetails->Model()->rowCount(), 1);
        QCOMPARE(test::CellText(pDetails->List(), 0, 0), QString::fromStdString(strName));
        QCOMPARE(test::CellText(pDetails->List(), 0, 2), QString::fromStdString(strExe));
        QCOMPARE(test::CellText(pDetails->List(), 0, 3), QString::number(pid));
        {
            test::CBoxAnswerer answerer(QMessageBox::Yes);
            QVERIFY(pDetails->ActOnRow(0));
        }
        // After a confirmed terminate the row is removed at once; the process itself may end a
        // little later.
        QCOMPARE(pDetails->Model()->rowCount(), 0);
        // The process is polled for up to 10 s, since its end is asynchronous.
        QTRY_VERIFY_WITH_TIMEOUT(Gone(pid), 10000);
        delete pDetails;
        pDlg->close();
    }

    // Closing during three searches returns at once; the workers end on their own: on the
    // workstation, then over the namespace hosts.
    void closeDuringSearches_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("workstation") << true;
        QTest::newRow("hosts") << false;
    }
    void closeDuringSearches()
    {
        QFETCH(bool, local);
        // For the workstation run, each host is replaced by a login-free address, so every search
        // runs locally.
        std::vector<CSearchHost> arrHosts = Hosts();
        if (local)
            for (auto& [strDisplay, host] : arrHosts)
            {
                host = tools::CWmiHost();
                host.strAddress = strDisplay == "qv-host1"      ? "127.0.0.1"
                                  : strDisplay == "unreachable" ? "127.0.0.2"
                                                                : "localhost";
            }
        auto* pDlg = new CSearchDlg(std::move(arrHosts));
        pDlg->show();
        pDlg->TypeBox()->setCurrentIndex(ST_FILES);
        // A name common enough that the searches run long enough to be closed while still busy.
        pDlg->CriteriaBox()->setEditText("passwd");
        pDlg->Search();
        // Close only once host 0 shows Searching, so live workers exist at that moment.
        QTRY_VERIFY_WITH_TIMEOUT(test::CellText(pDlg->HostList(), 0, 2) == kSearchSearching, 20000);
        QVERIFY(tools::CWmiOperationBase::LiveWorkers() > 0);
        QElapsedTimer timer;
        // close must return within 300 ms; the message shows the measured time.
        timer.start();
        pDlg->close();
        QVERIFY2(timer.elapsed() < 300, std::to_string(timer.elapsed()).c_str());
        // The workers then end on their own within 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(AllWorkersEnded(), 20000);
    }

    // Tools > "Search..." opens the search window for the selected hosts, once.
    void searchFromMainWindow()
    {
        GetSettings().XbtnQuit = true;
        test::CMainFixture fx;
        fx.pWindow->show();
        fx.AddLocalHost();
        fx.pWindow->HostView()->selectRow(0);
        // Selection reaches the main window asynchronously, so it is polled.
        QTRY_COMPARE(fx.pWindow->SelectedHost(), 0);
        QAction* pAction = fx.MenuAction("&Tools", "S&earch...");
        QVERIFY(pAction != nullptr);
        pAction->trigger();
        CSearchDlg* pSearch = fx.pWindow->ToolWindows()->SearchWindow();
        QVERIFY(pSearch != nullptr);
        QCOMPARE(pSearch->HostList()->model()->rowCount(), 1);
        QCOMPARE(test::CellText(pSearch->HostList(), 0, 0), QString("localhost"));
        // A second trigger reuses the open search window instead of creating another.
        pAction->trigger();
        QCOMPARE(fx.pWindow->ToolWindows()->SearchWindow(), pSearch);
        pSearch->close();
        // The window's pointer is cleared only after the close has been processed.
        QTRY_VERIFY(fx.pWindow->ToolWindows()->SearchWindow() == nullptr);
    }

    // "Terminate..." of the main window's process list ends the selected process of the
    // workstation by its name as listed, nothing appended.
    void terminateFromMainWindow()
    {
        const std::string strName = "qvm" + m_strToken.substr(0, 8);
        const fs::path pathExe = m_pathRoot / strName;
        fs::copy_file("/bin/sleep", pathExe);
        chmod(pathExe.c_str(), 0755);
        pid_t pid = 0;
        const std::string strExe = pathExe.string();
        char* argv[] = {const_cast<char*>(strExe.c_str()), const_cast<char*>("300"), nullptr};
        // Runs as the test's own user with the inherited environment; the workstation login needs
        // no other identity.
        QCOMPARE(posix_spawn(&pid, strExe.c_str(), nullptr, nullptr, argv, environ), 0);
        m_arrChildren.push_back(pid);

        GetSettings().XbtnQuit = true;
        test::CMainFixture fx;
        fx.pWindow->show();
        fx.AddLocalHost();
        // Waits until the host's values are shown before the process list is searched.
        QTRY_VERIFY_WITH_TIMEOUT(fx.HostValuesShown(), 30000);
        fx.pWindow->HostView()->selectRow(0);
        QTRY_COMPARE(fx.pWindow->SelectedHost(), 0);
        CListView* pProcesses = fx.pWindow->ProcessView();
        const QString strQName = QString::fromStdString(strName);
        auto findRow = [&]
        {
            for (int i = 0; i < pProcesses->model()->rowCount(); ++i)
                if (test::CellText(pProcesses, i, 0) == strQName)
                    return i;
            return -1;
        };
        // The process list refreshes periodically, so the row of the unique name is polled for up
        // to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(findRow() >= 0, 30000);
        pProcesses->selectRow(findRow());
        QCOMPARE(fx.pWindow->ProcessMenu()->actions().at(0)->text(), QString("Terminate..."));
        {
            test::CBoxAnswerer answerer(QMessageBox::Yes);
            // The question must name the process exactly as listed, with nothing appended, and Yes
            // ends it.
            fx.pWindow->OnTerminateProcess();
            QCOMPARE(answerer.Texts().size(), size_t{1});
            QCOMPARE(answerer.Texts()[0], "Are you sure you want to terminate the process \"" +
                                              strName + "\" on 'localhost'?");
        }
        // Ended through the main window; Gone also counts a child already reaped elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(Gone(pid), 10000);
    }
};

// Runs the slots in order, with initTestCase once, init and cleanup around each test, and
// cleanupTestCase at the end.
QTEST_MAIN(CSearchDlgTest)
#include "SearchDlgTest.moc"
