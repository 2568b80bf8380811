/*
 * Shows which CPU, disk and network adapter a host's report log uses. Each combo lists the host's
 * names for that resource and preselects the stored position, mapped through ReportPositionInList.
 * On OK the three positions are written back to the host passed in, which LearnResources' caller
 * supplies as a copy.
 */
#include "gui/hosts/HostSettingsDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "common/StringFormat.h"
#include "hosts/Host.h"

namespace qv::gui
{
namespace
{
// Names are added in the host's order. The box is disabled with fewer than two names, since there
// is nothing to choose between.
void Fill(QComboBox* pBox, const std::vector<std::string>& arrNames, int32_t nSelected,
          const char* pszHelp)
{
    for (const std::string& str : arrNames)
        pBox->addItem(QString::fromStdString(str));
    // A stored position the host's list no longer has (fewer disks now) shows as "All".
    pBox->setCurrentIndex(ReportPositionInList(nSelected, arrNames.size()));
    pBox->setEnabled(arrNames.size() >= 2);
    pBox->setToolTip(pszHelp);
}

int32_t Selected(const QComboBox* pBox)
{
    // The combo position is mapped back through the same ReportPositionInList, using the box's
    // item count, so stored and shown positions stay consistent.
    return ReportPositionInList(pBox->currentIndex(), static_cast<size_t>(pBox->count()));
}
} // namespace

CHostSettingsDlg::CHostSettingsDlg(CHost& host, QWidget* pParent)
    : QDialog(pParent), m_host(host), m_pCpu(new QComboBox(this)), m_pDisk(new QComboBox(this)),
      m_pNet(new QComboBox(this))
{
    setObjectName("HostSettingsDialog");
    setWindowTitle(
        QString::fromStdString(Format("Host Settings [%s]", host.GetDisplayText().c_str())));
    Fill(m_pCpu, host.GetCpuNames(), host.m_nReportCpu,
         "Select the CPU to use for report logging.");
    Fill(m_pDisk, host.GetDiskNames(), host.m_nReportDisk,
         "Select the disk to use for report logging.");
    Fill(m_pNet, host.GetNetNames(), host.m_nReportNet,
         "Select the network interface to use for report logging.");
    auto* pLayout = new QVBoxLayout(this);
    auto* pGroup = new QGroupBox("Resources To Report", this);
    auto* pForm = new QFormLayout(pGroup);
    pForm->addRow("CPU", m_pCpu);
    pForm->addRow("Disk", m_pDisk);
    pForm->addRow("Network", m_pNet);
    pLayout->addWidget(pGroup);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &CHostSettingsDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CHostSettingsDlg::reject);
    pLayout->addWidget(pButtons);
    setMinimumWidth(360);
}

void CHostSettingsDlg::accept()
{
    // The host is written before QDialog::accept, so exec returns Accepted only after all three
    // positions are stored.
    m_host.m_nReportCpu = Selected(m_pCpu);
    m_host.m_nReportDisk = Selected(m_pDisk);
    m_host.m_nReportNet = Selected(m_pNet);
    QDialog::accept();
}
} // namespace qv::gui
