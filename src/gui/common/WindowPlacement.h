#pragma once

#include <string>

#include "platform/registry/RegistryStore.h"

class QWidget;

namespace qv::gui
{
// Gives the window the position and size stored under strKeyPath (each only when both of its
// stored numbers are nonzero). Call before the window is first shown.
void RestoreWindowPlacement(QWidget* pWindow, const std::string& strKeyPath, bool bPosition = true,
                            bool bSize = true, reg::CRegistryStore* pStore = nullptr);
// Stores the window's normal position and size; a minimised window stores nothing.
long SaveWindowPlacement(const QWidget* pWindow, const std::string& strKeyPath,
                         reg::CRegistryStore* pStore = nullptr);
} // namespace qv::gui
