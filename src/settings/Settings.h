#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/registry/RegistryStore.h"
#include "platform/shell/Shell.h"
#include "settings/SettingString.h"

namespace qv
{
// The SMTP server used until the user names one: Linux has no default mail account to take it
// from, and a workstation's own mail transfer agent is the likeliest to answer.
inline constexpr const char* kDefaultSmtpServer = "localhost";
inline constexpr int32_t kDefaultSmtpPort = 25;

// The process-wide settings record: one public field per registry value, named as the value,
// with the value's default. Written only on the user-interface thread; worker threads read the
// fields without a lock: numbers and flags are atomic words, strings are replaced as a whole
// (CSettingString), so a reader never sees half a change.
class Settings
{
public:
    Settings();
    Settings(const Settings& other);
    Settings& operator=(const Settings& other);

    // Application
    std::atomic<bool> BalloonTips{true};
    std::atomic<bool> CheckUpdates{true};
    std::atomic<bool> MinimizeTray{true};
    std::atomic<int32_t> TooltipDelay{500};
    std::atomic<bool> GridLines{false};
    std::atomic<bool> WindowAlpha{false};
    std::atomic<bool> XbtnQuit{true};
    // Not values of the settings key: read back from the desktop's files on Load, applied on Save.
    std::atomic<bool> FileAssociation{false};
    std::atomic<bool> RunAtStartup{false};
    // Hosts
    std::atomic<bool> ConnectAdd{true};
    std::atomic<bool> ConnectOpen{false};
    std::atomic<bool> DisableProcesses{false};
    std::atomic<bool> ReconnectFail{true};
    std::atomic<bool> ShowIP{false};
    // Logging
    std::atomic<bool> NoDisabledWarning{false};
    std::atomic<bool> RefreshDisplayed{false};
    std::atomic<bool> RefreshMinute{false};
    std::atomic<bool> LimitEntries{false};
    std::atomic<int32_t> LimitValue{5000};
    // Activity
    std::atomic<int32_t> ActivityType{0};
    CSettingString ActivityDsn;
    std::atomic<int32_t> ActivityLevel{2};
    std::atomic<int32_t> ActivityDisconnect{60};
    // Report
    std::atomic<int32_t> ReportType{0};
    CSettingString ReportDsn;
    std::atomic<int32_t> ReportDisconnect{60};
    std::atomic<int32_t> ReportInterval{60};
    // Notification
    std::atomic<bool> StopNotifications{true};
    std::atomic<int32_t> StopNotificationsValue{5};
    std::atomic<bool> DisableNotifications{false};
    std::atomic<int32_t> DisableNotificationsFrom{57600};
    std::atomic<int32_t> DisableNotificationsTo{28800};
    CSettingString SMTPServer{kDefaultSmtpServer};
    std::atomic<int32_t> SMTPPort{kDefaultSmtpPort};
    std::atomic<bool> SMTPLoginRequired{false};
    CSettingString SMTPLogin;
    CSettingString SMTPPassword; // in clear here; scrambled in the store
    // 0 none, 1 STARTTLS when offered, 2 STARTTLS required, 3 TLS from the start
    // (smtp::SMTPSecurity).
    std::atomic<int32_t> SMTPSecurity{1};
    // Audio
    std::atomic<int32_t> AudioType{1};
    CSettingString WavFile;
    std::atomic<int32_t> PCSpeakerDuration{15};
    CSettingString TTSText;
    // Visual
    std::atomic<bool> DialogBox{true};
    std::atomic<bool> DisplayBalloon{true};
    std::atomic<bool> FlashTray{true};
    // Email
    CSettingString EmailSubject{"Triggered event on #HOSTNAME# (#HOSTIP#)"};
    CSettingString EmailBody;
    // Advanced
    std::atomic<int32_t> ThreadPriority{0};
    std::atomic<int32_t> QueryInterval{1};
    std::atomic<bool> ScanNetworkHosts{false};
    std::atomic<bool> IgnoreMinorErrors{true};
    std::atomic<bool> CustomHostCmd{false};
    CSettingString CustomHostCmdName{"Custom Command..."};
    CSettingString CustomHostCmdRun{"<yourprogram> #HOSTIP# <switches>"};
    // Where the metrics endpoint listens, "[ADDR:]PORT"; empty for none.
    CSettingString MetricsListen;
    // Where the update check and the feedback form send their requests.
    CSettingString UpdateServer{"https://www.quorvane.net"};

    // The host selected in the main window's list, -1 for none (shared by the main window and
    // the host commands; not stored).
    std::atomic<int32_t> SelectedHostIndex{-1};

    // Reads every section in order; a value that cannot be read keeps its default. Always 0.
    int Load();
    // Writes every section in order and applies the association and start-up flags. Write
    // failures are ignored, as the settings stay in use in memory; returns 0, or -1 when the
    // store took none of the values.
    int Save();
    // What the store had to tell once: why it could not be read (the settings are then the
    // defaults), and which of its files had their mode made private. Empty when nothing.
    void TakeStoreNotices(std::string& strFailure, std::string& strMode);
    // Copies the tooltip delay and the alpha flag to their process-wide copies.
    void PublishProcessCopies() const;
    // Seconds a host waits before it tries again after a failed run, 0 for no new attempt.
    // Every front end gives this to each host when it is created and when the setting changes.
    uint32_t HostReconnectDelay() const { return ReconnectFail ? kHostReconnectDelay : 0; }
    static constexpr uint32_t kHostReconnectDelay = 15;

    // Where Load and Save go: the store (null: the process-wide one), the desktop's folders and
    // the program path that association and start-up entries name.
    reg::CRegistryStore* m_pStore = nullptr;
    shell::CXdgDirs m_dirs;
    std::string m_strProgramPath;
};

// The process-wide record.
Settings& GetSettings();

// The process-wide copies read by every tooltip and by the window fade.
int32_t GetTooltipDelay();
bool IsWindowAlphaEnabled();

// Default texts of the notification templates, lines separated by CR LF.
extern const char* const kDefaultTTSText;
extern const char* const kDefaultEmailBody;
} // namespace qv
