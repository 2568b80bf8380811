/*
 * Runs the notification-area icon with its Maximize/Minimize/About/Exit menu, balloons and a timed
 * alert animation. A watch timer checks for the tray each second and shows the icon again whenever
 * a tray becomes available. A balloon goes through the tray when the tray shows the icon and
 * supports messages; otherwise it goes out as a freedesktop notification on the session bus, with
 * the same length cuts.
 */
#include "gui/app/Tray.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "app/MainWindowLogic.h"
#include "gui/common/Icons.h"

namespace qv::gui
{
namespace
{
// The tray's own limits on balloon texts, kept for notifications too.
constexpr size_t kBalloonTitleMax = 63;
constexpr size_t kBalloonTextMax = 255;
// How often a missing or restarted tray is looked for.
constexpr int kTrayWatchMs = 1000;
} // namespace

void SendDesktopNotification(const std::string& strTitle, const std::string& strText,
                             BalloonIcon icon, unsigned nTimeoutMs)
{
    // Without a session-bus connection the notification is dropped silently.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        kNotifyService, "/org/freedesktop/Notifications", kNotifyService, "Notify");
    const char* pszIcon = icon == BalloonIcon::Error     ? "dialog-error"
                          : icon == BalloonIcon::Warning ? "dialog-warning"
                          : icon == BalloonIcon::Info    ? "dialog-information"
                                                         : "";
    QVariantMap hints;
    // Urgency 2 (critical) for errors and 1 (normal) for everything else, including no icon.
    hints["urgency"] = QVariant::fromValue<uchar>(icon == BalloonIcon::Error ? 2 : 1);
    // The arguments follow the Notify signature: application name, replaces-id 0 so a new
    // notification is made, icon name, summary, body, no actions, hints and the time-out in
    // milliseconds.
    msg << QString("Quorvane") << uint(0) << QString(pszIcon)
        << QString::fromStdString(CutUtf8(strTitle, kBalloonTitleMax))
        << QString::fromStdString(CutUtf8(strText, kBalloonTextMax)) << QStringList() << hints
        << int(nTimeoutMs);
    // No reply is awaited: a slow or missing daemon never holds the window.
    bus.call(msg, QDBus::NoBlock);
}

CTray::CTray(QObject* pParent)
    : QObject(pParent), m_iconNormal(AppIcon()), m_arrFrames(AlertFrames())
{
    m_pMaximize = m_menu.addAction("Maximize");
    m_pMinimize = m_menu.addAction("Minimize");
    m_menu.addSeparator();
    m_pAbout = m_menu.addAction("About Quorvane...");
    m_menu.addSeparator();
    m_pExit = m_menu.addAction("Exit");
    m_menu.setObjectName("TrayMenu");
    // Minimize starts as the default item, drawn bold.
    SetDefaultAction(m_pMinimize);
    m_icon.setIcon(m_iconNormal);
    m_icon.setToolTip("Quorvane");
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason)
            {
                // A single click and a double-click both run the default item.
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    emit DefaultTriggered();
            });
    m_timerAnimation.setInterval(kTrayFrameMs);
    connect(&m_timerAnimation, &QTimer::timeout, this, &CTray::NextFrame);
    m_timerWatch.setInterval(kTrayWatchMs);
    connect(&m_timerWatch, &QTimer::timeout, this, &CTray::WatchTray);
    m_timerWatch.start();
    // Checked once here so that a tray already present gets the icon without waiting for the first
    // tick.
    WatchTray();
}

CTray::~CTray()
{
    m_icon.hide();
}

bool CTray::IsTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CTray::IsShown() const
{
    return m_icon.isVisible() && IsTrayAvailable();
}

void CTray::WatchTray()
{
    // The tray may come up after the program (autostart) or be restarted: each time it appears
    // the icon is shown again.
    bool bAvailable = IsTrayAvailable();
    if (bAvailable && !m_bTrayWasAvailable)
    {
        // Hiding first makes show() register the icon with the new tray, because showing an icon
        // that already counts as visible does nothing.
        m_icon.hide();
        m_icon.show();
    }
    m_bTrayWasAvailable = bAvailable;
}

void CTray::SetDefaultAction(QAction* pAction)
{
    // Every item's bold flag is reset, so the previous default loses its bold.
    for (QAction* p : m_menu.actions())
    {
        QFont font = p->font();
        font.setBold(p == pAction);
        p->setFont(font);
    }
    m_pDefault = pAction;
}

void CTray::SetWindowHidden(bool bHidden)
{
    // A hidden window offers Maximize as the default item; a shown window offers Minimize.
    m_pMaximize->setEnabled(bHidden);
    m_pMinimize->setEnabled(!bHidden);
    SetDefaultAction(bHidden ? m_pMaximize : m_pMinimize);
}

void CTray::SetToolTip(const QString& strTip)
{
    if (m_icon.toolTip() != strTip)
        m_icon.setToolTip(strTip);
}

void CTray::ShowBalloon(const std::string& strTitle, const std::string& strText, BalloonIcon icon,
                        unsigned nTimeoutMs)
{
    // Falls back to a desktop notification when no tray shows the icon or the platform has no
    // balloons.
    if (IsShown() && QSystemTrayIcon::supportsMessages())
    {
        QSystemTrayIcon::MessageIcon kind =
            icon == BalloonIcon::Error     ? QSystemTrayIcon::Critical
            : icon == BalloonIcon::Warning ? QSystemTrayIcon::Warning
            : icon == BalloonIcon::Info    ? QSystemTrayIcon::Information
                                           : QSystemTrayIcon::NoIcon;
        m_icon.showMessage(QString::fromStdString(CutUtf8(strTitle, kBalloonTitleMax)),
                           QString::fromStdString(CutUtf8(strText, kBalloonTextMax)), kind,
                           static_cast<int>(nTimeoutMs));
        return;
    }
    SendDesktopNotification(strTitle, strText, icon, nTimeoutMs);
}

void CTray::Animate(unsigned nDurationMs)
{
    // A zero duration cancels any running animation and puts the normal icon back.
    if (nDurationMs == 0)
    {
        m_timerAnimation.stop();
        m_icon.setIcon(m_iconNormal);
        return;
    }
    m_nAnimationMs = nDurationMs;
    m_animationStart.start();
    m_nFrame = 0;
    m_timerAnimation.start();
}

void CTray::NextFrame()
{
    // Ends once the requested duration has passed, or at once when there are no frames. For
    // example, 1000 ms at 100 ms per frame shows about ten frames, and with three frames the index
    // cycles 0, 1, 2, 0.
    if (m_animationStart.elapsed() >= m_nAnimationMs || m_arrFrames.empty())
    {
        m_timerAnimation.stop();
        m_icon.setIcon(m_iconNormal);
        return;
    }
    m_icon.setIcon(m_arrFrames[m_nFrame]);
    m_nFrame = (m_nFrame + 1) % m_arrFrames.size();
}
} // namespace qv::gui
