#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <cstdint>
#include <string>
#include <vector>

#include "common/MessageTarget.h"
#include "gui/tools/ToolRelay.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qv
{
namespace tools
{
class CPortScanner;
}
namespace gui
{
class CHistoryComboBox;
class CListModel;
class CListView;

inline constexpr const char* kResolvingHostText = "Resolving %s...";

// The "Scan Ports" window: a host and a port list (both remembered), Start and Stop, the
// progress with the port being tried and the elapsed and remaining time, and the open ports with
// their service names as the probes find them. The host is resolved on a worker; a host that
// does not resolve when the window opens closes it. Closing during a scan returns at once: the
// scanner ends on its own.
class CScanPortsDlg : public QDialog
{
    Q_OBJECT
public:
    // nConnectTimeoutMs: how long one probe waits for its connection (tests shorten it).
    explicit CScanPortsDlg(const std::string& strHost, QWidget* pParent = nullptr,
                           int nConnectTimeoutMs = 0);
    ~CScanPortsDlg() override;

    // Fills the host box when no scan runs; the window's title follows the host scanned.
    void SetHost(const std::string& strHost);
    // "Start": reads the port list, resolves the host box's text and scans.
    void Start();
    // "Stop": gives up the running scan; what was found stays listed.
    void Stop();

    CHistoryComboBox* HostBox() const { return m_pHost; }
    CHistoryComboBox* PortsBox() const { return m_pPorts; }
    QPushButton* StartButton() const { return m_pStart; }
    QPushButton* StopButton() const { return m_pStop; }
    QProgressBar* Progress() const { return m_pProgress; }
    QLabel* PortLabel() const { return m_pPort; }
    QLabel* ElapsedLabel() const { return m_pElapsed; }
    QLabel* RemainingLabel() const { return m_pRemaining; }
    CListView* OpenPorts() const { return m_pList; }
    bool IsScanning() const { return m_bScanning; }
    // The address the host resolved to, empty before.
    const std::string& Address() const { return m_strAddress; }

public slots:
    void done(int nResult) override;

private:
    struct CResolved
    {
        std::string strHost;
        std::string strAddress;
        int nResult = -1;
    };
    void Resolve(const std::string& strHost, bool bThenScan);
    void Resolved();
    void StartScanner();
    void StopScanner();
    void SetIdle();
    int64_t OnProgress(const CMessage& msg);

    CHistoryComboBox* m_pHost;
    CHistoryComboBox* m_pPorts;
    QPushButton* m_pStart;
    QPushButton* m_pStop;
    QPushButton* m_pClose;
    QProgressBar* m_pProgress;
    QLabel* m_pPort;
    QLabel* m_pElapsed;
    QLabel* m_pRemaining;
    CListModel* m_pModel;
    CListView* m_pList;

    int m_nConnectTimeoutMs;
    std::string m_strHost;    // the host the address belongs to
    std::string m_strAddress; // dotted IPv4
    std::vector<uint32_t> m_arrPorts;
    QElapsedTimer m_started;
    tools::CPortScanner* m_pScanner = nullptr;
    CRelayAttachment m_relay;
    QFutureWatcher<CResolved> m_resolver;
    bool m_bResolving = false; // until Resolved has taken the answer
    bool m_bScanAfterResolve = false;
    bool m_bFirstResolve = true;
    bool m_bScanning = false;
    uint64_t m_nNextRow = 0;
};
} // namespace gui
} // namespace qv
