// The tray icon and the desktop notifications on a real X server, as a user's desktop shows
// them: run_tray_tests.sh gives this binary a virtual X server, a session bus of its own with a
// real notification daemon, and a network namespace of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/CommandLine.h"
#include "common/MessageTarget.h"
#include "common/UserInterface.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/app/Tray.h"
#include "hosts/Session.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;

namespace
{
// In the test's own network namespace nothing routes there, so the host fails at once and no
// packet leaves the machine. No hosts-file entry names it, so the host keeps it as its name.
constexpr const char* kUnreachableHost = "10.77.250.1";
constexpr xcb_window_t kNoWindow = XCB_WINDOW_NONE;
constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;

// A UDP connect sends nothing but fails where no route leads to the address.
bool HasRouteTo(const char* pszAddress)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(9);
    inet_pton(AF_INET, pszAddress, &addr.sin_addr);
    const bool bRoute = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return bRoute;
}

template <typename T> using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The X server as another client sees it: who owns the tray selection, and where this process's
// windows sit in the window tree. Kept apart from Qt's own connection, so nothing Qt believes
// about the tray can colour what the user would see.
class CXObserver
{
public:
    CXObserver()
    {
        int nScreen = 0;
        m_pConnection = xcb_connect(nullptr, &nScreen);
        if (xcb_connection_has_error(m_pConnection))
            return;
        const xcb_setup_t* pSetup = xcb_get_setup(m_pConnection);
        m_nResourceMask = pSetup->resource_id_mask;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(pSetup);
        for (int i = 0; i < nScreen && it.rem; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        m_atomTray = Atom("_NET_SYSTEM_TRAY_S" + std::to_string(nScreen));
        m_atomPid = Atom("_NET_WM_PID");
    }
    ~CXObserver() { xcb_disconnect(m_pConnection); }
    CXObserver(const CXObserver&) = delete;
    CXObserver& operator=(const CXObserver&) = delete;

    bool IsConnected() const { return m_root != kNoWindow; }

    // The tray manager's window; none while no tray runs.
    xcb_window_t TrayOwner() const
    {
        XReply<xcb_get_selection_owner_reply_t> pReply(
            xcb_get_selection_owner_reply(
                m_pConnection, xcb_get_selection_owner(m_pConnection, m_atomTray), nullptr),
            &std::free);
        return pReply ? pReply->owner : kNoWindow;
    }

    // Whether a window of this process is shown inside the windows of the tray's client: the
    // icon was embedded where the user sees it.
    bool IconInTray() const
    {
        const xcb_window_t owner = TrayOwner();
        if (owner == kNoWindow)
            return false;
        for (xcb_window_t top : Children(m_root))
            if (ClientOf(top) == ClientOf(owner) && HoldsOwnShownWindow(top))
                return true;
        return false;
    }

private:
    xcb_atom_t Atom(const std::string& strName) const
    {
        XReply<xcb_intern_atom_reply_t> pReply(
            xcb_intern_atom_reply(m_pConnection,
                                  xcb_intern_atom(m_pConnection, 0,
                                                  static_cast<uint16_t>(strName.size()),
                                                  strName.c_str()),
                                  nullptr),
            &std::free);
        return pReply ? pReply->atom : kNoAtom;
    }

    // Windows made by one client share the bits outside the resource mask.
    uint32_t ClientOf(xcb_window_t window) const { return window & ~m_nResourceMask; }

    std::vector<xcb_window_t> Children(xcb_window_t window) const
    {
        XReply<xcb_query_tree_reply_t> pReply(
            xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, window), nullptr),
            &std::free);
        if (!pReply)
            return {};
        const xcb_window_t* p = xcb_query_tree_children(pReply.get());
        return {p, p + xcb_query_tree_children_length(pReply.get())};
    }

    std::optional<uint32_t> Pid(xcb_window_t window) const
    {
        XReply<xcb_get_property_reply_t> pReply(
            xcb_get_property_reply(
                m_pConnection,
                xcb_get_property(m_pConnection, 0, window, m_atomPid, XCB_ATOM_CARDINAL, 0, 1),
                nullptr),
            &std::free);
        if (!pReply || pReply->format != 32 || xcb_get_property_value_length(pReply.get()) != 4)
            return std::nullopt;
        return *static_cast<const uint32_t*>(xcb_get_property_value(pReply.get()));
    }

    // Viewable: mapped, and so is every window above it.
    bool IsViewable(xcb_window_t window) const
    {
        XReply<xcb_get_window_attributes_reply_t> pReply(
            xcb_get_window_attributes_reply(
                m_pConnection, xcb_get_window_attributes(m_pConnection, window), nullptr),
            &std::free);
        return pReply && pReply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    bool HoldsOwnShownWindow(xcb_window_t window) const
    {
        for (xcb_window_t child : Children(window))
        {
            if (Pid(child) == static_cast<uint32_t>(getpid()) && IsViewable(child))
                return true;
            if (HoldsOwnShownWindow(child))
                return true;
        }
        return false;
    }

    xcb_connection_t* m_pConnection = nullptr;
    xcb_window_t m_root = kNoWindow;
    uint32_t m_nResourceMask = 0;
    xcb_atom_t m_atomTray = kNoAtom;
    xcb_atom_t m_atomPid = kNoAtom;
};

