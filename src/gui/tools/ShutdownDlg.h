#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "tools/ShutdownWorker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv::gui
{
class CWaitDlg;

inline constexpr const char* kRestartTitle = "Restart";
inline constexpr const char* kShutdownTitle = "Shutdown";
inline constexpr const char* kMsgRestartQuestion =
    "Are you sure you want to restart the selected hosts?";
inline constexpr const char* kMsgShutdownQuestion =
    "Are you sure you want to shutdown the selected hosts?";
inline constexpr const char* kShutdownMessageCheck = "Display message on remote hosts for";
inline constexpr const char* kShutdownSecondsLabel = "seconds.";
inline constexpr int kDefaultShutdownSeconds = 300;

// Shutdown workers of the process still running, and the wait for their end (the program's last
// step, before the user-interface service they box through goes). False on time-out.
int RunningShutdownWorkers();
bool WaitForShutdownWorkers(int nTimeoutMs);

// The Restart or Shutdown question for the selected hosts, with an optional message and delay.
// Yes runs the shutdown worker on a thread of its own under the wait dialog and closes with its
// result. The worker owns copies of everything it reads and boxes through GetUserInterface(), so
// it may outlive this dialog: a wait ended before the worker (the application's loops ending)
// cancels it and leaves it to end on its own.
class CShutdownDlg : public QDialog
{
    Q_OBJECT
public:
    // pMonitors may be null (nothing to stop first).
    CShutdownDlg(bool bRestart, std::vector<tools::CShutdownHost> arrHosts,
                 std::shared_ptr<tools::IShutdownMonitors> pMonitors, QWidget* pParent = nullptr);
    ~CShutdownDlg() override;

    // The SSH port (0: ~/.ssh/config's, else 22) and each step's time-out; tests shorten them.
    void SetConnection(int nPort, int nTimeoutMs);

    // Run on the GUI thread just before the worker's thread starts.
    std::function<void()> m_fnStarted;
    // Run on the worker's thread once the worker has ended, after its last box: thread-safe, and
    // nothing that may be gone by then.
    std::function<void()> m_fnEnded;
    // Gets the wait dialog before it runs (tests drive it from here).
    std::function<void(QDialog*)> m_fnBeforeWait;

    QLabel* QuestionLabel() const { return m_pQuestion; }
    QCheckBox* MessageCheck() const { return m_pMessageCheck; }
    QLineEdit* SecondsEdit() const { return m_pSeconds; }
    QLabel* SecondsLabel() const { return m_pSecondsLabel; }
    QPlainTextEdit* MessageEdit() const { return m_pMessage; }
    QPushButton* YesButton() const { return m_pYes; }
    QPushButton* NoButton() const { return m_pNo; }
    const std::vector<tools::CShutdownHost>& Hosts() const { return m_arrHosts; }
    bool HasStarted() const { return m_pRun != nullptr; }

private:
    struct CRun;
    void OnYes();
    void UpdateControls();
    bool StartWorker(tools::CShutdownJob job);

    bool m_bRestart;
    std::vector<tools::CShutdownHost> m_arrHosts;
    std::shared_ptr<tools::IShutdownMonitors> m_pMonitors;
    int m_nPort = 0;
    int m_nTimeoutMs = tools::CShutdownJob{}.nTimeoutMs;
    std::shared_ptr<CRun> m_pRun;

    QLabel* m_pQuestion;
    QCheckBox* m_pMessageCheck;
    QLineEdit* m_pSeconds;
    QLabel* m_pSecondsLabel;
    QPlainTextEdit* m_pMessage;
    QPushButton* m_pYes;
    QPushButton* m_pNo;
};
} // namespace qv::gui
