#pragma once

#include <QComboBox>
#include <string>

#include "settings/HistoryList.h"

namespace qv::gui
{
// An editable drop-down that remembers what the user typed, stored as prefix0, prefix1, ...
// under a key. The list logic is CHistoryList's; this only shows it. Delete on an entry of the
// opened list forgets it.
class CHistoryComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit CHistoryComboBox(QWidget* pParent = nullptr, reg::CRegistryStore* pStore = nullptr);

    // Reads the entries under strKey and shows them; the edit text stays empty.
    void LoadHistory(const std::string& strPrefix, const std::string& strKey);
    // Adds the current text to the history and stores it; 0 or the failing store status.
    long SaveHistory(const std::string& strPrefix, const std::string& strKey);
    const CHistoryList& History() const { return m_history; }

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    void ShowEntries();

    CHistoryList m_history;
};
} // namespace qv::gui
