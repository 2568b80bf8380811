/*
 * Fades a window's opacity while the window is being moved. Move events start a fade towards
 * kFadeLowAlpha and restart a single-shot quiet timer. When no move comes for kDragQuietMs, that
 * timer ends the drag and the step timer fades back to 255. Step moves m_nAlpha by one kFadeStep
 * every kFadeStepMs until it reaches m_nTarget.
 */
#include "gui/common/WindowFader.h"

#include <QGuiApplication>
#include <QWidget>

#include "settings/Settings.h"

namespace qv::gui
{
namespace
{
// A drag shows as a run of move events; it has ended when none came for this long.
constexpr int kDragQuietMs = 250;
} // namespace

int NextFadeAlpha(int nAlpha, int nTarget)
{
    // kFadeStep is (255-128)/10 = 12. Going down from 255, the values are 243, 231, …, 135, and
    // the eleventh step is clamped to 128. Going up from 250 gives 255, not 262.
    if (nAlpha < nTarget)
        return std::min(nAlpha + kFadeStep, nTarget);
    if (nAlpha > nTarget)
        return std::max(nAlpha - kFadeStep, nTarget);
    return nAlpha;
}

CWindowFader::CWindowFader(QWidget* pWindow) : QObject(pWindow), m_pWindow(pWindow)
{
    m_timerStep.setInterval(kFadeStepMs);
    connect(&m_timerStep, &QTimer::timeout, this, &CWindowFader::Step);
    m_timerDragEnd.setSingleShot(true);
    m_timerDragEnd.setInterval(kDragQuietMs);
    connect(&m_timerDragEnd, &QTimer::timeout, this, &CWindowFader::DragEnded);
    // The filter is installed only where IsSupported holds, so elsewhere no drag is ever detected.
    if (IsSupported())
        pWindow->installEventFilter(this);
}

bool CWindowFader::IsSupported()
{
    // Wayland leaves opacity to the compositor's clients; offscreen and minimal draw nothing.
    const QString strPlatform = QGuiApplication::platformName();
    return strPlatform == "xcb";
}

void CWindowFader::DragStarted()
{
    // The setting is checked at each drag start. DragEnded does not check it, so a fade already
    // down still comes back up.
    if (!IsWindowAlphaEnabled())
        return;
    m_nTarget = kFadeLowAlpha;
    m_timerStep.start();
}

void CWindowFader::DragEnded()
{
    m_nTarget = 255;
    m_timerStep.start();
}

void CWindowFader::Step()
{
    m_nAlpha = NextFadeAlpha(m_nAlpha, m_nTarget);
    // The alpha advances even where opacity is unsupported, so Alpha and Target move the same way
    // in either case.
    if (IsSupported())
        m_pWindow->setWindowOpacity(m_nAlpha / 255.0);
    if (m_nAlpha == m_nTarget)
        m_timerStep.stop();
}

bool CWindowFader::eventFilter(QObject* pObject, QEvent* pEvent)
{
    if (pObject == m_pWindow && pEvent->type() == QEvent::Move && m_pWindow->isVisible())
    {
        // Only the first move of a drag starts the fade, since later moves find the quiet timer
        // running. A target of 255 means no fade down is under way.
        if (!m_timerDragEnd.isActive() && m_nTarget == 255)
            DragStarted();
        // Each move restarts the quiet period.
        m_timerDragEnd.start();
    }
    // Moves pass on to the window unchanged.
    return false;
}
} // namespace qv::gui
