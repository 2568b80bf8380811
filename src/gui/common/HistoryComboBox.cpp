/*
 * Shows a CHistoryList in an editable combo box. Loading and saving go through the list, and
 * ShowEntries then rebuilds the items from it. A Delete key in the opened drop-down forgets the
 * entry in both the list and the box.
 */
#include "gui/common/HistoryComboBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace qv::gui
{
CHistoryComboBox::CHistoryComboBox(QWidget* pParent, reg::CRegistryStore* pStore)
    : QComboBox(pParent), m_history(pStore)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    view()->installEventFilter(this);
}

void CHistoryComboBox::LoadHistory(const std::string& strPrefix, const std::string& strKey)
{
    m_history.LoadHistory(strPrefix, "%s", strKey.c_str());
    ShowEntries();
    setEditText(QString());
}

long CHistoryComboBox::SaveHistory(const std::string& strPrefix, const std::string& strKey)
{
    const QString strText = currentText();
    long nStatus = m_history.SaveHistory(strPrefix, strText.toStdString(), "%s", strKey.c_str());
    ShowEntries();
    setEditText(strText);
    return nStatus;
}

void CHistoryComboBox::ShowEntries()
{
    const QString strEdit = currentText();
    // The edit text is taken before clear() and set again afterwards, so rebuilding the items
    // keeps what the user typed.
    clear();
    for (const std::string& str : m_history.Entries())
        addItem(QString::fromStdString(str));
    setEditText(strEdit);
}

bool CHistoryComboBox::eventFilter(QObject* pObject, QEvent* pEvent)
{
    if (pObject == view() && pEvent->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Delete)
    {
        int nRow = view()->currentIndex().row();
        if (nRow >= 0 && m_history.Remove(static_cast<size_t>(nRow)))
            removeItem(nRow);
        // The key press is consumed even when no row is removed, so Delete never reaches the view
        // itself.
        return true;
    }
    return QComboBox::eventFilter(pObject, pEvent);
}
} // namespace qv::gui
