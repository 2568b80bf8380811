#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace qv
{
// The settings dialog's pages, in the order they are added, shown in the tree and checked on OK.
enum SettingsPage
{
    SP_GENERAL,
    SP_HOSTS,
    SP_ADVANCED,
    SP_LOGGING,
    SP_ACTIVITY,
    SP_REPORT,
    SP_NOTIFICATION,
    SP_AUDIO,
    SP_VISUAL,
    SP_EMAIL,
    SP_COUNT
};

struct CSettingsPageInfo
{
    SettingsPage nPage;
    int nParent; // -1 for a top-level page
    const char* pszTitle;
    const char* pszDescription;
};
const std::array<CSettingsPageInfo, SP_COUNT>& SettingsPageTable();

// Messages of the dialog (resource ids and texts).
constexpr int IDS_SMTP_CHECK_OK = 109;            // "Successfully connected to ..."
constexpr int IDS_SMTP_CONNECT_FAILED = 57365;    // "Failed to connect to ..."
constexpr int IDS_SMTP_DISCONNECT_FAILED = 57367; // "Failed to disconnect from ..."
constexpr int IDS_DEBUG_LEVEL_QUESTION = 57396;   // Yes/No
constexpr int IDS_NOTIFICATION_WINDOW_EQUAL = 57401;
constexpr int IDS_WAV_FILE_MISSING = 57402;
extern const char* const kDebugLevelQuestion;
extern const char* const kOdbcPanelFailed;
std::string SmtpCheckMessage(int nId, const std::string& strServer, int nPort);

// What one page's OK step says.
struct CPageVerdict
{
    enum Kind
    {
        Accept,
        Refuse, // show strMessage (an error), stay on the page
        Ask,    // ask strMessage (Yes/No); Yes sets the answer in the context and OK runs again
        Verify  // verify strDsn on a worker; success records it in the context, OK runs again
    };
    Kind nKind = Accept;
    int nMessageId = 0; // 0 for the standard integer messages and texts of our own
    std::string strMessage;
    std::string strField;      // the record field the message is about, for the focus
    std::string strDsn;        // Verify: the data source
    bool bReportTable = false; // Verify: the report table rather than the activity table

    static CPageVerdict Refused(std::string strText, std::string strFieldName, int nId = 0);
};

// What the user answered and what was verified during this press of OK.
struct COkContext
{
    bool bDebugConfirmed = false;
    std::string strVerifiedActivityDsn; // verified with its table, empty for none
    std::string strVerifiedReportDsn;
};

// The platform's standard messages for integer edits.
std::string IntegerMessage();
std::string IntegerRangeMessage(int32_t nMin, int32_t nMax);
// Parses an integer edit's text (blanks around it allowed); false when it is not a 32-bit integer.
bool ParseIntegerText(const std::string& strText, int32_t& nValue);

// One integer field's allowed range and the page that edits it.
struct CIntegerRange
{
    SettingsPage nPage;
    std::atomic<int32_t> Settings::*pField;
    const char* pszName;
    int32_t nMin;
    int32_t nMax;
};
const std::vector<CIntegerRange>& IntegerRanges();

// The OK step of one page over the working copy. Pages never write the live record.
CPageVerdict CheckPage(SettingsPage nPage, const Settings& draft, const COkContext& context);
// Runs the OK steps in page order; nPage is the first page that did not accept, SP_COUNT when
// all did.
struct COkResult
{
    SettingsPage nPage = SP_COUNT;
    CPageVerdict verdict;
};
COkResult RunOkSteps(const Settings& draft, const COkContext& context);

// The dialog's record: pages edit Draft(); only an OK that every page accepts replaces the live
// record (each string whole), so a refused OK or Cancel leaves what workers read untouched.
class CSettingsEditor
{
public:
    explicit CSettingsEditor(Settings& live) : m_live(live), m_draft(live), m_before(live) {}
    Settings& Draft() { return m_draft; }
    const Settings& Draft() const { return m_draft; }
    // Runs the OK steps on the draft; when all accept, the draft becomes the live record and
    // Before() keeps the record as it was, for ApplySettings.
    COkResult Ok(const COkContext& context);
    const Settings& Before() const { return m_before; }
    bool Committed() const { return m_bCommitted; }

private:
    Settings& m_live;
    Settings m_draft;
    Settings m_before;
    bool m_bCommitted = false;
};

// "Default thread priority": drop-down index 0 Low, 1 Normal, 2 High for the stored -1, 0, 1;
// any other stored value shows no selection (-1), and no selection keeps the stored value.
int ThreadPriorityIndex(int32_t nStored);
int32_t ThreadPriorityFromIndex(int nIndex, int32_t nStored);

// The data-source drop-down of the Activity and Report pages.
struct CDataSourceChoice
{
    std::vector<std::string> arrItems; // "%s - %s"
    std::vector<std::string> arrNames; // the data source of each item
    int nSelected = -1;
    bool bStoredMissing = false; // the stored source is not listed; its item says so
    bool bDisable = false;       // nothing to choose: the page switches to "Disable"
};
CDataSourceChoice ChooseDataSource(const std::vector<std::string>& arrNames,
                                   const std::vector<std::string>& arrDescriptions,
                                   const std::string& strStored);

// What the running program must do after an accepted OK, in the order it must be done.
class ISettingsApplier
{
public:
    virtual ~ISettingsApplier() = default;
    virtual void SaveSettings() = 0;
    virtual void PublishProcessCopies(bool bWindowAlpha) = 0; // tooltip delay, alpha, fading
    virtual void SetGridLines(bool bOn) = 0;
    virtual void SetReconnectDelay(uint32_t nSeconds) = 0; // every host monitor
    virtual void SetNetworkScan(bool bOn) = 0;
    virtual void RebuildHostColumns() = 0;
    virtual void SetHostLogLevel(int32_t nLevel) = 0; // every host's event log
    virtual void RefreshContextMenu() = 0;
};
// The apply step as a function of the record before and after OK.
void ApplySettings(const Settings& before, const Settings& after, ISettingsApplier& applier);
} // namespace qv
