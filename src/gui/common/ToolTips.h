#pragma once

#include <QObject>
#include <QProxyStyle>

namespace qv::gui
{
// How long a tooltip stays once shown.
inline constexpr int kToolTipShowMs = 30000;

// Tooltips appear after the TooltipDelay setting (read at every hover, so a changed setting
// applies at once) and stay kToolTipShowMs.
class CToolTipStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* pOption, const QWidget* pWidget,
                  QStyleHintReturn* pReturn) const override;
};

// Keeps a shown tooltip for kToolTipShowMs instead of the toolkit's length-based time.
class CToolTipFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;
};

// Installs both on the application; once, before the first window.
void InstallToolTips();
} // namespace qv::gui
