/*
 * Modal progress dialog that mirrors a CWaitProgress shared with a worker. A 100 ms timer polls
 * the busy and cancel flags and updates the elapsed time in the title and the message. When the
 * worker is no longer busy, the dialog closes itself. Cancel, Escape and the close button only
 * raise the cancel flag, and the closing follows from Poll.
 */
#include "gui/common/WaitDlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "format/ValueFormat.h"

namespace qv::gui
{
CWaitDlg::CWaitDlg(CWaitProgress& progress, QWidget* pParent)
    : QDialog(pParent), m_progress(progress), m_pMessage(new QLabel(this)),
      m_pCancel(new QPushButton(tr("Cancel"), this))
{
    setModal(true);
    // The title starts at a zero time span, and Poll replaces it with the elapsed seconds.
    setWindowTitle(QString::fromStdString(FormatTimeSpan(0, kWaitTitlePattern)));
    m_pMessage->setText(QString::fromStdString(m_progress.Message()));
    m_pMessage->setMinimumWidth(320);
    m_pMessage->setWordWrap(true);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pMessage);
    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(m_pCancel);
    pLayout->addLayout(pButtons);
    connect(m_pCancel, &QPushButton::clicked, this, &CWaitDlg::reject);
    m_elapsed.start();
    m_timer.setInterval(kWaitPollMs);
    connect(&m_timer, &QTimer::timeout, this, &CWaitDlg::Poll);
    m_timer.start();
}

void CWaitDlg::Poll()
{
    if (!m_progress.IsBusy())
    {
        m_timer.stop();
        if (m_progress.m_bCancelled)
            QDialog::reject();
        else
            accept();
        return;
    }
    setWindowTitle(
        QString::fromStdString(FormatTimeSpan(m_elapsed.elapsed() / 1000, kWaitTitlePattern)));
    m_pMessage->setText(
        QString::fromStdString(m_progress.m_bCancelled ? kWaitCancelling : m_progress.Message()));
}

void CWaitDlg::reject()
{
    // Escape and Cancel ask the worker to stop; the dialog waits until it has.
    m_progress.m_bCancelled = 1;
    // The button stays disabled, so a second cancel cannot be asked while the worker winds down.
    m_pCancel->setEnabled(false);
    m_pMessage->setText(kWaitCancelling);
}

void CWaitDlg::closeEvent(QCloseEvent* pEvent)
{
    reject();
    // Ignoring the event keeps the window open until Poll sees the worker stop.
    pEvent->ignore();
}
} // namespace qv::gui
