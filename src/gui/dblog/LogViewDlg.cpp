/*
 * Builds and drives a log window. The constructor lays out the filter controls and the list, and
 * creates the CLogQueryLink whose handlers feed OnMessage and the model. A subclass adds its
 * choices and then calls Finish, which restores stored values and starts the one-second timer.
 * RunQuery and DeletePeriod hand work to the link's worker and set m_bBusy, which keeps the
 * controls off until OnMessage gets the end notice. SaveAs writes on a thread under a nested event
 * loop, and done defers closing until that write ends.
 */
#include "gui/dblog/LogViewDlg.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <ctime>
#include <vector>

#include "common/Messages.h"
#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "dblog/LogExport.h"
#include "dblog/OdbcDatabase.h"
#include "format/DateTimeFormat.h"
#include "gui/common/HistoryComboBox.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowPlacement.h"
#include "gui/dblog/LogQueryLink.h"
#include "gui/dblog/LogRowsModel.h"
#include "gui/dblog/LogSave.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"
#include "settings/Settings.h"

#include <sql.h>

namespace qv::gui
{
namespace
{
QString Q(const std::string& str)
{
    return QString::fromStdString(str);
}

// The host pattern that matches every address; Filter falls back to it when the host box is empty,
// and it heads the host list.
constexpr const char* kAllHosts = "*.*.*.*";
constexpr const char* kHistoryPrefix = "IP Address";

// Joins a date and a time picker and drops the seconds: a picker showing 14:37:52 gives 14:37:00,
// so filter times and the stored start fall on whole minutes.
QDateTime PickerTime(const QDateEdit* pDate, const QTimeEdit* pTime)
{
    return QDateTime(pDate->date(), QTime(pTime->time().hour(), pTime->time().minute()));
}

// The pattern of every host heads the list, stored or not.
void ListAllHostsFirst(CHistoryComboBox* pHost)
{
    // Nothing to do when the pattern is already listed, whether stored or inserted earlier.
    if (pHost->findText(kAllHosts) >= 0)
        return;
    // The typed text is kept and put back around the insert, so adding the list entry leaves what
    // the user typed as it was.
    const QString strEdit = pHost->currentText();
    pHost->insertItem(0, kAllHosts);
    pHost->setEditText(strEdit);
}

// Fills both pickers from seconds since 1970 in local time; PickerTime drops the seconds again
// when they are read.
void SetPicker(QDateEdit* pDate, QTimeEdit* pTime, int64_t nTime)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(nTime);
    pDate->setDate(time.date());
    pTime->setTime(time.time());
}
} // namespace

void CLogTableView::SetEmptyText(const QString& strText)
{
    m_strEmpty = strText;
    viewport()->update();
}

void CLogTableView::paintEvent(QPaintEvent* pEvent)
{
    QTableView::paintEvent(pEvent);
    // The text is drawn over the grid only while the model has no rows, wrapped inside an 8-pixel
    // margin; an empty text draws nothing.
    if (model() && model()->rowCount() == 0 && !m_strEmpty.isEmpty())
    {
        QPainter painter(viewport());
        painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8),
                         Qt::AlignCenter | Qt::TextWordWrap, m_strEmpty);
    }
}

