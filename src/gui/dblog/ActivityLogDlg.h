#pragma once

#include "gui/dblog/LogViewDlg.h"

namespace qv::gui
{
// The "Activity Log" window: rows of the activity log of any data source, by host, level and
// period, with the level's icon on each row.
class CActivityLogDlg : public CLogViewDlg
{
    Q_OBJECT
public:
    explicit CActivityLogDlg(QWidget* pParent = nullptr);

    QComboBox* LevelBox() const { return m_pLevel; }
};
} // namespace qv::gui
