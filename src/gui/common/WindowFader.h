#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace qv::gui
{
// Lowest opacity while a window is dragged, and the steps of the fade (one every kStepMs).
inline constexpr int kFadeLowAlpha = 128;
inline constexpr int kFadeStep = (255 - kFadeLowAlpha) / 10;
inline constexpr int kFadeStepMs = 10;

// The next alpha of a fade towards nTarget, one step at a time, never past it.
int NextFadeAlpha(int nAlpha, int nTarget);

// With the WindowAlpha setting on, fades a top-level window down while the user drags it and
// back up when the drag ends, on timers of the GUI thread. Does nothing where the window system
// has no window opacity. A fade in progress turns round when the opposite one starts.
class CWindowFader : public QObject
{
    Q_OBJECT
public:
    explicit CWindowFader(QWidget* pWindow);
    // Whether this window system honours window opacity.
    static bool IsSupported();
    int Alpha() const { return m_nAlpha; }
    int Target() const { return m_nTarget; }
    // The drag began or ended (the event filter calls them; tests too).
    void DragStarted();
    void DragEnded();

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    void Step();

    QWidget* m_pWindow;
    QTimer m_timerStep;
    QTimer m_timerDragEnd;
    int m_nAlpha = 255;
    int m_nTarget = 255;
};
} // namespace qv::gui