// Builds every control and layout but reads no stored period or status: Finish does that once the
// subclass has added its own choices.
CLogViewDlg::CLogViewDlg(dblog::LogTable table, const char* pszGroup, const char* pszKey,
                         QWidget* pParent)
    : QDialog(pParent), m_table(table), m_strGroup(pszGroup),
      m_strKey(Format(kSettingsKeyFormat, kMakerName, kProductName, pszKey)),
      m_pSource(new QComboBox(this)), m_pHost(new CHistoryComboBox(this)),
      m_pPreset(new QComboBox(this)), m_pFromLabel(new QLabel("&From:", this)),
      m_pFromDate(new QDateEdit(this)), m_pFromTime(new QTimeEdit(this)),
      m_pToLabel(new QLabel("&To:", this)), m_pToDate(new QDateEdit(this)),
      m_pToTime(new QTimeEdit(this)), m_pChoices(new QGridLayout),
      m_pGroup(new QGroupBox(Q(m_strGroup), this)), m_pStack(new QStackedWidget(this)),
      m_pModel(new CLogRowsModel(table, this)), m_pTable(new CLogTableView(this)),
      m_pStatus(new QLabel(this)), m_pRefresh(new QPushButton("&Refresh", this)),
      m_pDelete(new QPushButton("&Delete...", this)), m_pSave(new QPushButton("&Save As...", this)),
      m_pTimer(new QTimer(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    resize(720, 480);

    m_pSource->setObjectName("LogSource");
    std::vector<std::string> arrNames, arrDescriptions;
    // Each item shows name and description, and its data keeps the bare name that Dsn reads; the
    // configured DSN for this table becomes current when it is present.
    dblog::ListDataSources(SQL_FETCH_FIRST, arrNames, arrDescriptions);
    const std::string strOwn = table == dblog::LogTable::Activity ? GetSettings().ActivityDsn.Get()
                                                                  : GetSettings().ReportDsn.Get();
    for (size_t i = 0; i < arrNames.size(); ++i)
    {
        m_pSource->addItem(Q(Format("%s - %s", arrNames[i].c_str(), arrDescriptions[i].c_str())),
                           Q(arrNames[i]));
        if (arrNames[i] == strOwn)
            m_pSource->setCurrentIndex(static_cast<int>(i));
    }
    m_pHost->setObjectName("LogHost");
    m_pHost->LoadHistory(kHistoryPrefix, m_strKey);
    // The history is loaded first, then the all-hosts pattern is put on top and chosen, so a new
    // window starts with every host.
    ListAllHostsFirst(m_pHost);
    m_pHost->setEditText(kAllHosts);
    m_pPreset->setObjectName("LogPreset");
    m_pPreset->addItems({"Last Hour", "Last Day", "Last Week", "Custom"});
    // A locale without an AM text gets a 24-hour clock, the others a 12-hour clock with AM/PM.
    const QString strTimeFormat = QLocale().amText().isEmpty() ? "HH:mm" : "hh:mm AP";
    for (QTimeEdit* pTime : {m_pFromTime, m_pToTime})
        pTime->setDisplayFormat(strTimeFormat);
    for (QDateEdit* pDate : {m_pFromDate, m_pToDate})
        pDate->setCalendarPopup(true);
    m_pFromLabel->setBuddy(m_pFromDate);
    m_pToLabel->setBuddy(m_pToDate);

    m_pTable->setObjectName("LogList");
    m_pTable->setModel(m_pModel);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setShowGrid(GetSettings().GridLines);
    m_pTable->setWordWrap(false);
    m_pTable->verticalHeader()->hide();
    // Fixed row heights: the view need not measure a million rows.
    m_pTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_pTable->horizontalHeader()->setSectionsMovable(true);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pStack->addWidget(m_pTable);
    m_pGroup->setObjectName("LogGroup");
    auto* pGroupLayout = new QVBoxLayout(m_pGroup);
    pGroupLayout->addWidget(m_pStack);

    auto* pGrid = new QGridLayout;
    auto* pSourceLabel = new QLabel("Data &source:", this);
    pSourceLabel->setBuddy(m_pSource);
    auto* pHostLabel = new QLabel("&Host / IP:", this);
    pHostLabel->setBuddy(m_pHost);
    auto* pPresetLabel = new QLabel("&Period:", this);
    pPresetLabel->setBuddy(m_pPreset);
    pGrid->addWidget(pSourceLabel, 0, 0);
    pGrid->addWidget(m_pSource, 0, 1, 1, 7);
    pGrid->addWidget(pHostLabel, 1, 0);
    pGrid->addWidget(m_pHost, 1, 1, 1, 2);
    pGrid->addLayout(m_pChoices, 1, 3, 1, 5);
    pGrid->addWidget(pPresetLabel, 2, 0);
    pGrid->addWidget(m_pPreset, 2, 1);
    pGrid->addWidget(m_pFromLabel, 2, 2, Qt::AlignRight);
    pGrid->addWidget(m_pFromDate, 2, 3);
    pGrid->addWidget(m_pFromTime, 2, 4);
    pGrid->addWidget(m_pToLabel, 2, 5, Qt::AlignRight);
    pGrid->addWidget(m_pToDate, 2, 6);
    pGrid->addWidget(m_pToTime, 2, 7);
    pGrid->setColumnStretch(1, 1);
    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pRefresh, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pDelete, QDialogButtonBox::ActionRole);
    pButtons->addButton(m_pSave, QDialogButtonBox::ActionRole);
    pButtons->addButton(QDialogButtonBox::Close);
    auto* pBottom = new QHBoxLayout;
    m_pStatus->setObjectName("LogStatus");
    pBottom->addWidget(m_pStatus, 1);
    pBottom->addWidget(pButtons);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pGrid);
    pLayout->addWidget(m_pGroup, 1);
    pLayout->addLayout(pBottom);

    connect(m_pRefresh, &QPushButton::clicked, this, &CLogViewDlg::RunQuery);
    connect(m_pDelete, &QPushButton::clicked, this, &CLogViewDlg::DeletePeriod);
    connect(m_pSave, &QPushButton::clicked, this,
            [this]
            {
                const QString strPath = AskListFileName(this);
                if (!strPath.isEmpty())
                    SaveAs(strPath.toStdString());
            });
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A changed preset recomputes the period from the current clock; Finish blocks this signal
    // while it selects the stored preset.
    connect(m_pPreset, &QComboBox::currentIndexChanged, this,
            [this](int nPreset) { ApplyPreset(nPreset, std::time(nullptr)); });
    connect(m_pTimer, &QTimer::timeout, this, [this] { OnClockTick(std::time(nullptr)); });

    // Created last. Its handlers run on this window's thread: messages go to OnMessage, and each
    // block of rows is moved into the model behind those already shown.
    m_pLink = CLogQueryLink::Create(
        this, [this](const CMessage& msg) { OnMessage(msg); },
        [this](dblog::CLogRows&& rows) { m_pModel->Append(std::move(rows)); });
}

