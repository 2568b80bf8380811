#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace qv::gui
{
// "Save As..." of the log windows: the file dialog, then SaveListTo. Empty when cancelled.
QString AskListFileName(QWidget* pParent);

// Writes a window's list to strPath through fnWrite (a core export: 0 or a failure): a
// read-only file gets 57352 and is left alone, an existing one is replaced only after 57353
// says Yes, a failed write shows 57354 (the old file stays). True when the file was written.
using ListWriter = std::function<int(const std::string& strPath, std::string& strError)>;
bool SaveListTo(QWidget* pParent, const std::string& strPath, const ListWriter& fnWrite);

// The icon of an event level (0 error ... 3 debug) in the log windows' lists.
QIcon LogLevelIcon(int nLevel);
} // namespace qv::gui
