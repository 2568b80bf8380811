#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/Rule.h"
#include "hosts/Trigger.h"
#include "monitor/PDH.h"
#include "notify/Notification.h"

namespace qv
{
// A report position as the host's instance list of nCount entries can hold it: the position
// itself when inside the list, else 0 ("All"), so no position outside the list is ever stored.
int32_t ReportPositionInList(int32_t nPosition, size_t nCount);

// One entry of the session's host list: the host's monitor plus what the user chose for it
// (shown and reported instances, the process-list counter, averages), its triggers and its
// notification settings.
class CHost : public CPDH
{
public:
    explicit CHost(IMonitorPlatform* pPdh = nullptr, IMessageTarget* pTarget = nullptr);
    // Stops every trigger and waits for a test in progress before the monitor goes.
    ~CHost() override;

    CHost& operator=(const CHost& other);
    bool operator==(const CHost& other) const;

    void SetSelComboProcesses(int32_t nSelection);
    // The Process counter index a process-list selection shows, or -1 for none.
    static int32_t ProcessCounterOfSelection(int32_t nSelection);

    int AddTrigger(int32_t nKind, int32_t nIndex, const std::string& strRuleId);
    int TriggerExists(int32_t nKind, int32_t nIndex, const std::string& strRuleId) const;
    int RemoveTrigger(int32_t nKind, int32_t nIndex, const std::string& strRuleId);
    int RemoveTrigger(int nPosition);
    // Removes every trigger that uses the rule; returns how many.
    int RemoveTriggersOfRule(const std::string& strRuleId);
    bool UsesRule(const std::string& strRuleId) const;
    size_t GetTriggerCount() const { return m_arrTriggers.size(); }
    CTrigger& GetTrigger(size_t nPosition) { return *m_arrTriggers[nPosition]; }
    const CTrigger& GetTrigger(size_t nPosition) const { return *m_arrTriggers[nPosition]; }

    // Where the triggers find their rules (the session sets it when it takes the host).
    void SetRuleSource(const IRuleSource* pRules) { m_pRules = pRules; }
    const IRuleSource* GetRuleSource() const { return m_pRules; }

    void StartTriggerThreads();
    void KillTriggerThreads(bool bWait);
    // The connect command: the monitor when it is not running, then the triggers.
    bool StartMonitoring();
    // The disconnect command: triggers told to stop, then the monitor.
    void StopMonitoring();

    std::string GetDisplayText() const;
    // Whether other denotes the same host (the edit-host command's test).
    bool IsSameHost(const CHost& other) const;
    // The host's icon in the main window's list.
    int GetListImage() const;

    std::atomic<int32_t> m_bCheckAverage{0};
    std::atomic<int32_t> m_nComboCpu{0};
    std::atomic<int32_t> m_nComboDisk{0};
    std::atomic<int32_t> m_nComboNet{0};
    std::atomic<int32_t> m_nComboProcesses{0};
    std::atomic<int32_t> m_bTriggersActive{0};
    std::atomic<int32_t> m_nReportCpu{0};
    std::atomic<int32_t> m_nReportDisk{0};
    std::atomic<int32_t> m_nReportNet{0};
    // Held by pointer so that a running trigger never moves; copied by value.
    std::vector<std::unique_ptr<CTrigger>> m_arrTriggers;
    CNotification m_notification;

private:
    const IRuleSource* m_pRules = nullptr;
};
} // namespace qv
