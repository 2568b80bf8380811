#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "tools/ComputerScan.h"

class QLabel;
class QMenu;
class QPushButton;

namespace qv::gui
{
class CListModel;
class CListView;

inline constexpr int kFindComputersRefreshMs = 5000;
inline constexpr int kFindComputersMinWidth = 711;
inline constexpr int kFindComputersMinHeight = 374;

// The "Find Computers" window over the application's computer scan: the domains and
// workgroups with their computers, refreshed every 5 seconds in place (selection and scroll
// stay), and "Add To Host List..." for one found computer. It keeps the scan running while it is
// open; closing stops the scan unless the ScanNetworkHosts setting keeps it running.
class CFindComputersDlg : public QDialog
{
    Q_OBJECT
public:
    // isHost: whether a computer of that name is in the session already; addHost: adds a
    // computer the way the host list's Add does (its dialog with the name filled in).
    CFindComputersDlg(tools::CComputerScan& scan, std::function<bool(const std::string&)> isHost,
                      std::function<void(const std::string&)> addHost, QWidget* pParent = nullptr);

    // Rebuilds the list from the scan (the timer's work; tests call it too).
    void Refresh();
    // "Add To Host List..." on the selected row.
    void AddToHostList();

    CListView* ComputerList() const { return m_pList; }
    QLabel* DomainCount() const { return m_pDomains; }
    QLabel* ComputerCount() const { return m_pComputers; }
    QPushButton* AddButton() const { return m_pAdd; }
    QMenu* ContextMenu() const { return m_pMenu; }

public slots:
    void done(int nResult) override;

private:
    tools::CComputerScan& m_scan;
    std::function<bool(const std::string&)> m_fnIsHost;
    std::function<void(const std::string&)> m_fnAddHost;
    CListModel* m_pModel;
    CListView* m_pList;
    QLabel* m_pDomains;
    QLabel* m_pComputers;
    QPushButton* m_pAdd;
    QMenu* m_pMenu;
    QTimer m_timerRefresh;
    QTimer m_timerEmpty;
    // The rows last shown, by their list key.
    std::vector<std::pair<uint64_t, tools::CComputerRow>> m_arrRows;
};
} // namespace qv::gui
