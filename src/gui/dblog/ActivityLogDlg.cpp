/*
 * Adds a level box to the log view dialog's choice grid and sets the first three column widths,
 * then calls Finish.
 */
#include "gui/dblog/ActivityLogDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>

#include "settings/Settings.h"

namespace qv::gui
{
CActivityLogDlg::CActivityLogDlg(QWidget* pParent)
    : CLogViewDlg(dblog::LogTable::Activity, "Events", "Activity Log", pParent)
{
    setObjectName("ActivityLogWindow");
    setWindowTitle("Activity Log");
    m_pLevel = new QComboBox(this);
    m_pLevel->setObjectName("LogLevel");
    m_pLevel->addItems({"Error", "Warn", "Info", "Debug"});
    const int nLevel = GetSettings().ActivityLevel;
    // A stored level outside 0..3 falls back to index 2, Info.
    m_pLevel->setCurrentIndex(nLevel >= 0 && nLevel <= 3 ? nLevel : 2);
    auto* pLabel = new QLabel("&Level:", this);
    pLabel->setBuddy(m_pLevel);
    ChoiceGrid()->addWidget(pLabel, 0, 0, Qt::AlignRight);
    ChoiceGrid()->addWidget(m_pLevel, 0, 1);
    // Column 2 takes the spare width, which keeps the label and box at the left.
    ChoiceGrid()->setColumnStretch(2, 1);
    // The message takes the remaining width.
    const std::vector<int> arrWidths = DefaultColumnWidths();
    // arrWidths is read at indexes 0 to 2, so DefaultColumnWidths must return at least three
    // widths.
    for (int i = 0; i < 3; ++i)
        Table()->setColumnWidth(i, arrWidths[static_cast<size_t>(i)]);
    Finish();
}
} // namespace qv::gui
