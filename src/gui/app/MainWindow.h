#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainWindowLogic.h"
#include "common/MessageTarget.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;

namespace qv
{
class CBackgroundWork;
class CHost;
class CLogWriters;
class CSession;
namespace reg
{
class CRegistryStore;
}
namespace metrics
{
class CMetricsServer;
}

namespace gui
{
class CListModel;
struct CListRow;
class CListView;
class CSessionShutdownMonitors;
class CToolWindows;
class CTray;
class CActivityLogDlg;
class CReportLogDlg;
class CLastEventsDlg;
class CWindowFader;

inline constexpr int kMinWidthFull = 869;
inline constexpr int kMinWidthCompact = 671;
inline constexpr int kMinHeight = 620;
inline constexpr int kSelectionDelayMs = 50;
inline constexpr int kRefreshMs = 1000;
inline constexpr const char* kMsgRemoveHosts =
    "Are you sure you want to remove the selected hosts?";

// The program's main window: the session's hosts with one chosen value each, the selected
// host's resources, system information and processes, and the commands on them. Reads hosts
// only through snapshots found by their identity; everything else it forwards.
class CQuorvaneDlg : public QMainWindow
{
    Q_OBJECT
public:
    // pTray and pWriters may be null (no tray; no log writers).
    CQuorvaneDlg(CSession& session, CTray* pTray, CLogWriters* pWriters,
                 QWidget* pParent = nullptr);
    ~CQuorvaneDlg() override;
    // Turns the background computer scan on or off as the settings say (the settings dialog's
    // apply step); unset: no scan to control.
    void SetScanControl(std::function<void()> fnApplyScan)
    {
        m_fnApplyScan = std::move(fnApplyScan);
    }

    // A message from a worker, on the GUI thread. Returns the Send answer.
    int64_t HandleMessage(const CMessage& msg);
    // Posted messages, in arrival order: each is handled, and the list work they ask for
    // (rebuild, refresh, selection) is done once for the batch.
    void HandleMessages(const std::vector<CMessage>& arrMessages);
    // The application's background work: its computer scan is the one Find Computers shows.
    void SetBackgroundWork(CBackgroundWork* pWork);
    // The command line's action (open a session, or start hidden with the last session).
    void HandleCommandLine(const CCommandLine& cmd, reg::CRegistryStore* pStore = nullptr);
    // Closes without asking (end of the desktop session, SIGTERM): changes are not saved.
    void CloseWithoutQuestion();

    // The close sequence; false when the user kept the window (Cancel, failed save).
    bool RunCloseSequence();

    void Refresh();
    void Rebuild();
    // The metrics endpoint's port, 0 when the window serves none.
    int MetricsPort() const;
    // The host list's row of one host, from its snapshot.
    CListRow HostListRow(const CHostSnapshot& snap, size_t nPosition, CHost& host) const;
    void ApplySelection();
    void HideToTray();
    void RestoreFromTray();
    void ApplyLayout();

    // Host commands.
    void OnAdd();
    // Add with the host dialog, its host box filled with strName (a computer Find Computers
    // found): appended, connected when ConnectAdd is on, selected.
    void AddHostNamed(const std::string& strName);
    void OnTraceRoute();
    void OnScanPorts();
    // "Search...": the search window for the selected hosts.
    void OnSearch();
    // "Terminate..." of the process list: the selected process of the selected host, by name,
    // or by id when the list shows process ids, under the wait dialog.
    void OnTerminateProcess();
    void OnEdit();
    void OnRemove();
    void OnConnect();
    void OnDisconnect();
    void OnResetCounter();
    // Restart... and Shutdown...: the question for every selected host, then the worker.
    void OnShutdown(bool bRestart);
    // The host commands of src/gui/hosts, for the one selected host.
    void RunHostCommand(int nCommand);
    // File commands.
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnAbout();
    void OnDocumentation();
    // Tools > Settings...: the settings dialog, then its changes applied to the running window.
    void OnSettings();
    // "Check for Updates..." (also what Yes to the weekly check's question asks for).
    void OpenUpdatePage();
    void OnExit();
    // Opens a session file (dropped, handed over); reports a failure; rebuilds in any case.
    void OpenSessionPath(const std::string& strPath);

