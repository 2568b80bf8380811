#include "gui/tools/FeedbackDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include "common/SmallFile.h"
#include "gui/common/MessageBox.h"

namespace qv::gui
{
namespace
{
constexpr size_t kOsReleaseMaxBytes = 64 * 1024;

template <size_t N> QComboBox* Choices(QWidget* pParent, const char* const (&arrTexts)[N])
{
    auto* pCombo = new QComboBox(pParent);
    for (const char* psz : arrTexts)
        pCombo->addItem(psz);
    return pCombo;
}
} // namespace

CFeedbackDlg::CFeedbackDlg(const update::CServerConfig& config, QWidget* pParent)
    : QDialog(pParent), m_config(config), m_pAbout(Choices(this, update::kAboutChoices)),
      m_pProblem(Choices(this, update::kProblemChoices)),
      m_pUsed(Choices(this, update::kUsedChoices)), m_pEmail(new QLineEdit(this)),
      m_pComment(new QPlainTextEdit(this)), m_pSubmit(new QPushButton("&Submit", this)),
      m_pStatus(new QLabel(this))
{
    setObjectName("FeedbackDialog");
    setWindowTitle("Feedback");
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(440);
    m_pEmail->setToolTip("Where we may answer you (optional).");
    m_pComment->setToolTip("What you would like to tell us.");
    m_pStatus->setWordWrap(true);
    m_pStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pSubmit->setDefault(true);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pSubmit, QDialogButtonBox::AcceptRole);
    pButtons->addButton(QDialogButtonBox::Cancel);
    auto* pForm = new QFormLayout(this);
    pForm->addRow("This comment is &about:", m_pAbout);
    pForm->addRow("&How bad is the problem?", m_pProblem);
    pForm->addRow("This software is being &used:", m_pUsed);
    pForm->addRow("Your &email address:", m_pEmail);
    pForm->addRow("&Comment:", m_pComment);
    pForm->addRow(m_pStatus);
    pForm->addRow(pButtons);
    connect(m_pSubmit, &QPushButton::clicked, this, &CFeedbackDlg::Submit);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&m_watcher, &QFutureWatcher<CSent>::finished, this, &CFeedbackDlg::Sent);
}

CFeedbackDlg::~CFeedbackDlg()
{
    *m_pAbort = true;
}

void CFeedbackDlg::Submit()
{
    if (IsSending())
        return;
    update::CFeedback feedback;
    feedback.strAbout = m_pAbout->currentText().toStdString();
    feedback.strProblem = m_pProblem->currentText().toStdString();
    feedback.strUsed = m_pUsed->currentText().toStdString();
    feedback.strEmail = m_pEmail->text().toStdString();
    feedback.strComment = m_pComment->toPlainText().toStdString();
    if (update::IsCommentEmpty(feedback.strComment))
    {
        ShowMessageBox(this, update::kEmptyCommentText, MB_OK | MB_ICONINFORMATION);
        m_pComment->setFocus();
        return;
    }
    m_bSending = true;
    m_pSubmit->setEnabled(false);
    m_pStatus->setText(kFeedbackSendingText);
    m_watcher.setFuture(QtConcurrent::run(
        [config = m_config, feedback, pAbort = m_pAbort]
        {
            std::string strOsRelease, strError;
            ReadSmallFile("/etc/os-release", kOsReleaseMaxBytes, strOsRelease, strError);
            CSent sent;
            sent.nResult =
                update::SendFeedback(config, feedback, update::DescribeSystem(strOsRelease),
                                     sent.strMessage, pAbort.get());
            return sent;
        }));
}

void CFeedbackDlg::Sent()
{
    const CSent sent = m_watcher.result();
    m_bSending = false;
    m_pSubmit->setEnabled(true);
    if (sent.nResult != 0)
    {
        m_pStatus->setText(QString::fromStdString(sent.strMessage));
        return;
    }
    m_pStatus->clear();
    ShowMessageBox(this, sent.strMessage, MB_OK | MB_ICONINFORMATION);
    accept();
}

void CFeedbackDlg::done(int nResult)
{
    *m_pAbort = true;
    QDialog::done(nResult);
}
} // namespace qv::gui