std::vector<int> CLogViewDlg::DefaultColumnWidths() const
{
    const QFontMetrics metrics = m_pTable->fontMetrics();
    const std::vector<const char*>& arrTitles = dblog::LogColumnTitles(m_table);
    std::vector<int> arrWidths;
    // Each title gets its width plus 24 pixels, but never less than 85: a 40-pixel title gives 85,
    // and a 70-pixel title gives 94.
    for (const char* pszTitle : arrTitles)
        arrWidths.push_back(std::max(85, metrics.horizontalAdvance(pszTitle) + 24));
    // The time with room for the level icon.
    arrWidths[0] = metrics.horizontalAdvance(Q(FormatLocalTime(std::time(nullptr), "%c"))) + 44;
    // The second and third columns get at least enough room for a sample host name and the widest
    // dotted address.
    arrWidths[1] = std::max(arrWidths[1], metrics.horizontalAdvance("web-server-01") + 24);
    arrWidths[2] = std::max(arrWidths[2], metrics.horizontalAdvance("255.255.255.255") + 24);
    return arrWidths;
}

void CLogViewDlg::Finish()
{
    // Stored values are read only here, after the subclass has added its controls; a missing key
    // leaves the last-hour preset and no stored start.
    RestoreWindowPlacement(this, m_strKey, false, true);
    reg::RegistryKey key;
    int32_t nPreset = dblog::kPresetLastHour;
    int32_t nFrom = 0;
    if (key.Open(reg::RootKey::CurrentUser, "%s", m_strKey.c_str()) == reg::ERROR_SUCCESS)
    {
        key.ReadDword("Preset", nPreset, dblog::kPresetLastHour);
        key.ReadDword("DateTimeFrom", nFrom, 0);
    }
    if (nPreset < dblog::kPresetLastHour || nPreset > dblog::kPresetCustom)
        nPreset = dblog::kPresetLastHour;
    const int64_t nNow = std::time(nullptr);
    int64_t nDefaultFrom = 0, nTo = 0;
    // The last-hour period supplies the start when none is stored, and the end in every case.
    dblog::ApplyPreset(dblog::kPresetLastHour, nNow, nDefaultFrom, nTo);
    // A custom period starts where it was left and ends now; the stored time is unsigned.
    SetPicker(m_pFromDate, m_pFromTime, nFrom != 0 ? static_cast<uint32_t>(nFrom) : nDefaultFrom);
    SetPicker(m_pToDate, m_pToTime, nTo);
    {
        // Signals are blocked while the stored preset is selected, and ApplyPreset is called
        // directly afterwards. With preset 0 the index would not change and no signal would come,
        // yet the pickers still need setting.
        const QSignalBlocker blocker(m_pPreset);
        m_pPreset->setCurrentIndex(nPreset);
    }
    ApplyPreset(nPreset, nNow);
    const bool bEnabled = (m_table == dblog::LogTable::Activity ? GetSettings().ActivityType
                                                                : GetSettings().ReportType) != 0;
    m_pStatus->setText(bEnabled ? "Logging ENABLED"
                                : "Logging DISABLED\nYou can enable logging in the settings.");
    // The first automatic refresh comes with the next minute.
    m_nLastMinute = nNow / 60;
    m_pTimer->start(1000);
}

