/*
 * Holds the settings dialog's page table, its OK checks, the commit of the edited record, and
 * helpers for drop-downs, integer edits and the apply step. RunOkSteps walks the pages in table
 * order through CheckPage, which checks the page's integer ranges first and then its own rules,
 * and stops at the first verdict that does not accept. CSettingsEditor::Ok copies the draft over
 * the live record only when every page accepts, and keeps the old record so ApplySettings can
 * compare before and after through ISettingsApplier.
 */
#include "settings/SettingsPages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/StringFormat.h"
#include "notify/Notification.h"

namespace qv
{
// Text of the Ask verdict that CheckPage returns for Activity level 3 until the user confirms it.
const char* const kDebugLevelQuestion =
    "You have chosen debug level as your default logging level.\nThis means that a lot of data "
    "will be written to your activity log.\nThis level should only be used when trying to solve "
    "a specific problem.\n\nAre you sure you want to continue?";
const char* const kOdbcPanelFailed = "Failed to open the ODBC control panel.";

const std::array<CSettingsPageInfo, SP_COUNT>& SettingsPageTable()
{
    // The array order sets both the tree order and the OK check order, and nParent refers to
    // another entry by its enum value. The function-local static is built once, on the first call.
    static const std::array<CSettingsPageInfo, SP_COUNT> kPages = {{
        {SP_GENERAL, -1, "General",
         "General settings for the application and how the environment should behave"},
        {SP_HOSTS, SP_GENERAL, "Hosts",
         "Settings for the display and behaviour of the hosts in the host list"},
        {SP_ADVANCED, SP_GENERAL, "Advanced",
         "Advanced settings for the application and how the environment should behave"},
        {SP_LOGGING, -1, "Logging", "General settings for how the logging should be performed"},
        {SP_ACTIVITY, SP_LOGGING, "Activity",
         "Settings for logging host activities to an ODBC data source"},
        {SP_REPORT, SP_LOGGING, "Report",
         "Settings for automatic report generation to an ODBC data source"},
        {SP_NOTIFICATION, -1, "Notification",
         "General settings for how the notifications behave when a triggered event occur"},
        {SP_AUDIO, SP_NOTIFICATION, "Audio",
         "Settings for how the audio notifications behave when a triggered event occur"},
        {SP_VISUAL, SP_NOTIFICATION, "Visual",
         "Settings for how the visual notifications behave when a triggered event occur"},
        {SP_EMAIL, SP_NOTIFICATION, "Email",
         "Settings for how the email notifications behave when a triggered event occur"},
    }};
    return kPages;
}

std::string SmtpCheckMessage(int nId, const std::string& strServer, int nPort)
{
    // Only the OK and disconnect ids have their own text; any other id, including 0, gets the
    // connect-failure text. For example, server "mail" and port 25 with id 109 give "Successfully
    // connected to SMTP server (mail:25).".
    const char* pszFormat =
        nId == IDS_SMTP_CHECK_OK            ? "Successfully connected to SMTP server (%s:%d)."
        : nId == IDS_SMTP_DISCONNECT_FAILED ? "Failed to disconnect from SMTP server (%s:%d)."
                                            : "Failed to connect to SMTP server (%s:%d).";
    return Format(pszFormat, strServer.c_str(), nPort);
}

CPageVerdict CPageVerdict::Refused(std::string strText, std::string strFieldName, int nId)
{
    CPageVerdict verdict;
    verdict.nKind = Refuse;
    verdict.nMessageId = nId;
    verdict.strMessage = std::move(strText);
    verdict.strField = std::move(strFieldName);
    return verdict;
}

std::string IntegerMessage()
{
    return "Please enter an integer.";
}

std::string IntegerRangeMessage(int32_t nMin, int32_t nMax)
{
    return Format("Please enter an integer between %d and %d.", nMin, nMax);
}

// Spaces and tabs around the number are trimmed here because strtoll skips only leading white
// space, and a trailing blank would otherwise fail the end check. Empty or all-blank text returns
// false, and nValue is left untouched on every failure.
bool ParseIntegerText(const std::string& strText, int32_t& nValue)
{
    size_t nStart = strText.find_first_not_of(" \t");
    size_t nEnd = strText.find_last_not_of(" \t");
    if (nStart == std::string::npos)
        return false;
    std::string strNumber = strText.substr(nStart, nEnd - nStart + 1);
    // strtoll reports overflow only through ERANGE in errno, so errno is cleared first.
    errno = 0;
    char* pEnd = nullptr;
    long long nParsed = std::strtoll(strNumber.c_str(), &pEnd, 10);
    // Rejects text with no digits, anything after the number, and values outside 32 bits. For
    // example, " 42 " gives 42, "4 2" stops at the space, and "3000000000" is above INT32_MAX.
    if (errno != 0 || pEnd == strNumber.c_str() || *pEnd != '\0' || nParsed < INT32_MIN ||
        nParsed > INT32_MAX)
        return false;
    nValue = static_cast<int32_t>(nParsed);
    return true;
}

const std::vector<CIntegerRange>& IntegerRanges()
{
    // The Part's ranges are those of QueryInterval and StopNotificationsValue; the others keep
    // values the program can use (a port, a delay that fits a timer).
    static const std::vector<CIntegerRange> kRanges = {
        {SP_GENERAL, &Settings::TooltipDelay, "TooltipDelay", 0, 60000},
        {SP_ADVANCED, &Settings::QueryInterval, "QueryInterval", 1, 3600},
        {SP_LOGGING, &Settings::LimitValue, "LimitValue", 1, 10000000},
        {SP_ACTIVITY, &Settings::ActivityDisconnect, "ActivityDisconnect", 0, 86400},
        {SP_REPORT, &Settings::ReportInterval, "ReportInterval", 1, 86400},
        {SP_REPORT, &Settings::ReportDisconnect, "ReportDisconnect", 0, 86400},
        {SP_NOTIFICATION, &Settings::StopNotificationsValue, "StopNotificationsValue", 1, 999},
        {SP_NOTIFICATION, &Settings::SMTPPort, "SMTPPort", 1, 65535},
        {SP_AUDIO, &Settings::PCSpeakerDuration, "PCSpeakerDuration", 1, 3600},
    };
    // A page may own several entries; CheckRanges reports the first one out of range, in this
    // order.
    return kRanges;
}

namespace
{
bool HasLineBreak(const std::string& str)
{
    return str.find_first_of("\r\n") != std::string::npos;
}

bool IsBlank(const std::string& str)
{
    // Also true for an empty string.
    return str.find_first_not_of(" \t") == std::string::npos;
}

CPageVerdict CheckRanges(SettingsPage nPage, const Settings& draft)
{
    // Only entries of the given page count. For example, QueryInterval 0 on the Advanced page is
    // refused with "Please enter an integer between 1 and 3600." and the field "QueryInterval".
    for (const CIntegerRange& range : IntegerRanges())
    {
        if (range.nPage != nPage)
            continue;
        // The fields are atomics, so the value is read with load().
        int32_t nValue = (draft.*range.pField).load();
        if (nValue < range.nMin || nValue > range.nMax)
            return CPageVerdict::Refused(IntegerRangeMessage(range.nMin, range.nMax),
                                         range.pszName);
    }
    return {};
}

CPageVerdict CheckDataSource(const std::string& strDsn, bool bOdbc, const std::string& strVerified,
                             bool bReport)
{
    // When the table is not written through ODBC, the data source is not looked at at all.
    if (!bOdbc)
        return {};
    if (strDsn.empty())
        return CPageVerdict::Refused("Choose a data source for the log, or choose \"Disable\".",
                                     bReport ? "ReportDsn" : "ActivityDsn");
    // Once a data source has been verified during this press of OK, it is accepted without another
    // check.
    if (strDsn == strVerified)
        return {};
    // A Verify verdict hands the check to the caller, which verifies the data source and then runs
    // OK again with it recorded in the context.
    CPageVerdict verdict;
    verdict.nKind = CPageVerdict::Verify;
    verdict.strDsn = strDsn;
    verdict.bReportTable = bReport;
    verdict.strField = bReport ? "ReportDsn" : "ActivityDsn";
    return verdict;
}
} // namespace

CPageVerdict CheckPage(SettingsPage nPage, const Settings& draft, const COkContext& context)
{
    // The ranges are checked first, so the page rules below only see values inside their ranges.
    CPageVerdict verdict = CheckRanges(nPage, draft);
    if (verdict.nKind != CPageVerdict::Accept)
        return verdict;
    switch (nPage)
    {
    case SP_ACTIVITY:
        // ActivityLevel is not in IntegerRanges, so its 0 to 3 range is checked here.
        if (draft.ActivityLevel < 0 || draft.ActivityLevel > 3)
            return CPageVerdict::Refused(IntegerRangeMessage(0, 3), "ActivityLevel");
        // After a Yes, the context has bDebugConfirmed set, and the rerun falls through to the
        // data-source check.
        if (draft.ActivityLevel == 3 && !context.bDebugConfirmed)
        {
            verdict.nKind = CPageVerdict::Ask;
            verdict.nMessageId = IDS_DEBUG_LEVEL_QUESTION;
            verdict.strMessage = kDebugLevelQuestion;
            verdict.strField = "ActivityLevel";
            return verdict;
        }
        // Only ActivityType 1 is passed as bOdbc, so other types skip the data-source checks.
        return CheckDataSource(draft.ActivityDsn.Get(), draft.ActivityType == 1,
                               context.strVerifiedActivityDsn, false);
    case SP_REPORT:
        return CheckDataSource(draft.ReportDsn.Get(), draft.ReportType == 1,
                               context.strVerifiedReportDsn, true);
    case SP_NOTIFICATION:
        // Only the local hour and minute of the two times count, as when the window is applied.
        if (draft.DisableNotifications && LocalMinuteOfDay(draft.DisableNotificationsFrom) ==
                                              LocalMinuteOfDay(draft.DisableNotificationsTo))
            return CPageVerdict::Refused("The interval time for disabling notifications is "
                                         "invalid. The from and to times cannot be equal.",
                                         "DisableNotificationsFrom", IDS_NOTIFICATION_WINDOW_EQUAL);
        if (draft.SMTPSecurity < 0 || draft.SMTPSecurity > 3)
            return CPageVerdict::Refused(IntegerRangeMessage(0, 3), "SMTPSecurity");
        // The server name and login go into the SMTP session; a line break would end a command.
        if (HasLineBreak(draft.SMTPServer.Get()) || IsBlank(draft.SMTPServer.Get()))
            return CPageVerdict::Refused("Enter the name or address of the SMTP server, on one "
                                         "line.",
                                         "SMTPServer");
        // The login is checked only when it will be sent, matching CheckSmtpServer, which passes
        // an empty login otherwise.
        if (draft.SMTPLoginRequired && HasLineBreak(draft.SMTPLogin.Get()))
            return CPageVerdict::Refused("The SMTP login cannot contain a line break.",
                                         "SMTPLogin");
        return {};
    case SP_AUDIO:
        // Only AudioType 0 needs a WAV file; the other types pass with an empty path.
        if (draft.AudioType == 0 && IsBlank(draft.WavFile.Get()))
            return CPageVerdict::Refused("You must supply a WAV file for audio notification.",
                                         "WavFile", IDS_WAV_FILE_MISSING);
        return {};
    case SP_EMAIL:
        // A line break in the subject would add header lines; every e-mail would then fail.
        if (HasLineBreak(draft.EmailSubject.Get()))
            return CPageVerdict::Refused("The email subject cannot contain a line break.",
                                         "EmailSubject");
        return {};
    // Pages with no rules of their own need only their ranges, which were checked above.
    default:
        return {};
    }
}

COkResult RunOkSteps(const Settings& draft, const COkContext& context)
{
    for (const CSettingsPageInfo& page : SettingsPageTable())
    {
        CPageVerdict verdict = CheckPage(page.nPage, draft, context);
        if (verdict.nKind != CPageVerdict::Accept)
            return {page.nPage, verdict};
    }
    // The default COkResult has nPage SP_COUNT, which tells the caller that every page accepted.
    return {};
}

COkResult CSettingsEditor::Ok(const COkContext& context)
{
    // A refused OK returns before any assignment, so the live record and Before() stay as they
    // were.
    COkResult result = RunOkSteps(m_draft, context);
    if (result.nPage != SP_COUNT)
        return result;
    // This is taken before the live record is overwritten, so ApplySettings can compare the old
    // and new values.
    m_before = m_live;
    // The host selection is the main window's, not the dialog's.
    m_draft.SelectedHostIndex.store(m_live.SelectedHostIndex.load());
    m_live = m_draft;
    m_bCommitted = true;
    return result;
}

int ThreadPriorityIndex(int32_t nStored)
{
    // Maps stored -1, 0, 1 to indexes 0, 1, 2; for example, stored 0 gives 1, and stored 5 gives
    // -1.
    return nStored >= -1 && nStored <= 1 ? nStored + 1 : -1;
}

int32_t ThreadPriorityFromIndex(int nIndex, int32_t nStored)
{
    // Index -1 (no selection) keeps the stored value, and index 2 gives 1.
    return nIndex >= 0 && nIndex <= 2 ? nIndex - 1 : nStored;
}

CDataSourceChoice ChooseDataSource(const std::vector<std::string>& arrNames,
                                   const std::vector<std::string>& arrDescriptions,
                                   const std::string& strStored)
{
    CDataSourceChoice choice;
    for (size_t i = 0; i < arrNames.size(); ++i)
    {
        // The descriptions may be shorter than the names; a missing description gives an item such
        // as "Logs - ".
        const std::string& strDescription = i < arrDescriptions.size() ? arrDescriptions[i] : "";
        choice.arrItems.push_back(Format("%s - %s", arrNames[i].c_str(), strDescription.c_str()));
        choice.arrNames.push_back(arrNames[i]);
        // The whole name: "Logs" must not select "Logs Archive".
        if (choice.nSelected < 0 && arrNames[i] == strStored)
            choice.nSelected = static_cast<int>(i);
    }
    // A stored name the driver manager no longer lists is appended as the last item and selected,
    // so the stored choice is kept. For example, names {"Logs", "Logs Archive"} with stored "Old"
    // select index 2.
    if (choice.nSelected < 0 && !strStored.empty())
    {
        choice.bStoredMissing = true;
        choice.arrItems.push_back(
            Format("%s - (not listed by the driver manager)", strStored.c_str()));
        choice.arrNames.push_back(strStored);
        choice.nSelected = static_cast<int>(choice.arrNames.size()) - 1;
    }
    // No names and no stored source means nothing to choose, and nSelected stays -1. With names
    // but no stored source, the first item is selected.
    if (choice.arrNames.empty())
        choice.bDisable = true;
    else if (choice.nSelected < 0)
        choice.nSelected = 0;
    return choice;
}

void ApplySettings(const Settings& before, const Settings& after, ISettingsApplier& applier)
{
    // The steps run in the order the interface lists them, starting with the save.
    applier.SaveSettings();
    applier.PublishProcessCopies(after.WindowAlpha);
    applier.SetGridLines(after.GridLines);
    // The reconnect delay and the host columns are rebuilt only when their fields changed; the
    // other steps always run.
    if (before.ReconnectFail != after.ReconnectFail)
        applier.SetReconnectDelay(after.HostReconnectDelay());
    applier.SetNetworkScan(after.ScanNetworkHosts);
    if (before.DisableProcesses != after.DisableProcesses)
        applier.RebuildHostColumns();
    applier.SetHostLogLevel(after.ActivityLevel);
    applier.RefreshContextMenu();
}
} // namespace qv
