/*
 * Moves a window's geometry to and from the stored placement. Both functions turn a QRect into a
 * CWindowRect, and RestorePlacement or SavePlacement reads or writes the store under the key path.
 */
#include "gui/common/WindowPlacement.h"

#include <QWidget>

#include "settings/Placement.h"

namespace qv::gui
{
void RestoreWindowPlacement(QWidget* pWindow, const std::string& strKeyPath, bool bPosition,
                            bool bSize, reg::CRegistryStore* pStore)
{
    const QRect rect = pWindow->geometry();
    CWindowRect current{rect.x(), rect.y(), rect.width(), rect.height()};
    CWindowRect wanted = RestorePlacement(current, bPosition, bSize, strKeyPath, pStore);
    // Only the parts that differ are applied, so an unchanged position causes no move.
    if (wanted.nLeft != current.nLeft || wanted.nTop != current.nTop)
        pWindow->move(wanted.nLeft, wanted.nTop);
    if (wanted.nWidth != current.nWidth || wanted.nHeight != current.nHeight)
        pWindow->resize(std::max(wanted.nWidth, pWindow->minimumWidth()),
                        std::max(wanted.nHeight, pWindow->minimumHeight()));
}

long SaveWindowPlacement(const QWidget* pWindow, const std::string& strKeyPath,
                         reg::CRegistryStore* pStore)
{
    // The normal geometry is what a restored window gets back, also while it is maximised.
    const QRect rect = pWindow->isMaximized() ? pWindow->normalGeometry() : pWindow->geometry();
    CWindowRect placement{rect.x(), rect.y(), rect.width(), rect.height()};
    // The minimised state is passed on with the rectangle; SavePlacement decides from it whether
    // anything is stored.
    return SavePlacement(placement, pWindow->isMinimized(), true, true, strKeyPath, pStore);
}
} // namespace qv::gui
