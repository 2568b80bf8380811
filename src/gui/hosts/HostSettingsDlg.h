#pragma once

#include <QDialog>

class QComboBox;

namespace qv
{
class CHost;
namespace gui
{
// The Host Settings dialog: which CPU, disk and network adapter the report log records for a
// host. Works on a copy of the host; on OK the copy holds the three positions.
class CHostSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CHostSettingsDlg(CHost& host, QWidget* pParent = nullptr);

    QComboBox* CpuBox() const { return m_pCpu; }
    QComboBox* DiskBox() const { return m_pDisk; }
    QComboBox* NetBox() const { return m_pNet; }

public slots:
    void accept() override;

private:
    CHost& m_host;
    QComboBox* m_pCpu;
    QComboBox* m_pDisk;
    QComboBox* m_pNet;
};
} // namespace gui
} // namespace qv