// One notification as the daemon keeps it.
struct CReceived
{
    int nId = 0;
    QString strApp;
    QString strSummary;
    QString strBody;
};

// The notification daemon, asked over its own control interface what it received. Displayed
// notifications are closed first: the daemon lists only those in its history.
class CNotificationDaemon
{
public:
    QString ServerName() const
    {
        QDBusMessage reply = Bus().call(QDBusMessage::createMethodCall(
            kNotifyService, kPath, kNotifyService, "GetServerInformation"));
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().at(0).toString()
                   : QString();
    }

    std::vector<CReceived> History() const
    {
        Bus().call(QDBusMessage::createMethodCall(kNotifyService, kPath, kControl,
                                                  "NotificationCloseAll"));
        QDBusMessage reply = Bus().call(QDBusMessage::createMethodCall(
            kNotifyService, kPath, kControl, "NotificationListHistory"));
        std::vector<CReceived> arr;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return arr;
        const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd())
        {
            QVariantMap map;
            arg >> map;
            CReceived received;
            received.nId = Value(map, "id").toInt();
            received.strApp = Value(map, "appname").toString();
            received.strSummary = Value(map, "summary").toString();
            received.strBody = Value(map, "body").toString();
            arr.push_back(received);
        }
        arg.endArray();
        return arr;
    }

    // The highest id the daemon has given so far.
    int LastId() const
    {
        int nLast = 0;
        for (const CReceived& received : History())
            nLast = std::max(nLast, received.nId);
        return nLast;
    }

    // The first notification of strApp received after nAfterId.
    std::optional<CReceived> NextFrom(const QString& strApp, int nAfterId) const
    {
        std::optional<CReceived> first;
        for (const CReceived& received : History())
            if (received.strApp == strApp && received.nId > nAfterId &&
                (!first || received.nId < first->nId))
                first = received;
        return first;
    }

private:
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kControl = "org.dunstproject.cmd0";

    static QDBusConnection Bus() { return QDBusConnection::sessionBus(); }
    static QVariant Value(const QVariantMap& map, const char* pszKey)
    {
        QVariant value = map.value(pszKey);
        if (value.canConvert<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        return value;
    }
};