    // For tests and the screenshots.
    CListView* HostView() const { return m_pHosts; }
    CListView* ProcessView() const { return m_pProcesses; }
    QLabel* Field(PanelField nField) const { return m_arrFields[nField]; }
    QComboBox* DisplayChoice() const { return m_pDisplay; }
    QComboBox* CpuChoice() const { return m_pCpu; }
    QComboBox* DiskChoice() const { return m_pDisk; }
    QComboBox* NetChoice() const { return m_pNet; }
    QComboBox* CounterChoice() const { return m_pCounter; }
    QCheckBox* AverageBox() const { return m_pAverage; }
    QPushButton* EditButton() const { return m_pEdit; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    QGroupBox* ProcessGroup() const { return m_pProcessGroup; }
    QMenu* HostMenu() const { return m_pHostMenu; }
    QMenu* ProcessMenu() const { return m_pProcessMenu; }
    CToolWindows* ToolWindows() const { return m_pTools; }
    // Prepares the host menu for the current selection (as before showing it).
    void UpdateHostMenu();
    // The log windows, one of each: a second request activates the open one. Null when the
    // window closed at once (no data source on the machine).
    CActivityLogDlg* OpenActivityLog();
    CReportLogDlg* OpenReportLog();
    // The host menu's log entries for the one selected host: its Last Events, or a log window
    // filtered on its display text for a preset period (and resource), queried at once.
    CLastEventsDlg* OpenLastEvents();
    CActivityLogDlg* OpenHostActivityLog(int nPreset);
    CReportLogDlg* OpenHostReportLog(int nResource, int nPreset);
    int32_t SelectedHost() const { return m_nSelectedHost; }
    // A modal step runs, or a shutdown worker may still reach the session's hosts.
    bool IsModalBusy() const { return m_nModal > 0 || m_nShutdownWorkers > 0; }
    // Gets each modal dialog of the host commands (wait, Triggers, Host Settings, Restart and
    // Shutdown with their wait) before it runs; tests drive them from here.
    std::function<void(QDialog*)> m_fnBeforeHostDialog;
    size_t DeferredCount() const { return m_nDeferredSeen; }
    bool IsClosed() const { return m_bClosed; }

signals:
    // The close sequence has run; the program may end.
    void Closed();

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    void BuildControls();
    void BuildMenus();
    CHost* FindHost(uint64_t nId, size_t* pPosition = nullptr) const;
    CHost* SelectedHostRecord() const;
    void FillPanel();
    void ClearPanel();
    void RefreshPanel(const CHost& host);
    void OnHostStatus(const CMessage& msg);
    void HandOver(bool bPath, const std::string& strPath);
    void PostRebuild();
    // Runs fn as a modal step: hand-overs, drops and Exit wait until it ends.
    template <typename Fn> auto Modal(Fn fn);
    void RunDeferred();
    // While a shutdown worker runs, fn (a command that frees hosts) waits for its end: true then.
    bool DeferForShutdown(std::function<void()> fn);
    void OnShutdownEnded();
    std::vector<size_t> SelectedPositions() const;
    void SetTitle();

    CSession& m_session;
    CTray* m_pTray;
    CLogWriters* m_pWriters;
    CWindowFader* m_pFader;
    std::function<void()> m_fnApplyScan;
    CToolWindows* m_pTools;
    QAction* m_pFindAction = nullptr;
    // The endpoint of the setting Advanced/MetricsListen, published at every refresh.
    std::unique_ptr<metrics::CMetricsServer> m_pMetrics;

    CListModel* m_pHostModel;
    CListModel* m_pProcessModel;
    CListView* m_pHosts;
    CListView* m_pProcesses;
    QPushButton* m_pAdd;
    QPushButton* m_pEdit;
    QPushButton* m_pRemove;
    QPushButton* m_pSearch;
    QPushButton* m_pReset;
    QComboBox* m_pDisplay;
    QComboBox* m_pCpu;
    QComboBox* m_pDisk;
    QComboBox* m_pNet;
    QComboBox* m_pCounter;
    QCheckBox* m_pAverage;
    QGroupBox* m_pProcessGroup;
    std::array<QLabel*, PF_COUNT> m_arrFields{};
    std::vector<QLabel*> m_arrFieldLabels;
    QMenu* m_pHostMenu = nullptr;
    QMenu* m_pProcessMenu = nullptr;
    QAction* m_pConnectAction = nullptr;
    QAction* m_pDisconnectAction = nullptr;
    QAction* m_pEditAction = nullptr;
    QAction* m_pRemoveAction = nullptr;
    QAction* m_pResetCounterAction = nullptr;
    std::vector<QAction*> m_arrOneHostActions;
    QAction* m_pCustomCommandAction = nullptr;
    QAction* m_pRestartAction = nullptr;
    QAction* m_pShutdownAction = nullptr;
    QAction* m_pSearchAction = nullptr;
    QAction* m_pTerminateAction = nullptr;
    QPointer<CActivityLogDlg> m_pActivityLog;
    QPointer<CReportLogDlg> m_pReportLog;

    QTimer m_timerRefresh;
    QTimer m_timerSelection;
    int m_nDisplayChoice = 0;
    int32_t m_nSelectedHost = -1;
    int m_nModal = 0;
    CDeferredRequests m_deferred;
    // Shared with the shutdown workers, which may outlive the window.
    std::shared_ptr<CSessionShutdownMonitors> m_pShutdownMonitors;
    int m_nShutdownWorkers = 0;
    std::vector<std::function<void()>> m_arrAfterShutdown;
    size_t m_nDeferredSeen = 0;
    bool m_bClosing = false;
    bool m_bExitRequested = false;
    bool m_bNoQuestion = false;
    bool m_bClosed = false;
    bool m_bInBatch = false;
    CStatusDecision m_pending;
};
} // namespace gui
} // namespace qv
