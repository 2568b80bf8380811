#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include "common/WaitProgress.h"

class QLabel;
class QPushButton;

namespace qv::gui
{
inline constexpr int kWaitPollMs = 100;
inline constexpr const char* kWaitTitlePattern = "Progress [%H:%M:%S]";
inline constexpr const char* kWaitCancelling = "Cancelling action...";

// The cancellable progress dialog of long operations. Polls the worker's flags every 100 ms and
// closes itself once the worker is no longer busy: accepted, or rejected when it was cancelled.
// Cancel only asks: the worker still has to clear its busy flags.
class CWaitDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CWaitDlg(CWaitProgress& progress, QWidget* pParent = nullptr);
    QLabel* MessageLabel() const { return m_pMessage; }
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* pEvent) override;

private:
    void Poll();

    CWaitProgress& m_progress;
    QLabel* m_pMessage;
    QPushButton* m_pCancel;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
};
} // namespace qv::gui