// A real XEmbed tray. It dies with this process even if the test crashes.
class CTrayProcess
{
public:
    CTrayProcess()
    {
        m_process.setProgram(QStandardPaths::findExecutable("trayer"));
        m_process.setArguments({"--edge", "top", "--align", "right", "--SetDockType", "true",
                                "--expand", "false", "--width", "10", "--height", "24"});
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~CTrayProcess() { Stop(); }
    CTrayProcess(const CTrayProcess&) = delete;
    CTrayProcess& operator=(const CTrayProcess&) = delete;

    bool Start()
    {
        if (m_process.program().isEmpty())
            return false;
        m_process.start();
        return m_process.waitForStarted(10000);
    }
    bool IsRunning() const { return m_process.state() == QProcess::Running; }
    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
        {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QProcess m_process;
};

// The tray, the user-interface service and the main window, put together and torn down as the
// program does.
struct CAppFixture
{
    CGuiBridge bridge;
    CTray tray;
    CQtUserInterface ui{bridge, &tray};
    CSession session;
    std::unique_ptr<CQuorvaneDlg> pWindow;
    std::unique_ptr<CQtMessageTarget> pTarget;

    CAppFixture()
    {
        SetUserInterface(&ui);
        session.m_pUi = &ui;
        pWindow = std::make_unique<CQuorvaneDlg>(session, &tray, nullptr);
        ui.SetParentWindow(pWindow.get());
        pTarget = std::make_unique<CQtMessageTarget>(
            bridge, [this](const CMessage& msg) { return pWindow->HandleMessage(msg); },
            [this](const std::vector<CMessage>& arr) { pWindow->HandleMessages(arr); });
        SetMainTarget(pTarget.get());
    }
    ~CAppFixture()
    {
        bridge.Close();
        SetMainTarget(nullptr);
        session.StopAll();
        pWindow.reset();
        SetUserInterface(nullptr);
    }
};

std::string Repeat(const std::string& str, int nCount)
{
    std::string strResult;
    for (int i = 0; i < nCount; ++i)
        strResult += str;
    return strResult;
}
} // namespace

class CTrayTest : public QObject
{
    Q_OBJECT

    // Each case that wants no tray first waits until Qt knows an earlier case's tray is gone: it
    // learns that from X events it has yet to read, and until then takes that tray for a running
    // one.
private slots:
    void initTestCase()
    {
        setenv("QUORVANE_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QVERIFY2(m_x.IsConnected(), "no X server");
        QVERIFY2(!HasRouteTo(kUnreachableHost),
                 "a route leads to the test host: run this through run_tray_tests.sh, which "
                 "gives it a network namespace of its own");
        // The runner starts the daemon just before this binary.
        QTRY_VERIFY2_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(kNotifyService),
            "no notification daemon on the session bus", 20000);
        QCOMPARE(m_daemon.ServerName(), QString("dunst"));
    }

    void init()
    {
        Settings& settings = GetSettings();
        settings.BalloonTips = true;
        settings.ConnectOpen = true;
        settings.ReconnectFail = true;
        settings.XbtnQuit = true;
    }

    // Without a tray the failure balloon of a host goes to the desktop's notification daemon,
    // worded as the balloon would be.
    void HostFailureReachesNotificationDaemon()
    {
        QCOMPARE(m_x.TrayOwner(), kNoWindow);
        QTRY_VERIFY_WITH_TIMEOUT(!CTray::IsTrayAvailable(), 20000);
        CAppFixture fx;
        fx.pWindow->show();
        QVERIFY(!fx.tray.IsShown());
        const std::string strPath = (m_dir / "unreachable.qvf").string();
        test::WriteFile(strPath, std::string("<?xml version=\"1.0\"?>\n<SESSION version=\"001\">\n"
                                             "<HOST>\n<HOSTNAME>") +
                                     kUnreachableHost + "</HOSTNAME>\n</HOST>\n</SESSION>\n");
        const int nLastId = m_daemon.LastId();

        CCommandLine cmd;
        cmd.action = CCommandLine::OpenSession;
        cmd.strSessionPath = strPath;
        fx.pWindow->HandleCommandLine(cmd);
        QCOMPARE(fx.session.GetHostCount(), size_t(1));

        std::optional<CReceived> received;
        QTRY_VERIFY_WITH_TIMEOUT((received = m_daemon.NextFrom("Quorvane", nLastId)).has_value(),
                                 60000);
        QCOMPARE(received->strSummary, QString("Failed To Connect"));
        QCOMPARE(received->strBody,
                 QString("Failed to connect to port 139, 445 or 22 on host '10.77.250.1'.\n"
                         "Retrying in 15 seconds."));
    }

