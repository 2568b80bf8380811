/*
 * Shows a trace route as a list of hops, refilled from a CTracer each time the tracer reports
 * progress. Each run creates a tracer and attaches it to the relay, so the trace thread's messages
 * reach OnProgress on the GUI thread, while a timer polls for the trace's end. Refresh, Stop,
 * closing and the destructor all go through StopTracer, which detaches the relay before handing
 * the tracer to StopTrace, so nothing from an old run reaches the window.
 */
#include "gui/tools/TraceRouteDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "gui/common/ListModel.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowPlacement.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"
#include "tools/HostAddress.h"

namespace qv::gui
{
namespace
{
// Poll period: a finished trace shows as complete at most this long after its thread ends.
constexpr int kPollMs = 200;

std::string PlacementKey()
{
    return Format(kSettingsKeyFormat, kMakerName, kProductName, "Trace Route");
}

QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}
} // namespace

CTraceRouteDlg::CTraceRouteDlg(const std::string& strTarget, tools::CTracer::NameLookup lookup,
                               QWidget* pParent)
    : QDialog(pParent), m_strTarget(strTarget),
      m_lookup(lookup ? std::move(lookup) : tools::CTracer::LookupName),
      m_pModel(new CListModel({"Hop", "Host Name", "IP Address", "Min", "Avg", "Max"}, 0, this)),
      m_pList(new CListView(m_pModel, this)), m_pStatus(new QLabel(this)),
      m_pRefresh(new QPushButton("&Refresh", this)), m_pStop(new QPushButton("S&top", this))
{
    setObjectName("TraceRouteWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    setMinimumSize(480, 300);
    resize(600, 420);
    m_pModel->SetRightAligned({3, 4, 5});
    m_pList->setObjectName("HopList");
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setColumnWidth(0, 40);
    m_pList->setColumnWidth(1, 180);
    m_pList->setColumnWidth(2, 110);
    m_pList->setColumnWidth(3, 60);
    m_pList->setColumnWidth(4, 60);
    m_pList->setToolTip("The routers on the way to the host; \"*\" where a hop did not answer.");
    m_pStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pRefresh->setToolTip("Trace the route again.");
    m_pStop->setToolTip("End the trace; the hops found so far stay listed.");
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    pButtons->addButton(m_pRefresh, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pStop, QDialogButtonBox::ActionRole);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pList, 1);
    pLayout->addWidget(m_pStatus);
    pLayout->addWidget(pButtons);
    connect(m_pRefresh, &QPushButton::clicked, this, &CTraceRouteDlg::Refresh);
    connect(m_pStop, &QPushButton::clicked, this, &CTraceRouteDlg::Stop);
    // Close goes through reject to the done override, which stops the trace and saves the
    // placement.
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_timerPoll.setInterval(kPollMs);
    connect(&m_timerPoll, &QTimer::timeout, this, &CTraceRouteDlg::Poll);
    RestoreWindowPlacement(this, PlacementKey());
    StartTracer();
}

CTraceRouteDlg::~CTraceRouteDlg()
{
    StopTracer();
}

void CTraceRouteDlg::SetTarget(const std::string& strTarget)
{
    // The same target leaves a running or finished trace as it is.
    if (strTarget == m_strTarget)
        return;
    m_strTarget = strTarget;
    Refresh();
}

void CTraceRouteDlg::Refresh()
{
    StopTracer();
    StartTracer();
}

void CTraceRouteDlg::Stop()
{
    // With no trace running, the status keeps its text, e.g. "Trace complete."
    if (!IsTracing())
        return;
    StopTracer();
    m_pStatus->setText(kTraceStoppedText);
    m_pStop->setEnabled(false);
}

void CTraceRouteDlg::StartTracer()
{
    setWindowTitle(Q(tools::TraceWindowTitle(m_strTarget)));
    m_pModel->Reset({});
    m_pTracer = new tools::CTracer(platform::CIcmpLibrary::Instance(),
                                   GetSettings().ThreadPriority.load(), m_lookup);
    // Attached before the trace thread can send its first hop.
    m_relay.Attach(m_pTracer, this, [this](const CMessage& msg) { return OnProgress(msg); });
    // On a failed start the status keeps its earlier text, the timer stays off and the list stays
    // empty.
    if (m_pTracer->StartTrace(m_strTarget, &CToolRelay::Instance()) != 0)
    {
        StopTracer();
        m_pStop->setEnabled(false);
        return;
    }
    m_pStatus->setText(Q(Format(kTraceRunningText, m_strTarget.c_str())));
    m_pStop->setEnabled(true);
    m_timerPoll.start();
}

void CTraceRouteDlg::StopTracer()
{
    // The timer stops first, so Poll never asks a tracer that has already been handed over.
    m_timerPoll.stop();
    // Detached before StopTrace, so messages the old trace thread has queued or still sends are
    // dropped or answered with 0.
    m_relay.Reset();
    // Disposal frees it once its trace and name threads have ended; nobody waits here.
    tools::CTracer::StopTrace(m_pTracer);
    m_pTracer = nullptr;
}

int64_t CTraceRouteDlg::OnProgress(const CMessage& msg)
{
    if (msg.nWParam == kTraceUnresolved)
    {
        // Called from within the handler: the relay runs handlers without holding its lock, so the
        // Detach in StopTracer can take it.
        StopTracer();
        ShowMessageBox(this, tools::ResolveFailedText(m_strTarget), MB_OK | MB_ICONERROR);
        reject();
        return 0;
    }
    // Every other message rebuilds all rows from the tracer's current Rows(); the 0 returned is
    // the answer a waiting Send gets.
    FillRows();
    return 0;
}

void CTraceRouteDlg::FillRows()
{
    if (!m_pTracer)
        return;
    // Refilled in place, keyed by the hop number: the selection and the scroll position stay.
    std::vector<CListRow> arrRows;
    int64_t nHop = 0;
    for (const tools::CHopRow& hop : m_pTracer->Rows())
    {
        ++nHop; // the list holds the hops in order, from the first
        // The key is the hop's position counted from 1, so the third row has key 3 in every
        // refill.
        arrRows.push_back({static_cast<uint64_t>(nHop),
                           {Q(hop.strHop), Q(hop.strName), Q(hop.strAddress), Q(hop.strMin),
                            Q(hop.strAvg), Q(hop.strMax)},
                           -1,
                           nHop,
                           nHop});
    }
    m_pModel->SetRows(std::move(arrRows));
}

void CTraceRouteDlg::Poll()
{
    // The trace thread tells each hop but not its own end.
    if (!m_pTracer || m_pTracer->IsRunning())
        return;
    // Stopped once the trace thread has ended; the tracer is kept so its rows stay until the next
    // run.
    m_timerPoll.stop();
    m_pStop->setEnabled(false);
    m_pStatus->setText(kTraceDoneText);
}

void CTraceRouteDlg::done(int nResult)
{
    // StopTracer runs before the base done, which closes the window and, with WA_DeleteOnClose,
    // deletes it.
    StopTracer();
    SaveWindowPlacement(this, PlacementKey());
    QDialog::done(nResult);
}
} // namespace qv::gui
