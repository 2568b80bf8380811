// Runs the main window on the workstation and the namespace hosts and writes PNG files of it and
// of the host dialogs:
// qv_screenshots OUTDIR. Needs scripts/testhosts up (hosts that are not there show as failed).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "TestHosts.h"
#include "TestSupport.h"
#include "common/Messages.h"
#include "dblog/DataSourceSetup.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/app/Tray.h"
#include "gui/common/Icons.h"
#include "gui/common/ListModel.h"
#include "gui/common/WaitDlg.h"
#include "gui/hosts/HostSettingsDlg.h"
#include "gui/hosts/RuleDlg.h"
#include "gui/hosts/TriggersDlg.h"
#include "gui/settings/SettingsDlg.h"
#include "hosts/Session.h"
#include "monitor/StatusText.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::gui;

namespace
{
bool WaitFor(const std::function<bool()>& fn, int nTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!fn() && timer.elapsed() < nTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return fn();
}

void Save(QWidget* pWidget, const QString& strDir, const char* pszName)
{
    const QString strPath = strDir + "/" + pszName + ".png";
    if (!pWidget->grab().save(strPath))
        std::fprintf(stderr, "qv_screenshots: cannot write %s\n", qPrintable(strPath));
    else
        std::printf("%s\n", qPrintable(strPath));
}
} // namespace

int main(int argc, char** argv)
{
    test::CTempDir dir;
    setenv("QUORVANE_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("HOME", dir.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    dblog::FollowHomeForUserDataSources(); // the settings pages may create the SQLite source
    QApplication app(argc, argv);
    const QString strOut = argc > 1 ? argv[1] : "build/screenshots";
    QDir().mkpath(strOut);

    CGuiBridge bridge;
    CTray tray;
    CQtUserInterface ui(bridge, &tray);
    CSession session;
    session.m_pUi = &ui;
    auto pWindow = std::make_unique<CQuorvaneDlg>(session, &tray, nullptr);
    CQtMessageTarget target(
        bridge, [&](const CMessage& msg) { return pWindow->HandleMessage(msg); },
        [&](const std::vector<CMessage>& arr) { pWindow->HandleMessages(arr); });
    SetMainTarget(&target);

    test::CTestHosts hosts;
    std::string strError;
    std::vector<std::string> arrNames = {"localhost"};
    if (test::LoadTestHosts(hosts, strError))
        arrNames.insert(arrNames.end(), {hosts.strHost1, hosts.strHost2});
    else
        std::fprintf(stderr, "qv_screenshots: no namespace hosts: %s\n", strError.c_str());
    for (const std::string& strName : arrNames)
    {
        CHost host;
        bool bLogin = strName != "localhost";
        host.Setup(strName, bLogin ? hosts.strUser : "", bLogin ? hosts.strPassword : "", bLogin,
                   false);
        session.AddHost(host)->StartMonitoring();
    }
    pWindow->resize(1100, 680);
    pWindow->show();
    pWindow->Rebuild();
    const int nHosts = static_cast<int>(arrNames.size());
    WaitFor(
        [&]
        {
            int nValid = 0;
            for (size_t i = 0; i < session.GetHostCount(); ++i)
                nValid += session.GetHost(i)->m_bValuesValid ? 1 : 0;
            return nValid == nHosts;
        },
        60000);
    pWindow->HostView()->selectRow(0);
    WaitFor([&] { return pWindow->ProcessView()->model()->rowCount() > 5; }, 30000);
    WaitFor([] { return false; }, 2500); // two refreshes, so rates are shown
    Save(pWindow.get(), strOut, "main-window");

    pWindow->HostView()->selectRow(0);
    pWindow->UpdateHostMenu();
    pWindow->HostMenu()->adjustSize();
    Save(pWindow->HostMenu(), strOut, "host-menu");
    tray.SetWindowHidden(false);
    tray.Menu()->adjustSize();
    Save(tray.Menu(), strOut, "tray-menu");

    GetSettings().DisableProcesses = true;
    pWindow->ApplyLayout();
    pWindow->resize(pWindow->minimumWidth(), pWindow->height());
    WaitFor([] { return false; }, 1200);
    Save(pWindow.get(), strOut, "compact-layout");
    GetSettings().DisableProcesses = false;

    // A failure notice as the tray shows it: the title and text the window words for a host
    // whose port probes failed.
    CFailureText failure = DescribeFailure(MR_PORTS, 0, "qv-host2", 15, true);
    QWidget balloon;
    balloon.setObjectName("Balloon");
    balloon.setStyleSheet("#Balloon { background: #ffffe1; border: 1px solid #888; }");
    auto* pLayout = new QVBoxLayout(&balloon);
    auto* pTitle = new QLabel(QString::fromStdString(failure.strTitle));
    QFont font = pTitle->font();
    font.setBold(true);
    pTitle->setFont(font);
    auto* pIcon = new QLabel;
    pIcon->setPixmap(AppIcon().pixmap(32, 32));
    pLayout->addWidget(pIcon);
    pLayout->addWidget(pTitle);
    pLayout->addWidget(new QLabel(QString::fromStdString(failure.strText)));
    balloon.show();
    WaitFor([] { return false; }, 200);
    Save(&balloon, strOut, "failure-balloon");

    CWaitProgress progress;
    progress.m_bBusy1 = 1;
    progress.SetMessage("Connecting to qv-host1...");
    CWaitDlg wait(progress);
    wait.show();
    WaitFor([] { return false; }, 1300);
    Save(&wait, strOut, "wait-dialog");
    progress.m_bBusy1 = 0;
    WaitFor([&] { return !wait.isVisible(); }, 2000);

    // The host dialogs on a namespace host (the workstation when there is none), with a rule on
    // its first adapter.
    {
        const CHost& shown = *session.GetHost(session.GetHostCount() > 1 ? 1 : 0);
        CHost copy;
        copy = shown;
        CRule rule;
        rule.Set(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 25, VU_PERCENT, 5, DU_MINUTES);
        session.AddRule(rule);
        copy.AddTrigger(RK_NET, 1, rule.m_strId);
        copy.m_notification.SetSettings(false, true, true, "admin@10.77.0.1");
        auto fnNoBox = [](QWidget*, const std::string&, unsigned) { return IDOK; };
        CTriggersDlg triggers(session, copy, fnNoBox, pWindow.get());
        triggers.show();
        WaitFor([] { return false; }, 300);
        Save(&triggers, strOut, "triggers-dialog");
        CRuleDlg addRule(session, RK_NET, nullptr, fnNoBox, pWindow.get());
        addRule.ValueEdit()->setText("10");
        addRule.DurationEdit()->setText("30");
        addRule.show();
        WaitFor([] { return false; }, 300);
        Save(&addRule, strOut, "add-rule-dialog");
        CHostSettingsDlg settings(copy, pWindow.get());
        settings.show();
        WaitFor([] { return false; }, 300);
        Save(&settings, strOut, "host-settings-dialog");
    }

    // Every page of the settings dialog.
    {
        CSettingsDlg settingsDlg(GetSettings(), pWindow.get());
        settingsDlg.resize(760, 540);
        settingsDlg.show();
        for (const CSettingsPageInfo& page : SettingsPageTable())
        {
            settingsDlg.SelectPage(page.nPage);
            WaitFor([] { return false; }, 200);
            const QByteArray name = ("settings-" + QString(page.pszTitle).toLower()).toUtf8();
            Save(&settingsDlg, strOut, name.constData());
        }
    }

    bridge.Close();
    SetMainTarget(nullptr);
    session.StopAll();
    pWindow.reset();
    return 0;
}
