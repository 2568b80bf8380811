/*
 * Keeps the settings record and reads and writes it through one table of member pointers, grouped
 * by section. Load and Save walk the table in order, reopening the section key whenever the
 * section changes, inside one store batch. Copying goes field by field through the same table,
 * because atomic members rule out the default copy. Two values are mirrored into process-wide
 * atomics for code that does not hold the record. The file association and autostart flags are
 * read from and applied through shell helpers rather than stored as values.
 */
#include "settings/Settings.h"

#include <cstddef>

#include "platform/registry/RegistryKey.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/FileAssociation.h"
#include "settings/PasswordScrambler.h"
#include "settings/RegistryPaths.h"

namespace qv
{
const char* const kDefaultTTSText = "Attention!\r\n"
                                    "\r\n"
                                    "#RESOURCETYPE# triggered on #HOSTNAME#, IP #HOSTIP#.\r\n"
                                    "Current value is #CURRENTVALUE#.\r\n"
                                    "Average value is #AVERAGEVALUE#.\r\n"
                                    "Rule is #RULE#.";
const char* const kDefaultEmailBody = "Triggered at #TRIGGERDATE# (#TRIGGERTIME#).\r\n"
                                      "Connected at #CONNECTDATE# (#CONNECTTIME#).\r\n"
                                      "\r\n"
                                      "Resource: #RESOURCENAME# (index #RESOURCEINDEX#).\r\n"
                                      "Current Value: #CURRENTVALUE#.\r\n"
                                      "Average Value: #AVERAGEVALUE#.\r\n"
                                      "\r\n"
                                      "Rule: #RULE#.";

namespace
{
// These start at the record's defaults, so reads made before the first Load match them.
std::atomic<int32_t> g_nTooltipDelay{500};
std::atomic<bool> g_bWindowAlpha{false};

// One stored value of the record: its section, its name and the field that holds it.
struct CField
{
    const char* pszSection;
    const char* pszName;
    std::atomic<bool> Settings::*pFlag;
    std::atomic<int32_t> Settings::*pNumber;
    CSettingString Settings::*pText;
};

// These helpers set the single pointer that matches the field's type and leave the other two null.
constexpr CField Flag(const char* pszSection, const char* pszName, std::atomic<bool> Settings::*p)
{
    return {pszSection, pszName, p, nullptr, nullptr};
}
constexpr CField Number(const char* pszSection, const char* pszName,
                        std::atomic<int32_t> Settings::*p)
{
    return {pszSection, pszName, nullptr, p, nullptr};
}
constexpr CField Text(const char* pszSection, const char* pszName, CSettingString Settings::*p)
{
    return {pszSection, pszName, nullptr, nullptr, p};
}

// Sections and values in the order in which they are read and written.
const CField kFields[] = {
    Flag("Application", "BalloonTips", &Settings::BalloonTips),
    Flag("Application", "CheckUpdates", &Settings::CheckUpdates),
    Flag("Application", "MinimizeTray", &Settings::MinimizeTray),
    Number("Application", "TooltipDelay", &Settings::TooltipDelay),
    Flag("Application", "GridLines", &Settings::GridLines),
    Flag("Application", "WindowAlpha", &Settings::WindowAlpha),
    Flag("Application", "XbtnQuit", &Settings::XbtnQuit),
    Flag("Hosts", "ConnectAdd", &Settings::ConnectAdd),
    Flag("Hosts", "ConnectOpen", &Settings::ConnectOpen),
    Flag("Hosts", "DisableProcesses", &Settings::DisableProcesses),
    Flag("Hosts", "ReconnectFail", &Settings::ReconnectFail),
    Flag("Hosts", "ShowIP", &Settings::ShowIP),
    Flag("Logging", "NoDisabledWarning", &Settings::NoDisabledWarning),
    Flag("Logging", "RefreshDisplayed", &Settings::RefreshDisplayed),
    Flag("Logging", "RefreshMinute", &Settings::RefreshMinute),
    Flag("Logging", "LimitEntries", &Settings::LimitEntries),
    Number("Logging", "LimitValue", &Settings::LimitValue),
    Number("Activity", "ActivityType", &Settings::ActivityType),
    Text("Activity", "ActivityDsn", &Settings::ActivityDsn),
    Number("Activity", "ActivityLevel", &Settings::ActivityLevel),
    Number("Activity", "ActivityDisconnect", &Settings::ActivityDisconnect),
    Number("Report", "ReportType", &Settings::ReportType),
    Text("Report", "ReportDsn", &Settings::ReportDsn),
    Number("Report", "ReportDisconnect", &Settings::ReportDisconnect),
    Number("Report", "ReportInterval", &Settings::ReportInterval),
    Flag("Notification", "StopNotifications", &Settings::StopNotifications),
    Number("Notification", "StopNotificationsValue", &Settings::StopNotificationsValue),
    Flag("Notification", "DisableNotifications", &Settings::DisableNotifications),
    Number("Notification", "DisableNotificationsFrom", &Settings::DisableNotificationsFrom),
    Number("Notification", "DisableNotificationsTo", &Settings::DisableNotificationsTo),
    Text("Notification", "SMTPServer", &Settings::SMTPServer),
    Number("Notification", "SMTPPort", &Settings::SMTPPort),
    Flag("Notification", "SMTPLoginRequired", &Settings::SMTPLoginRequired),
    Text("Notification", "SMTPLogin", &Settings::SMTPLogin),
    Text("Notification", "SMTPPassword", &Settings::SMTPPassword),
    Number("Notification", "SMTPSecurity", &Settings::SMTPSecurity),
    Number("Audio", "AudioType", &Settings::AudioType),
    Text("Audio", "WavFile", &Settings::WavFile),
    Number("Audio", "PCSpeakerDuration", &Settings::PCSpeakerDuration),
    Text("Audio", "TTSText", &Settings::TTSText),
    Flag("Visual", "DialogBox", &Settings::DialogBox),
    Flag("Visual", "DisplayBalloon", &Settings::DisplayBalloon),
    Flag("Visual", "FlashTray", &Settings::FlashTray),
    Text("Email", "EmailSubject", &Settings::EmailSubject),
    Text("Email", "EmailBody", &Settings::EmailBody),
    Number("Advanced", "ThreadPriority", &Settings::ThreadPriority),
    Number("Advanced", "QueryInterval", &Settings::QueryInterval),
    Flag("Advanced", "ScanNetworkHosts", &Settings::ScanNetworkHosts),
    Flag("Advanced", "IgnoreMinorErrors", &Settings::IgnoreMinorErrors),
    Flag("Advanced", "CustomHostCmd", &Settings::CustomHostCmd),
    Text("Advanced", "CustomHostCmdName", &Settings::CustomHostCmdName),
    Text("Advanced", "CustomHostCmdRun", &Settings::CustomHostCmdRun),
    Text("Advanced", "MetricsListen", &Settings::MetricsListen),
    Text("Advanced", "UpdateServer", &Settings::UpdateServer),
};

// The password is recognised by its member pointer, so Save scrambles it and Load unscrambles it.
bool IsPassword(const CField& field)
{
    return field.pText == &Settings::SMTPPassword;
}

// A member left out of both the table and the explicit lines below is not copied.
void CopyFields(Settings& to, const Settings& from)
{
    for (const CField& field : kFields)
    {
        if (field.pFlag)
            (to.*field.pFlag).store((from.*field.pFlag).load());
        else if (field.pNumber)
            (to.*field.pNumber).store((from.*field.pNumber).load());
        else
            to.*field.pText = from.*field.pText;
    }
    to.FileAssociation.store(from.FileAssociation.load());
    to.RunAtStartup.store(from.RunAtStartup.load());
    to.SelectedHostIndex.store(from.SelectedHostIndex.load());
}
} // namespace

// The other fields take their in-class initialisers; these two defaults are the long template
// texts.
Settings::Settings()
    : TTSText(kDefaultTTSText), EmailBody(kDefaultEmailBody),
      m_dirs(shell::CXdgDirs::FromEnvironment()), m_strProgramPath(shell::GetProgramPath())
{
}

Settings::Settings(const Settings& other)
    : m_pStore(other.m_pStore), m_dirs(other.m_dirs), m_strProgramPath(other.m_strProgramPath)
{
    CopyFields(*this, other);
}

Settings& Settings::operator=(const Settings& other)
{
    if (this != &other)
    {
        CopyFields(*this, other);
        m_pStore = other.m_pStore;
        m_dirs = other.m_dirs;
        m_strProgramPath = other.m_strProgramPath;
    }
    return *this;
}

void Settings::TakeStoreNotices(std::string& strFailure, std::string& strMode)
{
    reg::CRegistryStore& store = m_pStore ? *m_pStore : reg::GetDefaultStore();
    strFailure = store.TakeFailureNotice();
    strMode = store.TakeModeNotice();
}

int Settings::Load()
{
    // A default-built record supplies each value's fallback.
    const Settings defaults;
    reg::CRegistryStore& store = m_pStore ? *m_pStore : reg::GetDefaultStore();
    reg::RegistryKey key(&store);
    std::string strSection;
    // One transaction, so a save by another process lands before or after, not in between.
    reg::CRegistryBatch batch(store);
    bool bSmtpServerStored = false;
    for (const CField& field : kFields)
    {
        if (strSection != field.pszSection)
        {
            // Application is the first section, so the association and autostart state is read
            // when the walk moves on to Hosts; moving Application to the end of the table would
            // skip this.
            if (strSection == "Application")
            {
                FileAssociation = shell::CFileAssociation(m_dirs, m_strProgramPath).IsRegistered();
                RunAtStartup = shell::CAutostart(m_dirs, m_strProgramPath).IsEnabled();
            }
            strSection = field.pszSection;
            // The status is ignored; reads from a key that failed to open fall back to the
            // defaults.
            key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName, kProductName,
                       field.pszSection);
        }
        if (field.pFlag)
        {
            int32_t n = 0;
            // Any nonzero stored value reads as true.
            key.ReadDword(field.pszName, n, (defaults.*field.pFlag).load() ? 1 : 0);
            (this->*field.pFlag).store(n != 0);
        }
        else if (field.pNumber)
        {
            int32_t n = 0;
            long nStatus = key.ReadDword(field.pszName, n, (defaults.*field.pNumber).load());
            // Settings saved before the value existed mailed in clear and stay so (a relay with
            // a certificate of its own would fail otherwise); new settings start with STARTTLS.
            if (field.pNumber == &Settings::SMTPSecurity && nStatus != reg::ERROR_SUCCESS &&
                bSmtpServerStored)
                n = 0;
            (this->*field.pNumber).store(n);
        }
        else
        {
            std::string str;
            const std::string strDefault = defaults.*field.pText;
            if (IsPassword(field))
            {
                // A missing value reads as the empty password, not as a scrambled default.
                if (key.ReadString(field.pszName, str, "") == reg::ERROR_SUCCESS)
                    str = UnscramblePassword(str);
                else
                    str = strDefault;
            }
            else if (key.ReadString(field.pszName, str, strDefault) == reg::ERROR_SUCCESS &&
                     field.pText == &Settings::SMTPServer)
                bSmtpServerStored = true;
            (this->*field.pText).Set(std::move(str));
        }
    }
    // The key is closed before the batch ends.
    key.Close();
    batch.End();
    // The process-wide copies follow what was just read.
    PublishProcessCopies();
    return 0;
}