CLogViewDlg::~CLogViewDlg()
{
    ReleaseWorker();
}

bool CLogViewDlg::Start()
{
    // Without a data source the window cannot query, so the message is shown and the window is
    // closed; WA_DeleteOnClose then deletes it.
    if (m_pSource->count() == 0)
    {
        ShowMessageBox(this, dblog::kMsgNoDataSources, MB_OK | MB_ICONERROR);
        close();
        return false;
    }
    const bool bEnabled = (m_table == dblog::LogTable::Activity ? GetSettings().ActivityType
                                                                : GetSettings().ReportType) != 0;
    if (!GetSettings().NoDisabledWarning && !bEnabled)
    {
        const char* pszText = m_table == dblog::LogTable::Activity ? dblog::kMsgActivityDisabled
                                                                   : dblog::kMsgReportDisabled;
        // Shown over the window, once it is on screen.
        QTimer::singleShot(0, this,
                           [this, pszText]
                           { ShowMessageBox(this, pszText, MB_OK | MB_ICONINFORMATION); });
    }
    if (GetSettings().RefreshDisplayed)
        RunQuery();
    return true;
}

void CLogViewDlg::SetHostPattern(const QString& strPattern)
{
    m_pHost->setEditText(strPattern);
}

void CLogViewDlg::SetPreset(int nPreset)
{
    // Selecting the index fires the preset signal only when the index changes; the direct call
    // sets the period in either case.
    m_pPreset->setCurrentIndex(nPreset);
    ApplyPreset(nPreset, std::time(nullptr));
}

void CLogViewDlg::ApplyPreset(int nPreset, int64_t nNow)
{
    int64_t nFrom = 0, nTo = 0;
    // Only presets that yield a period move the pickers; when dblog::ApplyPreset returns false,
    // the pickers keep the user's times.
    if (dblog::ApplyPreset(nPreset, nNow, nFrom, nTo))
    {
        SetPicker(m_pFromDate, m_pFromTime, nFrom);
        SetPicker(m_pToDate, m_pToTime, nTo);
    }
    const bool bCustom = nPreset == dblog::kPresetCustom;
    // The pickers are editable only for the custom preset, and never while a query or delete runs.
    for (QWidget* p : std::initializer_list<QWidget*>{m_pFromLabel, m_pFromDate, m_pFromTime,
                                                      m_pToLabel, m_pToDate, m_pToTime})
        p->setEnabled(bCustom && !m_bBusy);
}

std::string CLogViewDlg::Dsn() const
{
    return m_pSource->currentData().toString().toStdString();
}

dblog::CLogFilter CLogViewDlg::Filter() const
{
    dblog::CLogFilter filter;
    filter.table = m_table;
    filter.strPattern = m_pHost->currentText().trimmed().toStdString();
    if (filter.strPattern.empty())
        filter.strPattern = kAllHosts;
    if (m_pLevel)
        filter.nLevel = m_pLevel->currentIndex();
    filter.nFrom = PickerTime(m_pFromDate, m_pFromTime).toSecsSinceEpoch();
    filter.nTo = PickerTime(m_pToDate, m_pToTime).toSecsSinceEpoch();
    if (GetSettings().LimitEntries)
        filter.nLimit = static_cast<size_t>(std::max<int32_t>(GetSettings().LimitValue, 0));
    return filter;
}

bool CLogViewDlg::RunQuery()
{
    if (!m_pLink || m_bBusy || Dsn().empty())
        return false;
    // A preset slides with the clock: "Last Hour" is the hour before this query.
    ApplyPreset(m_pPreset->currentIndex(), std::time(nullptr));
    const dblog::CLogFilter filter = Filter();
    // When the worker refuses to start, nothing in the window changes and the old rows stay shown.
    if (m_pLink->Worker().StartQuery(Dsn(), filter, GetSettings().ThreadPriority) != 0)
        return false;
    m_bBusy = true;
    m_bDeleting = false;
    SetControls(false);
    // The old rows go before new blocks arrive, and the empty text tells the user that rows are on
    // their way.
    m_pModel->Clear();
    m_pTable->SetEmptyText(dblog::kMsgRetrieving);
    SetGroupCaption(m_strGroup);
    OnQueryStarted();
    return true;
}

