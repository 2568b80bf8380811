/*
 * Keeps one monitored host's user choices, its triggers and its notification settings on top of
 * the monitor it derives from, and ties their lifetimes together. Triggers live in a vector of
 * owned pointers. Adding ignores an exact repeat of kind, index and rule id, and removing destroys
 * the trigger, which stops its thread. Starting monitoring starts the monitor thread first and
 * then the triggers, which need a rule source set beforehand and the active-triggers flag;
 * stopping tells the triggers to stop before disconnecting. Copy and equality cover the base
 * monitor, every atomic choice, the triggers in order and the notification, so a copied host can
 * serve as a snapshot to compare against.
 */
#include "hosts/Host.h"

#include "settings/Settings.h"

namespace qv
{
namespace
{
// Process-list selection -> counter index of the Process object.
constexpr int32_t kProcessCounters[] = {682, 6,   144, 684, 952, 1420, 1422, 1424,
                                        186, 180, 178, 28,  184, 784,  680};
} // namespace

// Clamps a stored report position to the list: with nCount 3, positions 0 to 2 stay, while 3 or -1
// become 0. An empty list (nCount 0) always gives 0.
int32_t ReportPositionInList(int32_t nPosition, size_t nCount)
{
    return nPosition >= 0 && static_cast<size_t>(nPosition) < nCount ? nPosition : 0;
}

// Starts with process-list selection 0, so the monitor's counter index is set from the first entry
// of kProcessCounters from the outset.
CHost::CHost(IMonitorPlatform* pPdh, IMessageTarget* pTarget) : CPDH(pPdh, pTarget)
{
    m_log.LogDebug("CHost::CHost()");
    SetSelComboProcesses(0);
}

CHost::~CHost()
{
    m_log.LogDebug("CHost::~CHost()");
    // Triggers are stopped and joined in the derived destructor, so no trigger thread still reads
    // this host when the base monitor is torn down afterwards.
    KillTriggerThreads(true);
    for (auto& pTrigger : m_arrTriggers)
        pTrigger->Join();
}

CHost& CHost::operator=(const CHost& other)
{
    m_log.LogDebug("CHost::operator=()");
    // Atomics cannot be copy-assigned, so each choice is read with load and stored; the rule
    // source is not copied and stays as this host had it.
    CPDH::operator=(other);
    m_bTriggersActive = other.m_bTriggersActive.load();
    m_bCheckAverage = other.m_bCheckAverage.load();
    m_nComboCpu = other.m_nComboCpu.load();
    m_nComboDisk = other.m_nComboDisk.load();
    m_nComboNet = other.m_nComboNet.load();
    m_nReportCpu = other.m_nReportCpu.load();
    m_nReportDisk = other.m_nReportDisk.load();
    m_nReportNet = other.m_nReportNet.load();
    m_nComboProcesses = other.m_nComboProcesses.load();
    if (this != &other)
    {
        // Resizing down destroys surplus triggers. Existing ones are assigned in place and empty
        // slots get a new trigger first, so the addresses of kept triggers do not change.
        m_arrTriggers.resize(other.m_arrTriggers.size());
        for (size_t i = 0; i < m_arrTriggers.size(); ++i)
        {
            if (!m_arrTriggers[i])
                m_arrTriggers[i] = std::make_unique<CTrigger>();
            *m_arrTriggers[i] = *other.m_arrTriggers[i];
        }
        m_notification = other.m_notification;
    }
    return *this;
}

bool CHost::operator==(const CHost& other) const
{
    m_log.LogDebug("CHost::operator==()");
    if (!CPDH::operator==(other))
        return false;
    if (m_bCheckAverage != other.m_bCheckAverage || m_nComboCpu != other.m_nComboCpu ||
        m_nComboDisk != other.m_nComboDisk || m_nComboNet != other.m_nComboNet ||
        m_nComboProcesses != other.m_nComboProcesses ||
        m_bTriggersActive != other.m_bTriggersActive || m_nReportCpu != other.m_nReportCpu ||
        m_nReportDisk != other.m_nReportDisk || m_nReportNet != other.m_nReportNet)
        return false;
    if (m_arrTriggers.size() != other.m_arrTriggers.size())
        return false;
    // Triggers are compared position by position, so the same triggers in another order count as
    // different.
    for (size_t i = 0; i < m_arrTriggers.size(); ++i)
        if (!(*m_arrTriggers[i] == *other.m_arrTriggers[i]))
            return false;
    return m_notification == other.m_notification;
}

int32_t CHost::ProcessCounterOfSelection(int32_t nSelection)
{
    // Selections outside the table, negative ones included, give -1, which SetSelComboProcesses
    // takes as leaving the counter index as it was.
    if (nSelection < 0 || nSelection >= static_cast<int32_t>(std::size(kProcessCounters)))
        return -1;
    return kProcessCounters[nSelection];
}

void CHost::SetSelComboProcesses(int32_t nSelection)
{
    m_log.LogDebug("CHost::SetSelComboProcesses(%d)", nSelection);
    m_nComboProcesses = nSelection;
    int32_t nCounter = ProcessCounterOfSelection(nSelection);
    // The selection is stored even when out of range; only a valid one changes the counter index.
    if (nCounter >= 0)
        SetCounterIndex(nCounter);
}

int CHost::AddTrigger(int32_t nKind, int32_t nIndex, const std::string& strRuleId)
{
    m_log.LogDebug("CHost::AddTrigger(%d, %d, %s)", nKind, nIndex, strRuleId.c_str());
    // An identical kind, index and rule id is not added twice. The call returns 0 either way, so
    // callers cannot tell a duplicate from an addition.
    if (TriggerExists(nKind, nIndex, strRuleId) >= 0)
        return 0;
    auto pTrigger = std::make_unique<CTrigger>();
    pTrigger->Set(nKind, nIndex, strRuleId);
    m_arrTriggers.push_back(std::move(pTrigger));
    return 0;
}

int CHost::TriggerExists(int32_t nKind, int32_t nIndex, const std::string& strRuleId) const
{
    m_log.LogDebug("CHost::TriggerExists(%d, %d, %s)", nKind, nIndex, strRuleId.c_str());
    for (size_t i = 0; i < m_arrTriggers.size(); ++i)
    {
        const CTrigger& trigger = *m_arrTriggers[i];
        // Returns the first position matching all three fields, or -1 after a full scan.
        if (trigger.Kind() == nKind && trigger.Index() == nIndex && trigger.RuleId() == strRuleId)
            return static_cast<int>(i);
    }
    return -1;
}

int CHost::RemoveTrigger(int32_t nKind, int32_t nIndex, const std::string& strRuleId)
{
    m_log.LogDebug("CHost::RemoveTrigger(%d, %d, %s)", nKind, nIndex, strRuleId.c_str());
    int nPosition = TriggerExists(nKind, nIndex, strRuleId);
    if (nPosition >= 0)
        RemoveTrigger(nPosition);
    return 0;
}

int CHost::RemoveTrigger(int nPosition)
{
    m_log.LogDebug("CHost::RemoveTrigger(%d)", nPosition);
    // An out-of-range position returns -1 without touching the list.
    if (nPosition < 0 || static_cast<size_t>(nPosition) >= m_arrTriggers.size())
        return -1;
    // The trigger's destructor stops and joins its thread.
    m_arrTriggers.erase(m_arrTriggers.begin() + nPosition);
    return 0;
}

int CHost::RemoveTriggersOfRule(const std::string& strRuleId)
{
    int nRemoved = 0;
    // The index advances only when nothing is removed, since erasing shifts the next trigger into
    // position i.
    for (size_t i = 0; i < m_arrTriggers.size();)
    {
        if (m_arrTriggers[i]->RuleId() == strRuleId)
        {
            RemoveTrigger(static_cast<int>(i));
            ++nRemoved;
        }
        else
            ++i;
    }
    return nRemoved;
}

bool CHost::UsesRule(const std::string& strRuleId) const
{
    for (const auto& pTrigger : m_arrTriggers)
        if (pTrigger->RuleId() == strRuleId)
            return true;
    return false;
}

void CHost::StartTriggerThreads()
{
    m_log.LogDebug("CHost::StartTriggerThreads()");
    // Without the active flag or a rule source, nothing starts and no trigger is pruned.
    if (!m_bTriggersActive || !m_pRules)
        return;
    // Triggers whose rule id is no longer in the rule source are dropped before any thread starts,
    // so each started trigger's rule exists at the moment of starting.
    for (size_t i = 0; i < m_arrTriggers.size();)
    {
        if (m_pRules->FindRule(m_arrTriggers[i]->RuleId()) < 0)
            RemoveTrigger(static_cast<int>(i));
        else
            ++i;
    }
    for (auto& pTrigger : m_arrTriggers)
        pTrigger->Start(*this, *m_pRules);
    // Resets the executed count that GetListImage reads to pick the icon column.
    m_notification.ResetExecuted();
}

void CHost::KillTriggerThreads(bool bWait)
{
    m_log.LogDebug("CHost::KillTriggerThreads()");
    for (auto& pTrigger : m_arrTriggers)
        pTrigger->RequestStop();
    // With bWait false the threads are only told to stop and may still be running on return.
    if (!bWait)
        return;
    // A copied host (a dialog's, a session snapshot) has the flags of running triggers but no
    // runs: Join returns at once for those.
    for (auto& pTrigger : m_arrTriggers)
        pTrigger->Join();
}

bool CHost::StartMonitoring()
{
    // An already running monitor returns true without starting the triggers again.
    if (m_bRunning)
        return true;
    // If the monitor thread cannot start, the triggers are left stopped.
    if (!StartThread(SM_MONITOR))
        return false;
    StartTriggerThreads();
    return true;
}

void CHost::StopMonitoring()
{
    KillTriggerThreads(false);
    Disconnect(false);
}

std::string CHost::GetDisplayText() const
{
    std::string strAddress = GetAddress();
    // The address is shown only when the ShowIP setting is on and an address is known; otherwise
    // the name.
    if (GetSettings().ShowIP && !strAddress.empty())
        return strAddress;
    return GetName();
}

bool CHost::IsSameHost(const CHost& other) const
{
    // scoped_lock takes both host locks together, avoiding a lock-order deadlock between two
    // hosts. A match needs the names to agree, or this host's address to equal the other's name,
    // plus equal login flag, user and password.
    std::scoped_lock lock(m_cs, other.m_cs);
    return (m_strName == other.m_strName || m_strAddress == other.m_strName) &&
           m_bLogin == other.m_bLogin && m_strUser == other.m_strUser &&
           m_strPassword == other.m_strPassword;
}

int CHost::GetListImage() const
{
    bool bExecuted = m_notification.m_nExecuted > 0;
    bool bTriggers = !m_arrTriggers.empty();
    // Row 0 when the values are valid, 1 when the monitor is not running, 2 when it runs without
    // valid values yet.
    int nRow = m_bValuesValid ? 0 : !m_bRunning ? 1 : 2;
    static constexpr int kImages[3][3] = {{3, 1, 7}, {4, 2, 8}, {5, 0, 6}};
    // Column 0 once a notification has executed, 2 when triggers exist, 1 otherwise; a running
    // host with valid values and triggers that has not fired gives kImages[0][2], which is 7.
    return kImages[nRow][bExecuted ? 0 : bTriggers ? 2 : 1];
}
} // namespace qv
