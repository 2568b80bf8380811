/*
 * Builds the exposition's samples from live objects: SampleSnapshot moves a host or monitor
 * snapshot, with a status code read apart from it, into a CHostSample; SampleHost then adds the
 * host's triggers, and SampleWriters reports the two log writers' queue and connect-failure
 * counters.
 */
#include "metrics/HostSample.h"

#include "dblog/LogWriter.h"
#include "hosts/Host.h"
#include "hosts/Rule.h"
#include "monitor/PDH.h"

namespace qv::metrics
{
CHostSample SampleMonitor(const CPDH& pdh)
{
    // The status code is not part of the snapshot; read just before it, it may lag the values
    // by one message at most.
    int32_t nStatus = pdh.m_nStatusCode;
    return SampleSnapshot(pdh.Snapshot(), nStatus);
}

CHostSample SampleSnapshot(CHostSnapshot snap, int32_t nStatus)
{
    CHostSample sample;
    sample.strName = std::move(snap.strName);
    sample.strAddress = std::move(snap.strAddress);
    sample.bValuesValid = snap.bValuesValid;
    sample.bNetwork = snap.bNetwork;
    sample.bDiskFree = snap.bDiskFree;
    sample.nStatus = nStatus;
    sample.nResult = snap.nResult;
    // An invalid snapshot leaves the instance lists and values empty, so nothing stale reaches
    // Render; name, address, flags, status and result are still copied.
    if (!sample.bValuesValid)
        return sample;
    sample.arrCpus = std::move(snap.arrCpus);
    sample.arrDisks = std::move(snap.arrDisks);
    sample.arrNets = std::move(snap.arrNets);
    sample.arrValues = std::move(snap.arrValues);
    return sample;
}

namespace
{
// Each trigger of the host with its firing count and its rule's text.
void AddTriggers(const CHost& host, CHostSample& sample)
{
    const IRuleSource* pRules = host.GetRuleSource();
    for (size_t i = 0; i < host.GetTriggerCount(); ++i)
    {
        const CTrigger& trigger = host.GetTrigger(i);
        CTriggerSample triggerSample;
        triggerSample.strResource = ResourceTypeText(trigger.Kind());
        triggerSample.nIndex = trigger.Index();
        triggerSample.strRuleId = trigger.RuleId();
        CRule rule;
        // The rule text comes from the rule source by id when there is a source and it finds the
        // rule; otherwise the trigger's own copy of the rule is used.
        triggerSample.strRule = pRules && pRules->CopyRule(triggerSample.strRuleId, rule)
                                    ? rule.m_strText
                                    : trigger.Rule().m_strText;
        // m_nFirings is atomic, so its current value is read while the trigger may still be
        // running.
        triggerSample.nFirings = trigger.m_nFirings;
        sample.arrTriggers.push_back(std::move(triggerSample));
    }
}
} // namespace

CHostSample SampleHost(const CHost& host)
{
    int32_t nStatus = host.m_nStatusCode;
    CHostSample sample = SampleSnapshot(host.Snapshot(), nStatus);
    AddTriggers(host, sample);
    return sample;
}

CHostSample SampleHost(const CHost& host, CHostSnapshot snap)
{
    // Here the caller took the snapshot earlier, so the status code is read after it rather than
    // before.
    CHostSample sample = SampleSnapshot(std::move(snap), host.m_nStatusCode);
    AddTriggers(host, sample);
    return sample;
}

std::vector<CWriterSample> SampleWriters(const dblog::LogWriter* pActivity,
                                         const dblog::LogWriter* pReport)
{
    std::vector<CWriterSample> arrWriters;
    // A null writer is left out, so the list holds zero, one or two entries.
    if (pActivity)
        arrWriters.push_back({"activity", pActivity->QueueSize(), pActivity->FailedConnects()});
    if (pReport)
        arrWriters.push_back({"report", pReport->QueueSize(), pReport->FailedConnects()});
    return arrWriters;
}
} // namespace qv::metrics
