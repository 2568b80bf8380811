/*
 * Replaces the toolkit's tooltip timing. The proxy style gives the wake-up delay from the
 * settings. The application-wide event filter shows each widget's own tooltip for kToolTipShowMs.
 */
#include "gui/common/ToolTips.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include "settings/Settings.h"

namespace qv::gui
{
int CToolTipStyle::styleHint(StyleHint hint, const QStyleOption* pOption, const QWidget* pWidget,
                             QStyleHintReturn* pReturn) const
{
    // A negative setting is clamped to 0, which shows the tip at once.
    if (hint == QStyle::SH_ToolTip_WakeUpDelay)
        return std::max(0, GetTooltipDelay());
    // With 0, a tip on a neighbouring widget waits for the full delay again rather than appearing
    // at once.
    if (hint == QStyle::SH_ToolTip_FallAsleepDelay)
        return 0;
    return QProxyStyle::styleHint(hint, pOption, pWidget, pReturn);
}

bool CToolTipFilter::eventFilter(QObject* pObject, QEvent* pEvent)
{
    if (pEvent->type() != QEvent::ToolTip || !pObject->isWidgetType())
        return false;
    auto* pWidget = static_cast<QWidget*>(pObject);
    // Item views give their items' tips themselves.
    if (pWidget->toolTip().isEmpty())
        return false;
    auto* pHelp = static_cast<QHelpEvent*>(pEvent);
    QToolTip::showText(pHelp->globalPos(), pWidget->toolTip(), pWidget, QRect(), kToolTipShowMs);
    // Returning true stops the event here, so the toolkit does not show the tip a second time with
    // its own time.
    return true;
}

void InstallToolTips()
{
    // The proxy wraps a new style of the current style's name, and the application takes ownership
    // of it.
    QApplication::setStyle(new CToolTipStyle(QApplication::style()->name()));
    qApp->installEventFilter(new CToolTipFilter(qApp));
}
} // namespace qv::gui
