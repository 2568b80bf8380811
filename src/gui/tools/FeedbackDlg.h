#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <atomic>
#include <memory>
#include <string>

#include "update/Feedback.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv::gui
{
inline constexpr const char* kFeedbackSendingText = "Sending your feedback...";

// The "Feedback" form: three choices, the e-mail address and the comment, sent to the update
// server on a worker. Success is told in a box and closes the form; a failure stays in the form
// with the reason, so the text can be sent again. Closing while sending aborts the request and
// returns at once.
class CFeedbackDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CFeedbackDlg(const update::CServerConfig& config, QWidget* pParent = nullptr);
    ~CFeedbackDlg() override;

    QComboBox* AboutChoice() const { return m_pAbout; }
    QComboBox* ProblemChoice() const { return m_pProblem; }
    QComboBox* UsedChoice() const { return m_pUsed; }
    QLineEdit* EmailEdit() const { return m_pEmail; }
    QPlainTextEdit* CommentEdit() const { return m_pComment; }
    QPushButton* SubmitButton() const { return m_pSubmit; }
    // The line under the form: sending, or why the last try failed.
    QLabel* StatusLabel() const { return m_pStatus; }
    bool IsSending() const { return m_bSending; }

    // "Submit".
    void Submit();

public slots:
    void done(int nResult) override;

private:
    struct CSent
    {
        int nResult = 0;
        std::string strMessage;
    };
    void Sent();

    update::CServerConfig m_config;
    QComboBox* m_pAbout;
    QComboBox* m_pProblem;
    QComboBox* m_pUsed;
    QLineEdit* m_pEmail;
    QPlainTextEdit* m_pComment;
    QPushButton* m_pSubmit;
    QLabel* m_pStatus;
    std::shared_ptr<std::atomic<bool>> m_pAbort = std::make_shared<std::atomic<bool>>(false);
    QFutureWatcher<CSent> m_watcher;
    bool m_bSending = false; // from Submit until its answer has been shown
};
} // namespace qv::gui
