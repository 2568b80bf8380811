#pragma once

#include <functional>
#include <string>

class QWidget;

namespace qv::gui
{
// How the host dialogs show a message box (parent, text, MB_* type) and get its answer (ID*).
// The main window passes its own box; tests pass one that records and answers.
using BoxFunction = std::function<int(QWidget* pParent, const std::string& strText, unsigned)>;
} // namespace qv::gui