    // Titles over 63 bytes and texts over 255 are cut, never inside a character.
    void BalloonTextsAreCutAtCharacters_data()
    {
        QTest::addColumn<QString>("strTitle");
        QTest::addColumn<QString>("strText");
        QTest::addColumn<QString>("strTitleShown");
        QTest::addColumn<QString>("strTextShown");
        auto row = [](const char* pszName, const std::string& strTitle, const std::string& strText,
                      const std::string& strTitleShown, const std::string& strTextShown)
        {
            QTest::newRow(pszName)
                << QString::fromStdString(strTitle) << QString::fromStdString(strText)
                << QString::fromStdString(strTitleShown) << QString::fromStdString(strTextShown);
        };
        row("within the limits", "Host 'höst' down", "Ünreachable\nRetrying in 15 seconds.",
            "Host 'höst' down", "Ünreachable\nRetrying in 15 seconds.");
        row("ASCII", Repeat("a", 70), Repeat("b", 300), Repeat("a", 63), Repeat("b", 255));
        row("two bytes across the limits", Repeat("é", 40), Repeat("é", 200), Repeat("é", 31),
            Repeat("é", 127));
        row("two bytes ending at the limit", "a" + Repeat("é", 40), "a" + Repeat("é", 200),
            "a" + Repeat("é", 31), "a" + Repeat("é", 127));
        row("three bytes across the limits", "a" + Repeat("€", 30), "ab" + Repeat("€", 100),
            "a" + Repeat("€", 20), "ab" + Repeat("€", 84));
        row("four bytes across the limits", Repeat("😀", 20), Repeat("😀", 70), Repeat("😀", 15),
            Repeat("😀", 63));
    }
    void BalloonTextsAreCutAtCharacters()
    {
        QFETCH(QString, strTitle);
        QFETCH(QString, strText);
        QFETCH(QString, strTitleShown);
        QFETCH(QString, strTextShown);
        QCOMPARE(m_x.TrayOwner(), kNoWindow);
        QTRY_VERIFY_WITH_TIMEOUT(!CTray::IsTrayAvailable(), 20000);
        CAppFixture fx;
        QVERIFY(!fx.tray.IsShown());
        const int nLastId = m_daemon.LastId();

        // As a notification worker asks for it, from another thread.
        std::thread worker(
            [&]
            {
                GetUserInterface().Balloon(strTitle.toStdString(), strText.toStdString(),
                                           BalloonIcon::Warning, 10000);
            });
        worker.join();

        std::optional<CReceived> received;
        QTRY_VERIFY_WITH_TIMEOUT((received = m_daemon.NextFrom("Quorvane", nLastId)).has_value(),
                                 30000);
        QCOMPARE(received->strSummary, strTitleShown);
        QCOMPARE(received->strBody, strTextShown);
    }

    // A tray already running takes the icon; killed and started again, it gets the icon again.
    void IconReturnsToRestartedTray()
    {
        CTrayProcess trayer;
        QVERIFY2(trayer.Start(), "trayer cannot be started (scripts/setup installs it)");
        QTRY_VERIFY_WITH_TIMEOUT(m_x.TrayOwner() != kNoWindow, 20000);
        QVERIFY(!m_x.IconInTray());
        CAppFixture fx;
        QTRY_VERIFY_WITH_TIMEOUT(m_x.IconInTray(), 20000);
        QVERIFY(fx.tray.IsShown());

        trayer.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(m_x.TrayOwner(), kNoWindow, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!fx.tray.IsShown(), 20000);
        QVERIFY(!m_x.IconInTray());

        QVERIFY(trayer.Start());
        QTRY_VERIFY_WITH_TIMEOUT(m_x.IconInTray(), 20000);
        QVERIFY(fx.tray.IsShown());
        QVERIFY(trayer.IsRunning());
    }

    // A tray that comes up after the program (an autostart race) gets the icon.
    void IconGoesToTrayStartedLater()
    {
        QCOMPARE(m_x.TrayOwner(), kNoWindow);
        QTRY_VERIFY_WITH_TIMEOUT(!CTray::IsTrayAvailable(), 20000);
        CAppFixture fx;
        QVERIFY(!fx.tray.IsShown());

        CTrayProcess trayer;
        QVERIFY(trayer.Start());
        QTRY_VERIFY_WITH_TIMEOUT(m_x.IconInTray(), 20000);
        QVERIFY(fx.tray.IsShown());
        QVERIFY(trayer.IsRunning());
    }

private:
    test::CTempDir m_dir;
    CXObserver m_x;
    CNotificationDaemon m_daemon;
};

QTEST_MAIN(CTrayTest)
#include "TrayTest.moc"
