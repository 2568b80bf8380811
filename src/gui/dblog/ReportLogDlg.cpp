/*
 * Builds the report log window on top of the shared log view. It adds a resource chooser, a Text /
 * 2D Graph chooser and a graph page in the view's stack. The chosen presentation, resource and
 * column widths are read from the current user's settings key when the window is built, and
 * written back by SaveExtraSettings. The query hooks drive the graph: a started query resets it to
 * the resource's unit, a finished one redraws it from the model's rows, and an empty one shows the
 * no-data message. A resource change also redraws, except while a query is busy.
 */
#include "gui/dblog/ReportLogDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>

#include "dblog/ReportGraph.h"
#include "gui/dblog/Graph.h"
#include "gui/dblog/LogRowsModel.h"
#include "platform/registry/RegistryKey.h"

namespace qv::gui
{
CReportLogDlg::CReportLogDlg(QWidget* pParent)
    : CLogViewDlg(dblog::LogTable::Report, "Data", "Report Log", pParent),
      m_pResource(new QComboBox(this)), m_pPresentation(new QComboBox(this)),
      m_pGraph(new CGraph(this))
{
    setObjectName("ReportLogWindow");
    setWindowTitle("Report Log");
    m_pResource->setObjectName("LogResource");
    // Combo positions follow GraphResource indices one to one, so currentIndex is used directly as
    // the resource index in OnQueryStarted and DrawGraph.
    for (size_t i = 0; i < dblog::kGraphResources; ++i)
        m_pResource->addItem(dblog::GraphResource(i).pszName);
    m_pPresentation->setObjectName("LogPresentation");
    // Item order gives position 0 to Text and 1 to 2D Graph, matching kText and kGraph, which
    // SetPresentation and the handlers below compare against.
    m_pPresentation->addItems({"Text", "2D Graph"});
    auto* pResourceLabel = new QLabel("R&esource:", this);
    pResourceLabel->setBuddy(m_pResource);
    auto* pPresentationLabel = new QLabel("Pre&sentation:", this);
    pPresentationLabel->setBuddy(m_pPresentation);
    ChoiceGrid()->addWidget(pResourceLabel, 0, 0, Qt::AlignRight);
    ChoiceGrid()->addWidget(m_pResource, 0, 1);
    ChoiceGrid()->addWidget(pPresentationLabel, 0, 2, Qt::AlignRight);
    ChoiceGrid()->addWidget(m_pPresentation, 0, 3);
    ChoiceGrid()->setColumnStretch(1, 1);
    // The handlers below show stack page 1 for kGraph and page 0 otherwise.
    Stack()->addWidget(m_pGraph);
    // Without this the last column would be stretched, and its stored width would not be kept.
    Table()->horizontalHeader()->setStretchLastSection(false);

    reg::RegistryKey key;
    // These defaults hold when the key cannot be opened. Each Read call also falls back to them
    // when its value is absent.
    int32_t nPresentation = kText;
    int32_t nResource = 0;
    std::string strWidths;
    if (key.Open(reg::RootKey::CurrentUser, "%s", SettingsKey().c_str()) == reg::ERROR_SUCCESS)
    {
        key.ReadDword("Presentation", nPresentation, kText);
        key.ReadDword("Resource", nResource, 0);
        key.ReadString("ColumnWidth", strWidths, "");
    }
    // The resulting widths are applied by position, column 0 first, which is the same order
    // SaveExtraSettings writes them in.
    const std::vector<int> arrWidths = dblog::ParseColumnWidths(strWidths, DefaultColumnWidths());
    for (size_t i = 0; i < arrWidths.size(); ++i)
        Table()->setColumnWidth(static_cast<int>(i), arrWidths[i]);
    // Both setters clamp stored values: for example, Resource 40 becomes 0 and Presentation 5
    // becomes text. They run before the connects below, so no redraw or page switch fires from
    // them.
    SetResource(nResource);
    SetPresentation(nPresentation);
    m_pGraph->Reset({});
    m_pGraph->SetMessage(dblog::kMsgGraphNoData);

    // A resource change redraws from the rows already in the model and starts no new query.
    connect(m_pResource, &QComboBox::currentIndexChanged, this, [this] { DrawGraph(); });
    connect(m_pPresentation, &QComboBox::currentIndexChanged, this,
            [this](int n) { Stack()->setCurrentIndex(n == kGraph ? 1 : 0); });
    Finish();
}

void CReportLogDlg::SetResource(int nResource)
{
    // Out-of-range values, such as -1 or kGraphResources itself, select the first resource.
    m_pResource->setCurrentIndex(
        nResource >= 0 && nResource < static_cast<int>(dblog::kGraphResources) ? nResource : 0);
}

void CReportLogDlg::SetPresentation(int nPresentation)
{
    // Any value other than kGraph shows text. The stack is set here directly because the
    // constructor calls this before the combo's change signal is connected.
    m_pPresentation->setCurrentIndex(nPresentation == kGraph ? kGraph : kText);
    Stack()->setCurrentIndex(m_pPresentation->currentIndex() == kGraph ? 1 : 0);
}

void CReportLogDlg::OnQueryStarted()
{
    const dblog::CGraphResource& resource =
        dblog::GraphResource(static_cast<size_t>(m_pResource->currentIndex()));
    // While rows arrive, the graph is empty with the new unit and no message. OnQueryDone or
    // OnQueryEmpty then replaces this state.
    m_pGraph->Reset(resource.pszUnit);
    m_pGraph->SetMessage({});
    m_pGraph->Draw();
}

void CReportLogDlg::OnQueryDone()
{
    DrawGraph();
}

void CReportLogDlg::OnQueryEmpty()
{
    m_pGraph->Reset({});
    m_pGraph->SetMessage(dblog::kMsgGraphNoData);
    m_pGraph->Draw();
}

void CReportLogDlg::DrawGraph()
{
    // A resource change during a query draws nothing. OnQueryDone redraws once the query ends.
    if (IsBusy())
        return;
    const dblog::CGraphSeries series =
        dblog::BuildGraphSeries(Model()->Rows(), static_cast<size_t>(m_pResource->currentIndex()));
    m_pGraph->Reset(series.strUnit);
    // Rows whose value is missing give no point; none at all is "no data".
    m_pGraph->SetMessage(dblog::kMsgGraphNoData);
    // Points go in series order. Scale runs only after all of them are added, with the series'
    // base-1024 flag.
    for (size_t i = 0; i < series.Size(); ++i)
        m_pGraph->AddPoint(series.arrX[i], series.arrY[i]);
    m_pGraph->Scale(series.bBase1024);
    m_pGraph->Draw();
}

void CReportLogDlg::SaveExtraSettings()
{
    std::vector<int> arrWidths;
    // One width is stored per model column, in column order.
    for (int i = 0; i < Model()->columnCount(); ++i)
        arrWidths.push_back(Table()->columnWidth(i));
    reg::RegistryKey key;
    if (key.Create(reg::RootKey::CurrentUser, "%s", SettingsKey().c_str()) == reg::ERROR_SUCCESS)
    {
        key.WriteDword("Presentation", m_pPresentation->currentIndex());
        key.WriteDword("Resource", m_pResource->currentIndex());
        key.WriteString("ColumnWidth", dblog::FormatColumnWidths(arrWidths));
    }
}
} // namespace qv::gui
