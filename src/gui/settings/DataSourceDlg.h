#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace qv::gui
{
// "Manage..." of the Activity and Report pages. Debian ships no unixODBC data source editor:
// this lists the user's data sources with their key/value rows as odbc.ini holds them, adds a
// data source over an SQLite file and removes one, through odbcinst.
class CDataSourceDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CDataSourceDlg(QWidget* pParent = nullptr);
    // Whether the driver manager could be asked; false: the caller shows why it cannot open.
    bool IsUsable() const { return m_bUsable; }
    QListWidget* Sources() const { return m_pList; }
    QTableWidget* Rows() const { return m_pRows; }
    const QString& LastError() const { return m_strLastError; }

private:
    void Reload(const QString& strSelect = QString());
    void ShowRows();
    void Add();
    void Remove();
    void Fail(const QString& strText);

    QListWidget* m_pList;
    QTableWidget* m_pRows;
    QLineEdit* m_pName;
    QLineEdit* m_pFile;
    QPushButton* m_pRemove;
    bool m_bUsable = true;
    QString m_strLastError;
};
} // namespace qv::gui
