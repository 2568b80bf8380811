/*
 * Builds and validates the Add Host / Edit Host form. When adding, the login box and user name
 * start from the values last accepted, read from the per-user settings key. When editing, the host
 * record is copied in and the name box is locked. accept checks the fields, writes them into the
 * dialog's own host record and stores the login choice and user name for the next add. done saves
 * the name box's history however the dialog closes. The caller reads the result through Host()
 * after exec returns Accepted.
 */
#include "gui/app/HostDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "gui/app/GuiBridge.h"
#include "gui/common/HistoryComboBox.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"

namespace qv::gui
{
namespace
{
// The one key shared by the name history, the remembered login choice and the remembered user
// name. It is built afresh on each call from the format and product constants.
std::string AddHostKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Add Host");
}

// Strips spaces and tabs from both ends only. A string made of nothing else gives an empty string.
// Example: "  pc1\t" has its first kept character at 2 and its last at 4, so the length is 4 - 2 +
// 1 = 3 and the result is "pc1".
std::string Trim(const std::string& str)
{
    size_t nFirst = str.find_first_not_of(" \t");
    if (nFirst == std::string::npos)
        return {};
    return str.substr(nFirst, str.find_last_not_of(" \t") - nFirst + 1);
}
} // namespace

// The session makes m_pHost in both modes, so when editing, the copy below has a record to land
// in.
CHostDlg::CHostDlg(const CSession& session, const CHost* pEdited, QWidget* pParent)
    : QDialog(pParent), m_session(session), m_bAdding(pEdited == nullptr),
      m_pHost(session.CreateHost()), m_pHostBox(new CHistoryComboBox(this)),
      m_pLogin(new QCheckBox("Administrator Login", this)), m_pUser(new QLineEdit(this)),
      m_pPassword(new QLineEdit(this))
{
    setObjectName("HostDialog");
    setWindowTitle(m_bAdding ? "Add Host" : "Edit Host");
    m_pPassword->setEchoMode(QLineEdit::Password);
    // The history is loaded in both modes, even though it is saved only when adding.
    m_pHostBox->LoadHistory("Host", AddHostKey());
    m_pHostBox->setToolTip("Name or address of the host");
    if (m_bAdding)
    {
        // The result of Open is not checked. When nothing is stored, the reads' defaults apply:
        // login off and no user name.
        reg::RegistryKey key;
        int32_t nLogin = 0;
        std::string strUser;
        key.Open(reg::RootKey::CurrentUser, "%s", AddHostKey().c_str());
        key.ReadDword("Login", nLogin, 0);
        key.ReadString("UserName", strUser, "");
        m_pLogin->setChecked(nLogin != 0);
        m_pUser->setText(QString::fromStdString(strUser));
    }
    else
    {
        *m_pHost = *pEdited;
        m_pHostBox->setEditText(QString::fromStdString(pEdited->GetName()));
        // The name is what identifies the host being edited, so only its login can change here.
        m_pHostBox->setEnabled(false);
        m_pLogin->setChecked(pEdited->m_bLogin != 0);
        // The user name and password are read under the host's own lock, the same lock other
        // readers of these fields take.
        std::lock_guard lock(pEdited->m_cs);
        m_pUser->setText(QString::fromStdString(pEdited->m_strUser));
        m_pPassword->setText(QString::fromStdString(pEdited->m_strPassword));
    }
    // The user and password fields are usable only while the login box is checked. The lambda is
    // called once now so the starting state matches the box.
    auto enable = [this]
    {
        m_pUser->setEnabled(m_pLogin->isChecked());
        m_pPassword->setEnabled(m_pLogin->isChecked());
    };
    connect(m_pLogin, &QCheckBox::toggled, this, enable);
    enable();

    auto* pForm = new QFormLayout(this);
    pForm->addRow("Host:", m_pHostBox);
    pForm->addRow(m_pLogin);
    pForm->addRow("User name:", m_pUser);
    pForm->addRow("Password:", m_pPassword);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &CHostDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CHostDlg::reject);
    pForm->addRow(pButtons);
    setMinimumWidth(360);
}

CHostDlg::~CHostDlg() = default;

void CHostDlg::accept()
{
    // Only the host name is trimmed. The user name and password are taken exactly as typed.
    const std::string strHost = Trim(m_pHostBox->currentText().toStdString());
    const bool bLogin = m_pLogin->isChecked();
    const std::string strUser = m_pUser->text().toStdString();
    const std::string strPassword = m_pPassword->text().toStdString();
    // tell shows an information box and returns void. So "return tell(...)" leaves accept without
    // closing the dialog, and the user can correct the field.
    auto tell = [this](const char* pszText)
    { CQtUserInterface::ShowBox(this, pszText, MB_OK | MB_ICONINFORMATION); };
    if (strHost.empty())
        return tell(kMsgHostEmpty);
    if (bLogin && (strUser.empty() || strPassword.empty()))
        return tell(kMsgLoginEmpty);
    // The duplicate check runs only when adding. An edited host keeps its name, which would
    // otherwise always be found in the list.
    if (m_bAdding && m_session.IsHostListed(strHost))
        return tell(kMsgHostListed);
    m_pHost->Setup(strHost, strUser, strPassword, bLogin, false);
    m_pHost->m_bTriggersActive = 1;
    reg::RegistryKey key;
    // The remembered values are written only when the key could be created. A failure here does
    // not stop the dialog from closing with Accepted.
    if (key.Create(reg::RootKey::CurrentUser, "%s", AddHostKey().c_str()) == reg::ERROR_SUCCESS)
    {
        key.WriteDword("Login", bLogin ? 1 : 0);
        key.WriteString("UserName", strUser);
    }
    // The base accept goes on to done(Accepted), so the name history is saved there too.
    QDialog::accept();
}

void CHostDlg::done(int nResult)
{
    // However the dialog closes, what was typed joins the history.
    if (m_bAdding)
        m_pHostBox->SaveHistory("Host", AddHostKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