int Settings::Save()
{
    reg::CRegistryStore& store = m_pStore ? *m_pStore : reg::GetDefaultStore();
    reg::RegistryKey key(&store);
    std::string strSection;
    int nWritten = 0;
    // One transaction: a program reading the settings meanwhile sees the old ones or the new.
    reg::CRegistryBatch batch(store);
    for (const CField& field : kFields)
    {
        if (strSection != field.pszSection)
        {
            strSection = field.pszSection;
            key.Create(reg::RootKey::CurrentUser, kSettingsKeyFormat, kMakerName, kProductName,
                       field.pszSection);
        }
        long nStatus;
        if (field.pFlag)
            nStatus = key.WriteDword(field.pszName, (this->*field.pFlag).load() ? 1 : 0);
        else if (field.pNumber)
            nStatus = key.WriteDword(field.pszName, (this->*field.pNumber).load());
        else if (IsPassword(field))
            nStatus = key.WriteString(field.pszName, ScramblePassword(SMTPPassword));
        else
            nStatus = key.WriteString(field.pszName, *(this->*field.pText).Share());
        // Only successful writes are counted; failures do not stop the walk.
        if (nStatus == reg::ERROR_SUCCESS)
            ++nWritten;
    }
    key.Close();
    // A failed commit counts as nothing written, whatever the individual writes returned.
    if (batch.End() != reg::ERROR_SUCCESS)
        nWritten = 0;

    // The desktop's files after the commit: the database tools they run must not hold the
    // store's write lock.
    shell::CFileAssociation association(m_dirs, m_strProgramPath);
    // The association is changed only when it differs from what is registered, while autostart is
    // always applied; neither result is checked.
    if (FileAssociation != association.IsRegistered())
        FileAssociation ? association.Register() : association.Unregister();
    shell::CAutostart autostart(m_dirs, m_strProgramPath);
    RunAtStartup ? autostart.Enable() : autostart.Disable();
    // -1 only when no value reached the store; partial success still returns 0.
    return nWritten > 0 ? 0 : -1;
}

// Load calls this; a change to TooltipDelay or WindowAlpha made elsewhere reaches GetTooltipDelay
// and IsWindowAlphaEnabled only after this runs.
void Settings::PublishProcessCopies() const
{
    g_nTooltipDelay.store(TooltipDelay.load());
    g_bWindowAlpha.store(WindowAlpha.load());
}

Settings& GetSettings()
{
    // Built once on the first call; it holds the defaults until Load is called.
    static Settings s_settings;
    return s_settings;
}

int32_t GetTooltipDelay()
{
    return g_nTooltipDelay.load();
}

bool IsWindowAlphaEnabled()
{
    return g_bWindowAlpha.load();
}
} // namespace qv
