#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <vector>

#include "gui/app/GuiBridge.h"

namespace qv::gui
{
// How long a tray-animation frame shows.
inline constexpr int kTrayFrameMs = 100;
// Where a tray or balloon is missing, balloons go to the desktop's notification service.
inline constexpr const char* kNotifyService = "org.freedesktop.Notifications";

// Sends balloons as freedesktop notifications; never waits for the answer.
void SendDesktopNotification(const std::string& strTitle, const std::string& strText,
                             BalloonIcon icon, unsigned nTimeoutMs);

// The notification-area icon with its menu, balloons and the alert animation. A tray that
// comes up after the program, or is restarted, gets the icon again.
class CTray : public QObject, public ITrayPresenter
{
    Q_OBJECT
public:
    explicit CTray(QObject* pParent = nullptr);
    ~CTray() override;

    QMenu* Menu() { return &m_menu; }
    QAction* MaximizeAction() { return m_pMaximize; }
    QAction* MinimizeAction() { return m_pMinimize; }
    QAction* ExitAction() { return m_pExit; }
    QAction* AboutAction() { return m_pAbout; }
    // The item a double-click runs, shown in bold.
    void SetDefaultAction(QAction* pAction);
    QAction* DefaultAction() const { return m_pDefault; }
    void SetWindowHidden(bool bHidden);
    void SetToolTip(const QString& strTip);
    // Whether a tray shows the icon now.
    bool IsShown() const;
    static bool IsTrayAvailable();
    bool IsAnimating() const { return m_timerAnimation.isActive(); }

    void ShowBalloon(const std::string& strTitle, const std::string& strText, BalloonIcon icon,
                     unsigned nTimeoutMs) override;
    void Animate(unsigned nDurationMs) override;

signals:
    void DefaultTriggered();

private:
    void WatchTray();
    void NextFrame();

    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QAction* m_pMaximize;
    QAction* m_pMinimize;
    QAction* m_pAbout;
    QAction* m_pExit;
    QAction* m_pDefault = nullptr;
    QIcon m_iconNormal;
    std::vector<QIcon> m_arrFrames;
    size_t m_nFrame = 0;
    QTimer m_timerAnimation;
    QElapsedTimer m_animationStart;
    qint64 m_nAnimationMs = 0;
    QTimer m_timerWatch;
    bool m_bTrayWasAvailable = false;
};
} // namespace qv::gui
