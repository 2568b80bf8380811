#pragma once

#include "gui/dblog/LogViewDlg.h"

namespace qv::gui
{
class CGraph;

// The "Report Log" window: rows of the report log by host and period, shown as a table or as the
// graph of one resource over the same rows.
class CReportLogDlg : public CLogViewDlg
{
    Q_OBJECT
public:
    enum Presentation : int
    {
        kText = 0,
        kGraph = 1,
    };

    explicit CReportLogDlg(QWidget* pParent = nullptr);

    // The main window's filter: the resource the graph shows (0 to 11).
    void SetResource(int nResource);
    void SetPresentation(int nPresentation);

    QComboBox* ResourceBox() const { return m_pResource; }
    QComboBox* PresentationBox() const { return m_pPresentation; }
    CGraph* Graph() const { return m_pGraph; }

protected:
    void OnQueryStarted() override;
    void OnQueryDone() override;
    void OnQueryEmpty() override;
    void SaveExtraSettings() override;

private:
    // The graph of the chosen resource over the rows shown.
    void DrawGraph();

    QComboBox* m_pResource;
    QComboBox* m_pPresentation;
    CGraph* m_pGraph;
};
} // namespace qv::gui
