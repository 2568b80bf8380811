/*
 * Lists the user's ODBC data sources, shows the selected one's key/value rows read-only, and adds
 * or removes sources through the dblog setup helpers. The constructor builds and wires the widgets
 * and ends with Reload, which re-reads the names, picks a row and calls ShowRows to refill the
 * table. Reload also sets the usable flag, so IsUsable is meaningful right after construction. Add
 * and Remove change the driver manager's configuration and then call Reload, so the list mirrors
 * what the driver manager reports. Fail keeps its text for LastError before showing it in a modal
 * box.
 */
#include "gui/settings/DataSourceDlg.h"

#include <sql.h>
#include <sqlext.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dblog/DataSourceSetup.h"
#include "dblog/OdbcDatabase.h"

namespace qv::gui
{
CDataSourceDlg::CDataSourceDlg(QWidget* pParent)
    : QDialog(pParent), m_pList(new QListWidget(this)), m_pRows(new QTableWidget(0, 2, this)),
      m_pName(new QLineEdit(this)), m_pFile(new QLineEdit(this)),
      m_pRemove(new QPushButton("Remove", this))
{
    setWindowTitle("ODBC Data Sources");
    m_pList->setObjectName("Sources");
    m_pRows->setObjectName("Rows");
    m_pName->setObjectName("NewName");
    m_pFile->setObjectName("NewFile");
    m_pRemove->setObjectName("Remove");
    m_pRows->setHorizontalHeaderLabels({"Key", "Value"});
    m_pRows->horizontalHeader()->setStretchLastSection(true);
    m_pRows->verticalHeader()->hide();
    // Cells are display-only: no code writes an edited value back to the data source.
    m_pRows->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* pBrowse = new QPushButton("Browse...", this);
    auto* pAdd = new QPushButton("Add SQLite File", this);
    pAdd->setObjectName("Add");
    auto* pFileRow = new QHBoxLayout;
    pFileRow->addWidget(m_pFile, 1);
    pFileRow->addWidget(pBrowse);
    auto* pForm = new QFormLayout;
    pForm->addRow("Name", m_pName);
    pForm->addRow("File", pFileRow);
    auto* pButtons = new QHBoxLayout;
    pButtons->addWidget(pAdd);
    pButtons->addWidget(m_pRemove);
    pButtons->addStretch();
    auto* pClose = new QDialogButtonBox(QDialogButtonBox::Close, this);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(new QLabel("User data sources", this));
    auto* pTop = new QHBoxLayout;
    pTop->addWidget(m_pList, 1);
    pTop->addWidget(m_pRows, 2);
    pLayout->addLayout(pTop, 1);
    pLayout->addLayout(pForm);
    pLayout->addLayout(pButtons);
    pLayout->addWidget(pClose);

    connect(m_pList, &QListWidget::currentRowChanged, this, [this] { ShowRows(); });
    connect(pAdd, &QPushButton::clicked, this, &CDataSourceDlg::Add);
    connect(m_pRemove, &QPushButton::clicked, this, &CDataSourceDlg::Remove);
    connect(pClose, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(pBrowse, &QPushButton::clicked, this,
            [this]
            {
                // A save dialog accepts a file name that does not exist yet, so a new database
                // path can be given; DontConfirmOverwrite lets an existing file be chosen without
                // an overwrite prompt.
                QString strFile = QFileDialog::getSaveFileName(
                    this, "SQLite File", QString(), "SQLite Files (*.sqlite *.db)", nullptr,
                    QFileDialog::DontConfirmOverwrite);
                if (!strFile.isEmpty())
                    m_pFile->setText(strFile);
            });
    Reload();
}

// Re-reads only user data sources (SQL_FETCH_FIRST_USER) and selects strSelect when it is listed,
// else row 0, else -1 on an empty list; with names {Alpha, Logs}, strSelect 'Logs' selects row 1
// and strSelect 'Gone' selects row 0.
void CDataSourceDlg::Reload(const QString& strSelect)
{
    std::vector<std::string> arrNames;
    std::vector<std::string> arrDescriptions;
    int nResult = dblog::ListDataSources(SQL_FETCH_FIRST_USER, arrNames, arrDescriptions);
    // -3 is an empty list; -1 and -2 say the driver manager itself is unusable.
    m_bUsable = nResult != -1 && nResult != -2;
    m_pList->clear();
    for (const std::string& strName : arrNames)
        m_pList->addItem(QString::fromStdString(strName));
    QList<QListWidgetItem*> arrFound = m_pList->findItems(strSelect, Qt::MatchExactly);
    m_pList->setCurrentRow(arrFound.isEmpty() ? (m_pList->count() ? 0 : -1)
                                              : m_pList->row(arrFound.first()));
    // Called directly because setCurrentRow emits currentRowChanged only when the row changes,
    // which it does not for -1 on a list that stays empty.
    ShowRows();
}

// Rebuilds the table from scratch for the current item; with no item the table stays empty and
// Remove is disabled.
void CDataSourceDlg::ShowRows()
{
    m_pRows->setRowCount(0);
    QListWidgetItem* pItem = m_pList->currentItem();
    m_pRemove->setEnabled(pItem != nullptr);
    if (!pItem)
        return;
    for (const auto& [strKey, strValue] : dblog::ReadUserDataSource(pItem->text().toStdString()))
    {
        int nRow = m_pRows->rowCount();
        m_pRows->insertRow(nRow);
        m_pRows->setItem(nRow, 0, new QTableWidgetItem(QString::fromStdString(strKey)));
        m_pRows->setItem(nRow, 1, new QTableWidgetItem(QString::fromStdString(strValue)));
    }
}

void CDataSourceDlg::Fail(const QString& strText)
{
    m_strLastError = strText;
    QMessageBox box(QMessageBox::Critical, "Quorvane", strText, QMessageBox::Ok, this);
    box.exec();
}

void CDataSourceDlg::Add()
{
    const QString strName = m_pName->text().trimmed();
    const QString strFile = m_pFile->text().trimmed();
    // Only an absolute path is taken, judged by a leading '/': '/srv/logs.db' passes while
    // 'logs.db' is refused; trimming comes first, so ' /srv/logs.db' passes too.
    if (strName.isEmpty() || strFile.isEmpty() || !strFile.startsWith('/'))
    {
        Fail("Enter a name for the data source and the full path of its SQLite file.");
        return;
    }
    if (!m_pList->findItems(strName, Qt::MatchExactly).isEmpty())
    {
        // odbcinst would replace it without a word, losing the other source's settings.
        Fail(QString("A data source named '%1' exists already.").arg(strName));
        return;
    }
    std::string strError;
    // A nonzero return means the helper failed and left its reason in strError.
    if (dblog::WriteSqliteDataSource(strName.toStdString(), strFile.toStdString(), strError) != 0)
    {
        Fail(QString::fromStdString(strError));
        return;
    }
    // The inputs are cleared only on success, so a refused entry stays in the fields for
    // correction; Reload then selects the new source.
    m_pName->clear();
    m_pFile->clear();
    Reload(strName);
}

void CDataSourceDlg::Remove()
{
    QListWidgetItem* pItem = m_pList->currentItem();
    if (!pItem)
        return;
    // Any answer but Yes, including closing the box, leaves the source in place.
    QMessageBox ask(QMessageBox::Question, "Quorvane",
                    QString("Remove the data source '%1'? Its database itself is not deleted.")
                        .arg(pItem->text()),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (ask.exec() != QMessageBox::Yes)
        return;
    std::string strError;
    if (dblog::RemoveUserDataSource(pItem->text().toStdString(), strError) != 0)
        Fail(QString::fromStdString(strError));
    // Reload runs even after a failed removal, so the list shows whatever the driver manager still
    // holds.
    Reload();
}
} // namespace qv::gui
