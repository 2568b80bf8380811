/*
 * Holds a session's rules and hosts behind one lock, serves the rules to running triggers as their
 * rule source, and saves and loads both as an XML session file. Hosts are kept as raw pointers the
 * session owns: AddHost takes ownership and sets the rule source, while RemoveHost and StopAll
 * hand each host either to its still-running monitor thread or to delete. Change tracking compares
 * the live lists with deep copies taken by TakeSnapshot after each successful open, save or close.
 * Open, Save, SaveAs and Close drive the user prompts through Ui() and the path callbacks, and the
 * last session's path is kept in the registry.
 */
#include "hosts/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/ReplacingFile.h"
#include "common/SmallFile.h"
#include "common/StringFormat.h"
#include "platform/registry/RegistryKey.h"
#include "settings/RegistryPaths.h"
#include "smtp/MimeMessage.h"
#include "xml/XmlDocument.h"

namespace qv
{
namespace
{
// Digit-led text is parsed in 64 bits and capped, so 5000000000 reads as 4294967295; empty or
// sign-led text goes through ToInt and is cast to unsigned.
uint32_t ToUnsigned(const std::string& strText)
{
    std::string str = Trim(strText);
    if (str.empty() || !std::isdigit(static_cast<unsigned char>(str[0])))
        return static_cast<uint32_t>(CXmlDocument::ToInt(str));
    unsigned long long n = std::strtoull(str.c_str(), nullptr, 10);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}
} // namespace

std::string CheckNotificationSettings(size_t nTriggerCount, bool bAudio, bool bVisual, bool bEmail,
                                      const std::string& strRecipients,
                                      const std::string& strSmtpServer)
{
    // Checks run in this order and the first failure's message is returned; an empty string means
    // the settings are accepted. A host without triggers needs no notification kind.
    if (nTriggerCount > 0 && !bAudio && !bVisual && !bEmail)
        return kMsgNoNotification;
    if (bEmail && Trim(strSmtpServer).empty())
        return kMsgNoSmtpServer;
    if (bEmail && Trim(strRecipients).empty())
        return kMsgNoRecipients;
    // A list the mail client would refuse would fail at every firing; refused here instead.
    if (bEmail && !smtp::CSMTPMessage::ValidateRecipients(strRecipients).empty())
        return kMsgNoRecipients;
    return {};
}

CSession::CSession(IMonitorPlatform* pPdh, IMessageTarget* pTarget)
    : m_pPdh(pPdh), m_pTarget(pTarget)
{
}

CSession::~CSession()
{
    // Stopping everything frees every host, either here or through its own monitor thread.
    StopAll();
}

size_t CSession::GetRuleCount() const
{
    std::lock_guard lock(m_cs);
    return m_arrRules.size();
}

CRule CSession::GetRule(size_t nPosition) const
{
    std::lock_guard lock(m_cs);
    // An out-of-range position returns a default rule, which carries a freshly generated id.
    return nPosition < m_arrRules.size() ? m_arrRules[nPosition] : CRule();
}

void CSession::AddRule(const CRule& rule)
{
    std::lock_guard lock(m_cs);
    m_arrRules.push_back(rule);
}

void CSession::SetRule(size_t nPosition, const CRule& rule)
{
    std::lock_guard lock(m_cs);
    if (nPosition < m_arrRules.size())
        m_arrRules[nPosition] = rule;
}

int CSession::FindRule(const std::string& strId) const
{
    std::lock_guard lock(m_cs);
    for (size_t i = 0; i < m_arrRules.size(); ++i)
        if (m_arrRules[i].m_strId == strId)
            return static_cast<int>(i);
    return -1;
}

// The copy is made under the session lock, so a trigger thread never sees a rule half-changed by
// SetRule.
bool CSession::CopyRule(const std::string& strId, CRule& rule) const
{
    std::lock_guard lock(m_cs);
    int nPosition = FindRule(strId);
    if (nPosition < 0)
        return false;
    rule = m_arrRules[static_cast<size_t>(nPosition)];
    return true;
}

bool CSession::HasSameCondition(const CRule& rule) const
{
    std::lock_guard lock(m_cs);
    // Compares base-unit conditions rather than ids, so an equal rule under another id is still
    // found.
    return std::any_of(m_arrRules.begin(), m_arrRules.end(),
                       [&](const CRule& other) { return other.SameCondition(rule); });
}

std::string CSession::RuleRemovalQuestion(const std::string& strId,
                                          const std::string& strEditedHost) const
{
    std::string strNames;
    {
        std::lock_guard lock(m_cs);
        // The host being edited is left out, since its triggers are the ones the dialog is
        // changing.
        for (const CHost* pHost : m_arrHosts)
            if (pHost->GetName() != strEditedHost && pHost->UsesRule(strId))
                strNames += pHost->GetName() + "\n";
    }
    if (strNames.empty())
        return kMsgDeleteRule;
    // Each host using the rule is listed on its own line between the heading and the delete
    // question.
    return std::string("This rule is also being used by the following hosts:") + "\n\n" + strNames +
           "\n\n" + kMsgDeleteRule;
}

void CSession::RemoveRule(const std::string& strId, CHost* pEdited)
{
    std::vector<CHost*> arrHosts;
    {
        std::lock_guard lock(m_cs);
        // Every rule with this id is removed; the host list is copied so triggers can be pruned
        // after the lock is released.
        m_arrRules.erase(std::remove_if(m_arrRules.begin(), m_arrRules.end(),
                                        [&](const CRule& rule) { return rule.m_strId == strId; }),
                         m_arrRules.end());
        arrHosts = m_arrHosts;
    }
    // Unlocked: removing a trigger joins its thread, which may be waiting for the lock.
    for (CHost* pHost : arrHosts)
        pHost->RemoveTriggersOfRule(strId);
    // An edited host that is not in the list, such as a dialog's copy, loses its triggers of the
    // rule too; a listed one is not visited twice.
    if (pEdited && std::find(arrHosts.begin(), arrHosts.end(), pEdited) == arrHosts.end())
        pEdited->RemoveTriggersOfRule(strId);
}

size_t CSession::GetHostCount() const
{
    std::lock_guard lock(m_cs);
    return m_arrHosts.size();
}

bool CSession::IsHostListed(const std::string& strHost) const
{
    std::lock_guard lock(m_cs);
    return std::any_of(m_arrHosts.begin(), m_arrHosts.end(),
                       [&](const auto& pHost) {
                           // Names match without regard to case, addresses only exactly.
                           return EqualsNoCase(pHost->GetName(), strHost) ||
                                  pHost->GetAddress() == strHost;
                       });
}

CHost* CSession::GetHost(size_t nPosition) const
{
    std::lock_guard lock(m_cs);
    // The session keeps ownership; the pointer is valid only until the host is removed or the
    // session stops.
    return nPosition < m_arrHosts.size() ? m_arrHosts[nPosition] : nullptr;
}

CHost* CSession::FindHostById(uint64_t nId) const
{
    std::lock_guard lock(m_cs);
    for (CHost* pHost : m_arrHosts)
        if (pHost->GetId() == nId)
            return pHost;
    return nullptr;
}

int CSession::FindHostPosition(uint64_t nId) const
{
    std::lock_guard lock(m_cs);
    for (size_t i = 0; i < m_arrHosts.size(); ++i)
        if (m_arrHosts[i]->GetId() == nId)
            return static_cast<int>(i);
    return -1;
}

std::vector<CHostSnapshot> CSession::HostSnapshots() const
{
    std::lock_guard lock(m_cs);
    std::vector<CHostSnapshot> arr;
    arr.reserve(m_arrHosts.size());
    // Every snapshot is taken under one hold of the session lock, so the result reflects a single
    // state of the host list.
    for (const CHost* pHost : m_arrHosts)
        arr.push_back(pHost->Snapshot());
    return arr;
}

CHost* CSession::CreateHost() const
{
    // The caller owns the returned host; every host gets the session's platform and message
    // target.
    return new CHost(m_pPdh, m_pTarget);
}

CHost* CSession::AddHost(const CHost& host)
{
    std::unique_ptr<CHost> pHost(CreateHost());
    *pHost = host;
    return AddHost(std::move(pHost));
}

CHost* CSession::AddHost(std::unique_ptr<CHost> pHost)
{
    // The rule source is set before the host is published, so triggers started later find the
    // session's rules.
    pHost->SetRuleSource(this);
    std::lock_guard lock(m_cs);
    m_arrHosts.push_back(pHost.release());
    return m_arrHosts.back();
}

void CSession::SetReconnectDelay(uint32_t nSeconds)
{
    std::lock_guard lock(m_cs);
    for (CHost* pHost : m_arrHosts)
        pHost->m_nReconnectDelay = nSeconds;
}

void CSession::RemoveHost(size_t nPosition)
{
    CHost* pHost = nullptr;
    {
        std::lock_guard lock(m_cs);
        if (nPosition >= m_arrHosts.size())
            return;
        pHost = m_arrHosts[nPosition];
        m_arrHosts.erase(m_arrHosts.begin() + static_cast<std::ptrdiff_t>(nPosition));
    }
    // Triggers are only told to stop here; deleting the host joins them through its destructor.
    pHost->KillTriggerThreads(false);
    // A running monitor thread destroys the host when it ends; otherwise it is ours to delete.
    if (!pHost->Disconnect(true))
        delete pHost;
}

void CSession::StopAll(int32_t nTimeoutMs)
{
    std::vector<CHost*> arrHosts;
    {
        std::lock_guard lock(m_cs);
        // Swapping empties the session at once, so no other caller finds a host that is being
        // stopped.
        arrHosts.swap(m_arrHosts);
    }
    // All hosts are signalled first, so they wind down in parallel rather than one after another.
    for (CHost* pHost : arrHosts)
    {
        pHost->KillTriggerThreads(false);
        pHost->Disconnect(false);
    }
    // One deadline is shared by all hosts, so the whole wait is bounded by nTimeoutMs rather than
    // that much per host, polled every 10 ms.
    auto timeEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (CHost* pHost : arrHosts)
    {
        while (pHost->m_bRunning && std::chrono::steady_clock::now() < timeEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // One still blocked in a connect is freed by its thread; the rest are deleted here,
        // which ends their triggers.
        if (!pHost->Disconnect(true))
            delete pHost;
    }
}

bool CSession::operator==(const CSession& other) const
{
    // A session equals itself; returning early also keeps scoped_lock from taking one mutex twice.
    if (this == &other)
        return true;
    std::scoped_lock lock(m_cs, other.m_cs);
    // Rules and hosts are compared in order, so a reordered list counts as unequal.
    if (m_arrRules != other.m_arrRules || m_arrHosts.size() != other.m_arrHosts.size())
        return false;
    for (size_t i = 0; i < m_arrHosts.size(); ++i)
        if (!(*m_arrHosts[i] == *other.m_arrHosts[i]))
            return false;
    return true;
}

bool CSession::IsChanged() const
{
    std::lock_guard lock(m_cs);
    // Changed when the rules differ, the host count differs, or any host differs from the copy at
    // its position.
    if (m_arrRules != m_arrSnapshotRules || m_arrHosts.size() != m_arrSnapshotHosts.size())
        return true;
    for (size_t i = 0; i < m_arrHosts.size(); ++i)
        if (!(*m_arrHosts[i] == *m_arrSnapshotHosts[i]))
            return true;
    return false;
}

void CSession::TakeSnapshot()
{
    std::lock_guard lock(m_cs);
    m_arrSnapshotRules = m_arrRules;
    m_arrSnapshotHosts.clear();
    // Each host is deep-copied through operator=, so later edits to live hosts do not reach the
    // snapshot; the copies get no rule source and start no threads.
    for (const CHost* pHost : m_arrHosts)
    {
        std::unique_ptr<CHost> pCopy(CreateHost());
        *pCopy = *pHost;
        m_arrSnapshotHosts.push_back(std::move(pCopy));
    }
}

std::string CSession::GetPath() const
{
    std::lock_guard lock(m_cs);
    return m_strPath;
}

void CSession::SetPath(const std::string& strPath)
{
    std::lock_guard lock(m_cs);
    m_strPath = strPath;
}

std::string CSession::BuildDocument() const
{
    std::lock_guard lock(m_cs);
    CXmlDocument doc;
    doc.AddElem("SESSION");
    doc.SetAttrib("version", kFileVersion);
    // Children are written in the order ReadDocument looks them up, since it searches each one
    // after the previous; reordering them would make later fields read as empty.
    for (const CRule& rule : m_arrRules)
    {
        doc.AddChildElem("RULE");
        doc.IntoElem();
        doc.AddChildElem("ID", rule.m_strId);
        doc.AddChildElem("TYPE", rule.m_nKind);
        doc.AddChildElem("COUNTER", rule.m_nMetric);
        doc.AddChildElem("DIRECTION", rule.m_nDirection);
        // Unsigned fields use %u so values above 2147483647 are written as stored.
        doc.AddChildElem("VALUE", Format("%u", rule.m_nValue));
        doc.AddChildElem("VALUETYPE", rule.m_nUnit);
        doc.AddChildElem("DURATION", Format("%u", rule.m_nDuration));
        doc.AddChildElem("DURATIONTYPE", rule.m_nDurationUnit);
        doc.OutOfElem();
    }
    for (const CHost* pHost : m_arrHosts)
    {
        const CHost& host = *pHost;
        std::string strName;
        std::string strUser;
        {
            // Name and user are copied under the host's own lock, the one IsSameHost also takes to
            // read them.
            std::lock_guard lockHost(host.m_cs);
            strName = host.m_strName;
            strUser = host.m_strUser;
        }
        doc.AddChildElem("HOST");
        doc.IntoElem();
        doc.AddChildElem("HOSTNAME", strName);
        doc.AddChildElem("USERNAME", strUser);
        // Only the scrambled form of the password goes into the file.
        doc.AddChildElem("PASSWORD", host.GetScrambledPassword());
        doc.AddChildElem("LOGINACTIVE", host.m_bLogin ? 1 : 0);
        doc.AddChildElem("CHECKAVERAGE", host.m_bCheckAverage.load());
        doc.AddChildElem("COMBOCPU", host.m_nComboCpu.load());
        doc.AddChildElem("COMBODISK", host.m_nComboDisk.load());
        doc.AddChildElem("COMBONET", host.m_nComboNet.load());
        doc.AddChildElem("REPORTCPU", host.m_nReportCpu.load());
        doc.AddChildElem("REPORTDISK", host.m_nReportDisk.load());
        doc.AddChildElem("REPORTNET", host.m_nReportNet.load());
        doc.AddChildElem("COMBOPROCESSES", host.m_nComboProcesses.load());
        doc.AddChildElem("TRIGGERSACTIVE", host.m_bTriggersActive.load());
        for (size_t i = 0; i < host.GetTriggerCount(); ++i)
        {
            const CTrigger& trigger = host.GetTrigger(i);
            doc.AddChildElem("TRIGGER");
            doc.IntoElem();
            doc.AddChildElem("TYPE", trigger.Kind());
            doc.AddChildElem("INDEX", trigger.Index());
            doc.AddChildElem("RULEID", trigger.RuleId());
            doc.OutOfElem();
        }
        const CNotification& notification = host.m_notification;
        doc.AddChildElem("NOTIFICATION");
        doc.IntoElem();
        doc.AddChildElem("AUDIO", notification.m_bAudio ? 1 : 0);
        doc.AddChildElem("VISUAL", notification.m_bVisual ? 1 : 0);
        doc.AddChildElem("EMAIL", notification.m_bEmail ? 1 : 0);
        doc.AddChildElem("EMAILADDR", notification.Recipients());
        doc.OutOfElem();
        doc.OutOfElem();
    }
    // The XML declaration is prepended by hand with a CRLF line end.
    return "<?xml version=\"1.0\"?>\r\n" + doc.GetDoc();
}

std::string CSession::GetReadError() const
{
    std::lock_guard lock(m_cs);
    return m_strReadError;
}

int32_t CSession::ReadDocument(const std::string& strText)
{
    CXmlDocument doc;
    std::string strReadError;
    if (!doc.SetDoc(strText)) // a damaged file is read as far as it parses
    {
        size_t nOffset = std::min(doc.GetErrorOffset(), strText.size());
        size_t nLineStart = strText.rfind('\n', nOffset == 0 ? 0 : nOffset - 1);
        nLineStart = nLineStart == std::string::npos || nOffset == 0 ? 0 : nLineStart + 1;
        size_t nLine =
            1 + static_cast<size_t>(std::count(
                    strText.begin(), strText.begin() + static_cast<std::ptrdiff_t>(nOffset), '\n'));
        strReadError = Format("line %zu, column %zu: %s", nLine, nOffset - nLineStart + 1,
                              doc.GetError().c_str());
    }
    {
        std::lock_guard lock(m_cs);
        m_strReadError = strReadError;
    }
    doc.ResetPos();
    // A newer file format is refused before anything is stopped or cleared, so the current session
    // stays as it was.
    if (doc.FindElem("SESSION") && CXmlDocument::ToInt(doc.GetAttrib("version")) > 1)
        return SR_NEWER;

    // From here the session is replaced: hosts are stopped and freed and rules cleared, even if no
    // SESSION element follows.
    StopAll();
    std::lock_guard lock(m_cs);
    m_arrRules.clear();
    doc.ResetPos();
    if (!doc.FindElem("SESSION"))
        return SR_OK;
    // Each child is looked up after the previously read one, so a missing element reads as
    // empty text without disturbing the ones after it.
    auto next = [&doc](const char* pszName)
    { return doc.FindChildElem(pszName) ? doc.GetChildData() : std::string(); };
    auto nextInt = [&](const char* pszName) { return CXmlDocument::ToInt(next(pszName)); };
    while (doc.FindChildElem("RULE"))
    {
        doc.IntoElem();
        std::string strId = next("ID");
        int32_t nKind = nextInt("TYPE");
        int32_t nMetric = nextInt("COUNTER");
        int32_t nDirection = nextInt("DIRECTION");
        uint32_t nValue = ToUnsigned(next("VALUE"));
        int32_t nUnit = nextInt("VALUETYPE");
        uint32_t nDuration = ToUnsigned(next("DURATION"));
        int32_t nDurationUnit = nextInt("DURATIONTYPE");
        CRule rule;
        // Set rederives threshold, seconds and text from the stored fields while keeping the
        // stored id; a rule without an ID element gets a new one.
        rule.Set(nKind, nMetric, nDirection, nValue, nUnit, nDuration, nDurationUnit, strId);
        m_arrRules.push_back(rule);
        doc.OutOfElem();
    }

    doc.ResetPos();
    doc.FindElem("SESSION");
    while (doc.FindChildElem("HOST"))
    {
        doc.IntoElem();
        std::string strName = next("HOSTNAME");
        std::string strUser = next("USERNAME");
        std::string strPassword = next("PASSWORD");
        bool bLogin = nextInt("LOGINACTIVE") != 0;
        std::unique_ptr<CHost> pHost(CreateHost());
        pHost->Setup(strName, strUser, strPassword, bLogin, true);
        pHost->m_bCheckAverage = nextInt("CHECKAVERAGE");
        pHost->m_nComboCpu = nextInt("COMBOCPU");
        pHost->m_nComboDisk = nextInt("COMBODISK");
        pHost->m_nComboNet = nextInt("COMBONET");
        pHost->m_nReportCpu = nextInt("REPORTCPU");
        pHost->m_nReportDisk = nextInt("REPORTDISK");
        pHost->m_nReportNet = nextInt("REPORTNET");
        // Goes through SetSelComboProcesses so the monitor's counter index follows the saved
        // selection.
        pHost->SetSelComboProcesses(nextInt("COMBOPROCESSES"));
        pHost->m_bTriggersActive = nextInt("TRIGGERSACTIVE");
        while (doc.FindChildElem("TRIGGER"))
        {
            doc.IntoElem();
            int32_t nKind = nextInt("TYPE");
            int32_t nIndex = nextInt("INDEX");
            std::string strRuleId = next("RULEID");
            // Duplicate triggers in the file collapse to one through AddTrigger.
            pHost->AddTrigger(nKind, nIndex, strRuleId);
            doc.OutOfElem();
        }
        // A host without a NOTIFICATION element keeps the notification a new host starts with.
        if (doc.FindChildElem("NOTIFICATION"))
        {
            doc.IntoElem();
            bool bAudio = nextInt("AUDIO") != 0;
            bool bVisual = nextInt("VISUAL") != 0;
            bool bEmail = nextInt("EMAIL") != 0;
            pHost->m_notification.SetSettings(bAudio, bVisual, bEmail, next("EMAILADDR"));
            doc.OutOfElem();
        }
        // AddHost sets the rule source; no monitoring starts while reading.
        AddHost(std::move(pHost));
        doc.OutOfElem();
    }
    return SR_OK;
}

int32_t CSession::WriteFile(const std::string& strPath, const std::string& strText) const
{
    // Renamed over the target only when whole, so a failed write never destroys the session
    // saved before.
    CReplacingFile file;
    if (file.Open(strPath) != 0)
        return SR_CREATE;
    file.Write(strText);
    // Commit 0 means the new file replaced the target; -2 maps to a write failure and any other
    // code to a creation failure.
    switch (file.Commit())
    {
    case 0:
        return SR_OK;
    case -2:
        return SR_WRITE;
    default:
        return SR_CREATE;
    }
}

int32_t CSession::Save()
{
    std::string strPath = GetPath();
    if (strPath.empty())
    {
        // Without a path the chooser is asked; a missing chooser, a refusal or an empty choice
        // cancels. SaveAs then runs the read-only and replace checks for the chosen path.
        if (!m_fnChooseSavePath || !m_fnChooseSavePath(strPath) || strPath.empty())
            return SR_CANCELLED;
        return SaveAs(strPath);
    }
    bool bExists = false;
    if (IsReadOnlyFile(strPath, bExists))
    {
        Ui().MessageBox(Format(kMsgReadOnly, strPath.c_str()), MB_OK | MB_ICONERROR);
        return SR_CANCELLED;
    }
    // The lock is held across building, writing and snapshotting, so the snapshot matches exactly
    // what was written.
    std::lock_guard lock(m_cs);
    int32_t nResult = WriteFile(strPath, BuildDocument());
    // Only a written file makes the session unchanged: after a failure the user is still asked
    // to save it.
    if (nResult == SR_OK)
        TakeSnapshot();
    return nResult;
}

int32_t CSession::SaveAs(const std::string& strPath)
{
    bool bExists = false;
    if (IsReadOnlyFile(strPath, bExists))
    {
        Ui().MessageBox(Format(kMsgReadOnly, strPath.c_str()), MB_OK | MB_ICONERROR);
        return SR_CANCELLED;
    }
    // An existing file is replaced only after the user answers Yes.
    if (bExists &&
        Ui().MessageBox(Format(kMsgReplace, strPath.c_str()), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return SR_CANCELLED;
    std::lock_guard lock(m_cs);
    // The path is set before saving and stays set even if the write then fails.
    m_strPath = strPath;
    return Save();
}

int32_t CSession::Close()
{
    if (IsChanged())
    {
        // No discards the changes; Yes saves, and a failed or cancelled save aborts the close with
        // that result.
        int nAnswer = Ui().MessageBox(kMsgSaveSession, MB_YESNOCANCEL | MB_ICONQUESTION);
        if (nAnswer == IDCANCEL)
            return SR_CANCELLED;
        if (nAnswer == IDYES)
        {
            int32_t nResult = Save();
            if (nResult != SR_OK)
                return nResult;
        }
    }
    // Stopping frees every host; with rules and path cleared, the snapshot of the empty session
    // makes IsChanged false.
    StopAll();
    std::lock_guard lock(m_cs);
    m_strPath.clear();
    m_arrRules.clear();
    TakeSnapshot();
    return SR_OK;
}

int32_t CSession::Open(const std::string& strGivenPath, bool bConnect)
{
    // The current session is closed first, so cancelling its save prompt cancels the open as well.
    int32_t nResult = Close();
    if (nResult != SR_OK)
        return nResult;
    std::string strPath = strGivenPath;
    // With no path given, the chooser supplies one; a refusal cancels after the old session is
    // already closed.
    if (strPath.empty() && (!m_fnChooseOpenPath || !m_fnChooseOpenPath(strPath) || strPath.empty()))
        return SR_CANCELLED;

    // Read no further than the parser would go: a link to a device or a pipe is refused.
    std::string strText;
    std::string strError;
    // A nonzero result leaves the session closed and empty, and the reader's error text follows
    // the message prefix.
    if (ReadSmallFile(strPath, CXmlDocument::kMaxDocumentSize, strText, strError) != 0)
    {
        Ui().MessageBox("Cannot open the session file " + strError, MB_OK | MB_ICONERROR);
        return SR_READ;
    }
    nResult = ReadDocument(strText);
    if (nResult == SR_NEWER)
    {
        // The path stays empty, so a later Save cannot overwrite the newer file.
        Ui().MessageBox(kMsgNewerVersion, MB_OK | MB_ICONWARNING);
        return SR_NEWER;
    }
    {
        std::lock_guard lock(m_cs);
        // Path and snapshot are set together under the lock, so the freshly loaded session reads
        // as unchanged.
        m_strPath = strPath;
        TakeSnapshot();
    }
    if (bConnect)
    {
        // The count is read on each pass, since the list may change meanwhile; only hosts not
        // already running are started, which also starts their active triggers.
        for (size_t i = 0; i < GetHostCount(); ++i)
            if (CHost* pHost = GetHost(i); pHost && !pHost->m_bRunning)
                pHost->StartMonitoring();
    }
    return SR_OK;
}

long CSession::StoreLastSession(reg::CRegistryStore* pStore) const
{
    reg::RegistryKey key(pStore);
    // The key is created if absent; on failure its status is returned and nothing is written. An
    // empty path is written as it is.
    long nStatus = key.Create(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName);
    return nStatus == reg::ERROR_SUCCESS ? key.WriteString("LastSession", GetPath()) : nStatus;
}

int32_t CSession::OpenLastSession(reg::CRegistryStore* pStore)
{
    reg::RegistryKey key(pStore);
    std::string strPath;
    // A missing key, a missing value or an empty path is not an error: nothing is opened and SR_OK
    // is returned.
    if (key.Open(reg::RootKey::CurrentUser, kInfoKeyFormat, kMakerName, kProductName) !=
            reg::ERROR_SUCCESS ||
        key.ReadString("LastSession", strPath, "") != reg::ERROR_SUCCESS || strPath.empty())
        return SR_OK;
    return Open(strPath);
}
} // namespace qv
