#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/UserInterface.h"
#include "hosts/Host.h"
#include "hosts/Rule.h"
#include "settings/Settings.h"

namespace qv
{
class IMessageTarget;
class IMonitorPlatform;
namespace reg
{
class CRegistryStore;
}

// Texts of the session's messages.
inline constexpr const char* kMsgSaveSession = "Do you want to save the current session?";
inline constexpr const char* kMsgReadOnly = "%s is read only.";
inline constexpr const char* kMsgReplace = "%s already exists.\nDo you want to replace it?";
inline constexpr const char* kMsgNewerVersion =
    "This session file was created with a newer version of Quorvane.\nDownload the new version "
    "to open it.";
inline constexpr const char* kMsgDeleteRule = "Are you sure you want to delete the selected rule?";
inline constexpr const char* kMsgNoNotification =
    "You must activate at least one notification for your active triggers.";
inline constexpr const char* kMsgNoSmtpServer = "You need to enter the address of an SMTP server "
                                                "in the settings to use email notification.";
inline constexpr const char* kMsgNoRecipients =
    "You must enter a valid email address for email notification to work.";

// The Triggers dialog's OK checks, in order; empty when the settings may be stored.
std::string CheckNotificationSettings(size_t nTriggerCount, bool bAudio, bool bVisual, bool bEmail,
                                      const std::string& strRecipients,
                                      const std::string& strSmtpServer);

// The session: the ordered host list and the session-wide rule list under one lock, the file
// they are saved to and the snapshot that tells whether they changed.
class CSession : public IRuleSource
{
public:
    // Save/Open results.
    enum Result : int32_t
    {
        SR_OK = 0,
        SR_CANCELLED = -1, // cancelled, refused to replace, read-only, or refused file
        SR_CREATE = -2,    // the file cannot be created
        SR_WRITE = -3,     // the file cannot be written completely
        SR_READ = -4,      // Open: the file cannot be read
        SR_NEWER = -5,     // Open: a newer file version
    };
    static constexpr const char* kFileVersion = "001";

    // Hosts the session creates (Open) use pPdh and pTarget (null: the real ones).
    explicit CSession(IMonitorPlatform* pPdh = nullptr, IMessageTarget* pTarget = nullptr);
    ~CSession() override;
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Rules.
    size_t GetRuleCount() const;
    CRule GetRule(size_t nPosition) const;
    void AddRule(const CRule& rule);
    void SetRule(size_t nPosition, const CRule& rule);
    int FindRule(const std::string& strId) const override;
    bool CopyRule(const std::string& strId, CRule& rule) const override;
    // A rule with the same condition in base units exists (the Add Rule duplicate test).
    bool HasSameCondition(const CRule& rule) const;
    // The confirmation text for removing a rule, naming the other hosts that use it.
    std::string RuleRemovalQuestion(const std::string& strId,
                                    const std::string& strEditedHost) const;
    // Removes the rule and every trigger that refers to it, in every host and in pEdited.
    void RemoveRule(const std::string& strId, CHost* pEdited = nullptr);

    // Hosts. The session owns them.
    size_t GetHostCount() const;
    CHost* GetHost(size_t nPosition) const;
    // The host whose monitor has this identity (CPDH::GetId, a status message's nSourceId), or
    // null when it is no longer in the session. The pointer stays good until a host is removed,
    // which only the thread that owns the session does.
    CHost* FindHostById(uint64_t nId) const;
    // Position of that host in the list, or -1.
    int FindHostPosition(uint64_t nId) const;
    // Every host's snapshot in list order (each under its own monitor's lock).
    std::vector<CHostSnapshot> HostSnapshots() const;
    // Whether strHost is listed already: a host of that name ignoring case, or of that address
    // exactly. Adding it again is refused.
    bool IsHostListed(const std::string& strHost) const;
    CHost* AddHost(const CHost& host);
    CHost* AddHost(std::unique_ptr<CHost> pHost);
    CHost* CreateHost() const;
    // Stops the host's triggers and monitor and destroys it (the monitor thread does, when it
    // is still running).
    void RemoveHost(size_t nPosition);
    // Stops every host's triggers and monitor and waits for them (bounded), then removes them.
    void StopAll(int32_t nTimeoutMs = 5000);
    // Gives every host the reconnect delay (Settings::HostReconnectDelay).
    void SetReconnectDelay(uint32_t nSeconds);

    bool operator==(const CSession& other) const;
    bool IsChanged() const;
    void TakeSnapshot();

    // The file.
    std::string GetPath() const;
    void SetPath(const std::string& strPath);
    // The file text of the session (declaration and document).
    std::string BuildDocument() const;
    // Replaces the lists by what text holds, as far as it parses. SR_NEWER for a newer version.
    int32_t ReadDocument(const std::string& strText);
    // After ReadDocument or Open of a damaged file: the parser's error and where it stopped
    // ("line 12, column 3: End tag of HOST element not found"); empty when the text parsed whole.
    // Open leaves telling the user to its caller (a box in the window, a line in the console).
    std::string GetReadError() const;
    int32_t Save();
    // Saves to a path the user chose (asks before replacing it).
    int32_t SaveAs(const std::string& strPath);
    // Closes the current session (asking to save it when changed), then reads strPath (empty:
    // ask for one). Starts monitoring when bConnect.
    int32_t Open(const std::string& strPath, bool bConnect);
    int32_t Open(const std::string& strPath) { return Open(strPath, GetSettings().ConnectOpen); }
    int32_t Close();

    long StoreLastSession(reg::CRegistryStore* pStore = nullptr) const;
    int32_t OpenLastSession(reg::CRegistryStore* pStore = nullptr);

    // What needs a window: message boxes and the file dialogs (false: cancelled).
    IUserInterface* m_pUi = nullptr;
    std::function<bool(std::string& strPath)> m_fnChooseSavePath;
    std::function<bool(std::string& strPath)> m_fnChooseOpenPath;

    mutable std::recursive_mutex m_cs;

private:
    IUserInterface& Ui() const { return m_pUi ? *m_pUi : GetUserInterface(); }
    int32_t WriteFile(const std::string& strPath, const std::string& strText) const;
    void RemoveAllHosts();

    IMonitorPlatform* m_pPdh;
    IMessageTarget* m_pTarget;
    std::string m_strPath;
    std::string m_strReadError;
    std::vector<CHost*> m_arrHosts;
    std::vector<CRule> m_arrRules;
    std::vector<std::unique_ptr<CHost>> m_arrSnapshotHosts;
    std::vector<CRule> m_arrSnapshotRules;
};
} // namespace qv
