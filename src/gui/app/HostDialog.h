#pragma once

#include <QDialog>

#include "hosts/Host.h"

class QCheckBox;
class QLineEdit;

namespace qv
{
class CSession;
namespace gui
{
class CHistoryComboBox;

inline constexpr const char* kMsgHostEmpty = "The host name cannot be empty."; // 57347
inline constexpr const char* kMsgLoginEmpty =
    "The user name and password cannot be empty.";                                      // 57346
inline constexpr const char* kMsgHostListed = "This host is already in the host list."; // 57358

// The Add Host / Edit Host dialog. Works on its own host record: a new one when adding, a copy
// of the edited host otherwise.
class CHostDlg : public QDialog
{
    Q_OBJECT
public:
    // pEdited null: add a host.
    CHostDlg(const CSession& session, const CHost* pEdited, QWidget* pParent = nullptr);
    ~CHostDlg() override;
    CHost& Host() { return *m_pHost; }

    CHistoryComboBox* HostBox() const { return m_pHostBox; }
    QCheckBox* LoginBox() const { return m_pLogin; }
    QLineEdit* UserEdit() const { return m_pUser; }
    QLineEdit* PasswordEdit() const { return m_pPassword; }

public slots:
    void accept() override;
    void done(int nResult) override;

private:
    const CSession& m_session;
    bool m_bAdding;
    std::unique_ptr<CHost> m_pHost;
    CHistoryComboBox* m_pHostBox;
    QCheckBox* m_pLogin;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
};
} // namespace gui
} // namespace qv