bool CLogViewDlg::DeletePeriod()
{
    if (!m_pLink || m_bBusy || Dsn().empty())
        return false;
    const dblog::CLogFilter filter = Filter();
    const std::string strFrom = FormatLocalTime(filter.nFrom, "%x %X");
    const std::string strTo = FormatLocalTime(filter.nTo, "%x %X");
    const char* pszAsk =
        m_table == dblog::LogTable::Activity ? dblog::kMsgDeleteActivity : dblog::kMsgDeleteReport;
    if (ShowMessageBox(this, Format(pszAsk, strFrom.c_str(), strTo.c_str(), Dsn().c_str()),
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // Only the table and the period are passed, so the host pattern and the level play no part in
    // the delete.
    if (m_pLink->Worker().StartDelete(Dsn(), m_table, filter.nFrom, filter.nTo,
                                      GetSettings().ThreadPriority) != 0)
        return false;
    m_bBusy = true;
    // m_bDeleting keeps a failed delete from calling the OnQueryEmpty hook; the list is left as it
    // was.
    m_bDeleting = true;
    SetControls(false);
    SetGroupCaption(dblog::kMsgDeleting);
    return true;
}

void CLogViewDlg::OnMessage(const CMessage& msg)
{
    // Only end notices of the log query matter. The started notice changes nothing, and every
    // other end notice makes the window idle before its case runs.
    if (msg.nId != WM_LOG_QUERY || msg.nWParam == kLogQueryStarted)
        return;
    m_bBusy = false;
    SetControls(true);
    switch (msg.nWParam)
    {
    case kLogQueryFailed:
        // A failed query runs the empty hook but a failed delete does not; either way the caption
        // goes back to the group's name and the error text is shown.
        if (!m_bDeleting)
            OnQueryEmpty();
        SetGroupCaption(m_strGroup);
        ShowMessageBox(this, msg.strText, MB_OK | MB_ICONERROR);
        break;
    case kLogQueryNoRows:
        m_pTable->SetEmptyText(dblog::kMsgNoEntries);
        OnQueryEmpty();
        break;
    case kLogQueryDone:
        m_pTable->SetEmptyText({});
        SetGroupCaption(Format("%s (%d entries)", m_strGroup.c_str(), m_pModel->rowCount()));
        // Only a query that succeeded stores the host pattern in the history; the all-hosts
        // pattern is then put back on top if the list lacks it.
        m_pHost->SaveHistory(kHistoryPrefix, m_strKey);
        ListAllHostsFirst(m_pHost);
        m_pRefresh->setFocus();
        OnQueryDone();
        break;
    case kLogQueryDeleted:
        SetGroupCaption(dblog::kMsgDeleted);
        break;
    default: // cancelled: only a closing window cancels, and it no longer listens
        break;
    }
}

void CLogViewDlg::SetControls(bool bIdle)
{
    for (QWidget* p : std::initializer_list<QWidget*>{m_pSource, m_pHost, m_pPreset, m_pRefresh,
                                                      m_pDelete, m_pSave, m_pLevel})
        if (p)
            p->setEnabled(bIdle);
    for (int i = 0; i < m_pChoices->count(); ++i)
        if (QWidget* p = m_pChoices->itemAt(i)->widget())
            p->setEnabled(bIdle);
    // The pickers come back only for the custom preset, as in ApplyPreset.
    const bool bCustom = m_pPreset->currentIndex() == dblog::kPresetCustom;
    for (QWidget* p : std::initializer_list<QWidget*>{m_pFromLabel, m_pFromDate, m_pFromTime,
                                                      m_pToLabel, m_pToDate, m_pToTime})
        p->setEnabled(bIdle && bCustom);
}

void CLogViewDlg::SetGroupCaption(const std::string& strCaption)
{
    m_pGroup->setTitle(Q(strCaption));
}

bool CLogViewDlg::SaveAs(const std::string& strPath)
{
    // No save while a query, delete or another save runs.
    if (m_bBusy)
        return false;
    return SaveListTo(
        this, strPath,
        [this](const std::string& strTarget, std::string& strError)
        {
            // A million rows take seconds to write: a thread writes them while the window goes
            // on drawing. The rows stay as they are meanwhile: the controls are off, a query is
            // refused while busy, and a close waits for the end of the write.
            m_bBusy = true;
            // m_bSaving makes done defer a close until this write has ended.
            m_bSaving = true;
            SetControls(false);
            int nResult = 0;
            std::string strThreadError;
            // The nested event loop keeps the window painting and handling input while the writer
            // thread runs; the busy state keeps the controls off meanwhile.
            QEventLoop loop;
            std::thread writer(
                [&]
                {
                    nResult = dblog::ExportLogRows(strTarget, m_pModel->Rows(), strThreadError);
                    // The quit is queued, so it reaches the loop on the window's thread even if
                    // exec has not started yet.
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                });
            loop.exec();
            // Ended, or ending: the loop only returns early when the application quits.
            writer.join();
            m_bSaving = false;
            m_bBusy = false;
            SetControls(true);
            strError = strThreadError;
            // A close asked for during the write is carried out now, queued so that it runs after
            // this callback and SaveListTo have returned.
            if (m_nCloseAfterSave)
                QMetaObject::invokeMethod(
                    this, [this, nCode = *m_nCloseAfterSave] { done(nCode); },
                    Qt::QueuedConnection);
            return nResult;
        });
}

void CLogViewDlg::OnClockTick(int64_t nNow)
{
    // No automatic refresh while RefreshMinute is off or the window is busy; m_nLastMinute stays
    // unchanged, so the next idle tick in a new minute still refreshes.
    if (!GetSettings().RefreshMinute || m_bBusy)
        return;
    // Minute numbers since 1970: 3600030 and 3600059 both give 60000, while 3600060 gives 60001
    // and triggers a query.
    const int64_t nMinute = nNow / 60;
    if (nMinute == m_nLastMinute)
        return;
    // A drop-down the user has open is not pulled away from under the mouse.
    for (QComboBox* p : findChildren<QComboBox*>())
        if (p->view()->isVisible())
            return;
    // The minute is marked only when the query is tried, so a tick skipped for an open drop-down
    // is tried again one second later.
    m_nLastMinute = nMinute;
    RunQuery();
}

void CLogViewDlg::ReleaseWorker()
{
    if (!m_pLink)
        return;
    // The thread ends on its own: cancelled, and its messages no longer reach this window.
    m_pLink->Detach();
    // Cancelling after the detach means the cancelled notice is dropped rather than handled by a
    // closing window.
    m_pLink->Worker().Cancel();
    // The reaper takes the link and waits for the worker's thread on a thread of its own, so this
    // window never blocks on the worker.
    CLogQueryReaper::Instance().Adopt(std::move(m_pLink));
    m_pLink.reset();
    m_bBusy = false;
}

void CLogViewDlg::SaveSettings()
{
    // done can run more than once; the flag lets only the first run write the values.
    if (m_bSaved)
        return;
    m_bSaved = true;
    m_pHost->SaveHistory(kHistoryPrefix, m_strKey);
    reg::RegistryKey key;
    if (key.Create(reg::RootKey::CurrentUser, "%s", m_strKey.c_str()) == reg::ERROR_SUCCESS)
    {
        // Finish reads the preset index and start time back; the start is cut to 32 bits and read
        // back as unsigned.
        key.WriteDword("Preset", m_pPreset->currentIndex());
        // DWORD seconds since 1970, as stored since the first version.
        key.WriteDword("DateTimeFrom",
                       static_cast<int32_t>(static_cast<uint32_t>(
                           PickerTime(m_pFromDate, m_pFromTime).toSecsSinceEpoch())));
    }
    SaveExtraSettings();
    SaveWindowPlacement(this, m_strKey);
}

void CLogViewDlg::done(int nResult)
{
    // During a write the close is only remembered; SaveAs calls done again with this code once the
    // writer thread is joined.
    if (m_bSaving)
    {
        m_nCloseAfterSave = nResult;
        return;
    }
    // The worker is released and the timer stopped before the settings are saved and Qt's done
    // hides the window.
    ReleaseWorker();
    m_pTimer->stop();
    SaveSettings();
    QDialog::done(nResult);
}
} // namespace qv::gui
