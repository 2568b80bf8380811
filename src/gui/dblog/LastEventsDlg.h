#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "dblog/LastEvents.h"

class QComboBox;
class QGroupBox;
class QPushButton;

namespace qv::gui
{
class CListModel;
class CListView;

// The "Last Events" window of one host: its in-memory events, newest first, filtered by level.
// It refers to the host by identity and looks it up at each refresh, so a host removed from the
// session meanwhile is never touched: its last list stays, marked as removed.
class CLastEventsDlg : public QDialog
{
    Q_OBJECT
public:
    // The host's event log and display text, or null when the host is no longer in the session;
    // called on the window's thread, which owns the session.
    using HostLookup =
        std::function<const HostEventLog*(uint64_t nHostId, std::string& strDisplay)>;

    CLastEventsDlg(uint64_t nHostId, HostLookup fnLookup, QWidget* pParent = nullptr);

    // Copies the host's events again and shows them.
    void Refresh();
    // Writes the shown rows to strPath, asking and reporting as "Save As..." does.
    bool SaveAs(const std::string& strPath);
    uint64_t HostId() const { return m_nHostId; }
    bool IsHostRemoved() const { return m_events.IsRemoved(); }

    QComboBox* LevelBox() const { return m_pLevel; }
    CListView* List() const { return m_pList; }
    QGroupBox* Group() const { return m_pGroup; }

public slots:
    void done(int nResult) override;

private:
    void ShowRows();

    uint64_t m_nHostId;
    HostLookup m_fnLookup;
    std::string m_strHost;
    int32_t m_nUiThreadId;
    dblog::CLastEvents m_events;
    std::vector<dblog::CEventRow> m_arrRows;

    QComboBox* m_pLevel;
    QGroupBox* m_pGroup;
    CListModel* m_pModel;
    CListView* m_pList;
    QPushButton* m_pRefresh;
    QPushButton* m_pSave;
};
} // namespace qv::gui
