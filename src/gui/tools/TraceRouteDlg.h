#pragma once

#include <QDialog>
#include <QTimer>
#include <string>

#include "common/MessageTarget.h"
#include "gui/tools/ToolRelay.h"
#include "tools/TraceRoute.h"

class QLabel;
class QPushButton;

namespace qv::gui
{
class CListModel;
class CListView;

inline constexpr const char* kTraceRunningText = "Tracing the route to %s...";
inline constexpr const char* kTraceDoneText = "Trace complete.";
inline constexpr const char* kTraceStoppedText = "Trace stopped.";

// The "Trace Route" window: one row per hop as the hop answers (or does not), with the router's
// name arriving later, and the minimum, average and maximum round trip. Refresh starts again,
// Stop ends the trace and keeps its rows. Closing during a trace returns at once: the tracer
// and its name lookups end on their own.
class CTraceRouteDlg : public QDialog
{
    Q_OBJECT
public:
    // lookup: reverse name lookup of a hop (tests give their own); empty: the system's resolver.
    CTraceRouteDlg(const std::string& strTarget, tools::CTracer::NameLookup lookup = {},
                   QWidget* pParent = nullptr);
    ~CTraceRouteDlg() override;

    // Traces to another target (a second request for the window).
    void SetTarget(const std::string& strTarget);
    // "Refresh": hands the running trace to disposal and starts a fresh one.
    void Refresh();
    // "Stop".
    void Stop();

    const std::string& Target() const { return m_strTarget; }
    CListView* HopList() const { return m_pList; }
    QLabel* StatusLabel() const { return m_pStatus; }
    QPushButton* StopButton() const { return m_pStop; }
    bool IsTracing() const { return m_pTracer && m_pTracer->IsRunning(); }

public slots:
    void done(int nResult) override;

private:
    void StartTracer();
    void StopTracer();
    int64_t OnProgress(const CMessage& msg);
    void FillRows();
    void Poll();

    std::string m_strTarget;
    tools::CTracer::NameLookup m_lookup;
    CListModel* m_pModel;
    CListView* m_pList;
    QLabel* m_pStatus;
    QPushButton* m_pRefresh;
    QPushButton* m_pStop;
    tools::CTracer* m_pTracer = nullptr;
    CRelayAttachment m_relay;
    QTimer m_timerPoll;
};
} // namespace qv::gui
