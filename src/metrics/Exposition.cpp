/*
 * Turns a scrape of host, trigger, log writer and process figures into one text page in the
 * classic Prometheus or the OpenMetrics format. Render first prepares each host's escaped label
 * strings (Prepare), then writes family by family: a HELP and TYPE header followed by one sample
 * line per host, instance, trigger or writer, so all samples of a family sit together under their
 * header. Values are scaled from the monitor's units into base units by the family tables. Label
 * values pass through AppendLabelValue, which escapes and replaces invalid UTF-8, while
 * ChooseFormat and ContentType pick the format from a scraper's Accept header.
 */
#include "metrics/Exposition.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace qv::metrics
{
namespace
{
// Appended once for each maximal invalid subpart found by NextPart, in place of those bytes; it is
// three bytes long, so the lambda in AppendLabelValue copies it unescaped like any multi-byte
// sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a UTF-8 lead byte promises (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF): the sequence's length and the range of its second byte; length 0 for a byte that
// cannot start a sequence.
struct CLead
{
    // Length 0 marks a byte that cannot lead a sequence (a stray continuation byte 0x80..0xBF, or
    // 0xC0, 0xC1, 0xF5..0xFF); nLow and nHigh default to the plain continuation range and are
    // narrowed only for four lead bytes.
    size_t nLength = 0;
    unsigned char nLow = 0x80;
    unsigned char nHigh = 0xBF;
};

// The narrowed ranges reject overlong and out-of-range forms at the second byte: after 0xE0 only
// 0xA0..0xBF, after 0xED only 0x80..0x9F, after 0xF0 only 0x90..0xBF, after 0xF4 only 0x80..0x8F.
CLead LeadOf(unsigned char c)
{
    if (c < 0x80)
        return {1};
    if (c >= 0xC2 && c <= 0xDF)
        return {2};
    if (c >= 0xE0 && c <= 0xEF)
        return {3, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
    if (c >= 0xF0 && c <= 0xF4)
        return {4, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
    return {0};
}

// The bytes at the start of str that form one valid sequence (returned true) or one maximal
// invalid subpart, which one replacement character stands for (returned false).
bool NextPart(std::string_view str, size_t& nLength)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(str[i]); };
    CLead lead = LeadOf(byte(0));
    // A lead byte that fails on its own, or whose second byte is out of range, counts as a
    // one-byte invalid part, so scanning resumes at the very next byte.
    nLength = 1;
    if (lead.nLength <= 1)
        return lead.nLength == 1;
    if (str.size() < 2 || byte(1) < lead.nLow || byte(1) > lead.nHigh)
        return false;
    nLength = 2;
    // Continuation bytes are taken only up to the promised length, and a truncated sequence stops
    // at the first non-continuation byte or the end of str. Example: E2 82 41 gives nLength 2 and
    // false, so both bytes become one replacement and 41 is read next as ASCII.
    while (nLength < lead.nLength && nLength < str.size() && (byte(nLength) & 0xC0) == 0x80)
        ++nLength;
    return nLength == lead.nLength;
}

template <typename Emit> void ForEachValidPart(std::string_view str, Emit emit)
{
    size_t i = 0;
    // Each step advances by at least one byte, since NextPart sets nLength to 1 or more, so the
    // loop ends; an empty str emits nothing.
    while (i < str.size())
    {
        size_t nLength = 0;
        bool bValid = NextPart(str.substr(i), nLength);
        emit(bValid ? str.substr(i, nLength) : kReplacement);
        i += nLength;
    }
}

void AppendDouble(std::string& strOut, double dValue)
{
    char sz[32];
    // Whole numbers as integers: the shortest form would write 125000000 as 1.25e+08.
    if (dValue < 1e18 && dValue > -1e18 &&
        dValue == static_cast<double>(static_cast<int64_t>(dValue)))
    {
        auto [p, ec] = std::to_chars(sz, sz + sizeof(sz), static_cast<int64_t>(dValue));
        // On a to_chars error the appended range sz..sz is empty.
        strOut.append(sz, ec == std::errc() ? p : sz);
        return;
    }
    auto [p, ec] = std::to_chars(sz, sz + sizeof(sz), dValue);
    strOut.append(sz, ec == std::errc() ? p : sz);
}

void AppendUnsigned(std::string& strOut, uint64_t nValue)
{
    char sz[24];
    auto [p, ec] = std::to_chars(sz, sz + sizeof(sz), nValue);
    strOut.append(sz, ec == std::errc() ? p : sz);
}

struct CFamily
{
    const char* pszName; // with _total for counters
    const char* pszType;
    const char* pszHelp;
};

// Both header lines carry the family name; for a counter in OpenMetrics a trailing _total is cut
// from them while the sample lines keep it, so a family named x_total is headed x but sampled as
// x_total.
void AppendHeader(std::string& strOut, const CFamily& family, Format format)
{
    std::string_view strName = family.pszName;
    // OpenMetrics names the counter family without its sample suffix.
    if (format == Format::OpenMetrics && std::strcmp(family.pszType, "counter") == 0 &&
        strName.ends_with("_total"))
        strName.remove_suffix(6);
    strOut += "# HELP ";
    strOut += strName;
    strOut += ' ';
    strOut += family.pszHelp;
    strOut += "\n# TYPE ";
    strOut += strName;
    strOut += ' ';
    strOut += family.pszType;
    strOut += '\n';
}

// name{labels} value
void AppendSample(std::string& strOut, const char* pszName, std::string_view strLabels,
                  double dValue)
{
    // strLabels arrives already escaped and joined with commas; an empty one writes the bare name,
    // as for the process figures.
    strOut += pszName;
    if (!strLabels.empty())
    {
        strOut += '{';
        strOut += strLabels;
        strOut += '}';
    }
    strOut += ' ';
    AppendDouble(strOut, dValue);
    strOut += '\n';
}

// How a monitor value becomes a series.
struct CValueFamily
{
    CFamily family;
    MonitorMetric nMetric;
    // Converts the monitor's unit into the base unit the name states: 0.01 turns percent into a
    // ratio, 1048576 turns megabytes into bytes, 0.125 turns bits into bytes.
    double dScale;
};

// Which flag of the host sample must be set before a list family is written for that host; without
// it the host's instances of that family are left out, not written as zeros.
enum class Needs
{
    Nothing,
    DiskFree,
    Network
};

struct CListFamily
{
    CValueFamily value;
    Needs needs;
};

// Single-value families: Render writes only slot 0 of the metric's values for each valid host. The
// page file's percent becomes a ratio, so 37 is written as 0.37.
const CValueFamily kHostFamilies[] = {
    {{"quorvane_host_uptime_seconds", "gauge", "Time since the host started."}, Uptime, 1},
    {{"quorvane_host_processes", "gauge", "Processes running on the host."}, CpuProcesses, 1},
    {{"quorvane_host_threads", "gauge", "Threads running on the host."}, CpuThreads, 1},
    {{"quorvane_memory_committed_bytes", "gauge", "Memory committed on the host."}, MemUsed, 1},
    {{"quorvane_memory_pages_per_second", "gauge", "Pages read from or written to disk."},
     MemPages,
     1},
    {{"quorvane_pagefile_usage_ratio", "gauge", "Share of the page file in use."},
     MemPagefile,
     0.01},
};

// Families with one sample per list instance; which list (CPU, disk or network) is taken from
// GetMetricInfo of the metric in Render, not from this table. Example: a link of 1000000000 bits
// per second is written as 125000000 bytes per second.
const CListFamily kListFamilies[] = {
    {{{"quorvane_cpu_usage_ratio", "gauge",
       "Processor time in use; the first instance is the mean."},
      CpuLoad,
      0.01},
     Needs::Nothing},
    {{{"quorvane_disk_free_bytes", "gauge", "Free space of the disk."}, DiskFree, 1048576.0},
     Needs::DiskFree},
    {{{"quorvane_disk_free_ratio", "gauge", "Free share of the disk."}, DiskFreePer, 0.01},
     Needs::DiskFree},
    {{{"quorvane_disk_read_bytes_per_second", "gauge", "Bytes read from the disk."}, DiskRead, 1},
     Needs::Nothing},
    {{{"quorvane_disk_write_bytes_per_second", "gauge", "Bytes written to the disk."},
      DiskWrite,
      1},
     Needs::Nothing},
    {{{"quorvane_disk_read_time_ratio", "gauge", "Share of time the disk was reading."},
      DiskReadPer,
      0.01},
     Needs::Nothing},
    {{{"quorvane_disk_write_time_ratio", "gauge", "Share of time the disk was writing."},
      DiskWritePer,
      0.01},
     Needs::Nothing},
    {{{"quorvane_network_receive_bytes_per_second", "gauge", "Bytes received by the adapter."},
      NetRx,
      1},
     Needs::Network},
    {{{"quorvane_network_transmit_bytes_per_second", "gauge", "Bytes sent by the adapter."},
      NetTx,
      1},
     Needs::Network},
    {{{"quorvane_network_link_speed_bytes_per_second", "gauge", "Link speed of the adapter."},
      NetLink,
      0.125},
     Needs::Network},
};

// Families outside the tables, each written by its own loop in Render; the counters keep _total in
// their names for AppendHeader to cut in OpenMetrics.
const CFamily kUp = {"quorvane_host_up", "gauge", "1 while the host's values are valid, else 0."};
const CFamily kStatus = {"quorvane_host_status", "gauge",
                         "Last status code of the host's monitor (5 values ready, 9 failed)."};
const CFamily kResult = {"quorvane_host_last_result", "gauge",
                         "Result of the monitor's last run: 0, or the negative failing step."};
const CFamily kFirings = {"quorvane_trigger_firings_total", "counter",
                          "Times the trigger fired since it was loaded."};
const CFamily kQueue = {"quorvane_log_writer_queue_rows", "gauge",
                        "Rows waiting in the log writer's queue."};
const CFamily kFailedConnects = {"quorvane_log_writer_connect_failures_total", "counter",
                                 "Failed connects of the log writer to its data source."};
const CFamily kCpuSeconds = {"quorvane_process_cpu_seconds_total", "counter",
                             "CPU time used by this process."};
const CFamily kResident = {"quorvane_process_resident_memory_bytes", "gauge",
                           "Resident memory of this process."};

// Any list other than Cpu and Disk is taken as the network list.
const std::vector<std::string>& ListOf(const CHostSample& host, MetricList list)
{
    return list == MetricList::Cpu    ? host.arrCpus
           : list == MetricList::Disk ? host.arrDisks
                                      : host.arrNets;
}

// Per host: its escaped labels and, per list, the escaped instance labels. Equal names (kept
// side by side by the monitor) and equal hosts get "#k" so no two series share their labels.
struct CPreparedHost
{
    const CHostSample* pHost = nullptr;
    std::string strLabels;
    // Indexed 0 for CPU, 1 for disk and 2 for network, as InstancesOf reads it; each entry is a
    // full label string with the host labels in front, so a sample line needs no further joining.
    std::vector<std::string> arrInstances[3];
};

// Only a name equal to the one just before it counts as a duplicate, and a run of equal names is
// numbered from its second member. Example: sda, sda, sda, sdb give instance values sda, sda#1,
// sda#2, sdb.
void PrepareInstances(const std::vector<std::string>& arrNames, const std::string& strHostLabels,
                      std::vector<std::string>& arrOut)
{
    arrOut.reserve(arrNames.size());
    int nSame = 0;
    for (size_t i = 0; i < arrNames.size(); ++i)
    {
        nSame = i > 0 && arrNames[i] == arrNames[i - 1] ? nSame + 1 : 0;
        std::string str = strHostLabels + ",instance=\"";
        AppendLabelValue(str, arrNames[i]);
        if (nSame)
        {
            str += '#';
            AppendUnsigned(str, static_cast<uint64_t>(nSame));
        }
        str += '"';
        arrOut.push_back(std::move(str));
    }
}

std::vector<CPreparedHost> Prepare(const std::vector<CHostSample>& arrHosts)
{
    // One prepared entry per host in the same order, each pointing into arrHosts, which must
    // outlive the result.
    std::vector<CPreparedHost> arrPrepared(arrHosts.size());
    std::unordered_map<std::string, int> mapSeen;
    for (size_t i = 0; i < arrHosts.size(); ++i)
    {
        const CHostSample& host = arrHosts[i];
        CPreparedHost& prepared = arrPrepared[i];
        prepared.pHost = &host;
        std::string strKey = host.strName;
        // The NUL byte separates name and address in the key, so different splits of the same
        // characters do not collide.
        strKey += '\0';
        strKey += host.strAddress;
        // Counts earlier hosts with the same name and address anywhere in the list: the first
        // keeps its name, the second gets #1 in its host label, the third #2; the address label is
        // not numbered.
        int nSeen = mapSeen[strKey]++;
        prepared.strLabels = "host=\"";
        AppendLabelValue(prepared.strLabels, host.strName);
        if (nSeen)
        {
            prepared.strLabels += '#';
            AppendUnsigned(prepared.strLabels, static_cast<uint64_t>(nSeen));
        }
        prepared.strLabels += "\",address=\"";
        AppendLabelValue(prepared.strLabels, host.strAddress);
        prepared.strLabels += '"';
        // Hosts without valid values get only their host labels; their instance lists stay empty
        // and Render writes no instance samples for them.
        if (!host.bValuesValid)
            continue;
        PrepareInstances(host.arrCpus, prepared.strLabels, prepared.arrInstances[0]);
        PrepareInstances(host.arrDisks, prepared.strLabels, prepared.arrInstances[1]);
        PrepareInstances(host.arrNets, prepared.strLabels, prepared.arrInstances[2]);
    }
    return arrPrepared;
}

const std::vector<std::string>& InstancesOf(const CPreparedHost& host, MetricList list)
{
    return host.arrInstances[list == MetricList::Cpu ? 0 : list == MetricList::Disk ? 1 : 2];
}

// The q value the Accept header gives a media type, or -1 when it does not name it.
double QualityOf(std::string_view strAccept, std::string_view strType)
{
    double dBest = -1;
    while (!strAccept.empty())
    {
        // Each comma-separated range is judged on its own; parameters after the first semicolon
        // are scanned for q, and any other parameter is ignored.
        size_t nComma = strAccept.find(',');
        std::string_view strRange = strAccept.substr(0, nComma);
        strAccept = nComma == std::string_view::npos ? "" : strAccept.substr(nComma + 1);
        auto trim = [](std::string_view s)
        {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
                s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
                s.remove_suffix(1);
            return s;
        };
        size_t nSemi = strRange.find(';');
        std::string_view strMedia = trim(strRange.substr(0, nSemi));
        if (strMedia.size() != strType.size() ||
            !std::equal(strMedia.begin(), strMedia.end(), strType.begin(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            continue;
        double dQ = 1;
        while (nSemi != std::string_view::npos)
        {
            strRange = strRange.substr(nSemi + 1);
            nSemi = strRange.find(';');
            std::string_view strParam = trim(strRange.substr(0, nSemi));
            if (strParam.size() > 2 && (strParam[0] == 'q' || strParam[0] == 'Q') &&
                strParam[1] == '=')
                dQ = std::strtod(std::string(strParam.substr(2)).c_str(), nullptr);
        }
        dBest = std::max(dBest, dQ);
    }
    return dBest;
}
} // namespace

// Example: "application/openmetrics-text;q=0.5, text/plain;q=0.9" gives 0.5 against 0.9 and the
// classic format, while "application/openmetrics-text;version=1.0.0" alone gives 1 against -1 and
// OpenMetrics. An empty header, or q=0 for OpenMetrics, gives the classic format.
Format ChooseFormat(std::string_view strAccept)
{
    double dOpen = QualityOf(strAccept, "application/openmetrics-text");
    if (dOpen <= 0)
        return Format::Prometheus;
    double dOther = std::max({QualityOf(strAccept, "text/plain"), QualityOf(strAccept, "text/*"),
                              QualityOf(strAccept, "*/*")});
    return dOpen >= dOther ? Format::OpenMetrics : Format::Prometheus;
}

const char* ContentType(Format format)
{
    return format == Format::OpenMetrics ? "application/openmetrics-text; version=1.0.0; "
                                           "charset=utf-8"
                                         : "text/plain; version=0.0.4; charset=utf-8";
}

void AppendLabelValue(std::string& strOut, std::string_view strValue)
{
    // The common case, plain ASCII without anything to escape, is copied at once.
    bool bPlain = true;
    // Control characters other than line feed, such as tab or carriage return, are not escaped on
    // either path.
    for (char c : strValue)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\\' || c == '"' || c == '\n')
        {
            bPlain = false;
            break;
        }
    if (bPlain)
    {
        strOut += strValue;
        return;
    }
    ForEachValidPart(strValue,
                     [&](std::string_view strPart)
                     {
                         // Parts longer than one byte are valid multi-byte sequences or the
                         // replacement and are copied as they are; only a single ASCII byte can
                         // need escaping.
                         if (strPart.size() != 1)
                             strOut += strPart;
                         else if (strPart[0] == '\\')
                             strOut += "\\\\";
                         else if (strPart[0] == '"')
                             strOut += "\\\"";
                         else if (strPart[0] == '\n')
                             strOut += "\\n";
                         else
                             strOut += strPart;
                     });
}

// Unlike AppendLabelValue nothing is escaped; the output can be longer than the input, since one
// invalid byte becomes three.
std::string ValidUtf8(std::string_view strText)
{
    std::string strOut;
    strOut.reserve(strText.size());
    ForEachValidPart(strText, [&](std::string_view strPart) { strOut += strPart; });
    return strOut;
}

std::string Render(const CScrape& scrape, const CProcessSample& process, Format format)
{
    // Labels are built once per host here and reused by every family below.
    std::vector<CPreparedHost> arrHosts = Prepare(scrape.arrHosts);
    std::string strOut;
    // The reservation is only an estimate of the page size; the string grows past it as needed.
    strOut.reserve(256 + scrape.arrHosts.size() * 3000);

    AppendHeader(strOut, kUp, format);
    // Up, status and last result are written for every host, valid or not, so a host that is down
    // still shows with up at 0.
    for (const CPreparedHost& host : arrHosts)
        AppendSample(strOut, kUp.pszName, host.strLabels, host.pHost->bValuesValid ? 1 : 0);
    AppendHeader(strOut, kStatus, format);
    for (const CPreparedHost& host : arrHosts)
        AppendSample(strOut, kStatus.pszName, host.strLabels, host.pHost->nStatus);
    AppendHeader(strOut, kResult, format);
    for (const CPreparedHost& host : arrHosts)
        AppendSample(strOut, kResult.pszName, host.strLabels, host.pHost->nResult);

    // Values only while they are valid: a host that is down has no figures, not zeros.
    for (const CValueFamily& family : kHostFamilies)
    {
        AppendHeader(strOut, family.family, format);
        for (const CPreparedHost& host : arrHosts)
        {
            // Only slot 0 is read; a valid host whose slot for this metric is empty is skipped.
            const std::vector<int64_t>& arrValues = host.pHost->arrValues[family.nMetric];
            if (host.pHost->bValuesValid && !arrValues.empty())
                AppendSample(strOut, family.family.pszName, host.strLabels,
                             static_cast<double>(arrValues[0]) * family.dScale);
        }
    }
    for (const CListFamily& family : kListFamilies)
    {
        const CValueFamily& value = family.value;
        AppendHeader(strOut, value.family, format);
        MetricList list = GetMetricInfo(value.nMetric).list;
        for (const CPreparedHost& host : arrHosts)
        {
            const CHostSample& sample = *host.pHost;
            if (!sample.bValuesValid || (family.needs == Needs::DiskFree && !sample.bDiskFree) ||
                (family.needs == Needs::Network && !sample.bNetwork))
                continue;
            const std::vector<int64_t>& arrValues = sample.arrValues[value.nMetric];
            const std::vector<std::string>& arrInstances = InstancesOf(host, list);
            // Taking the least of the value count, the prepared label count and the host's list
            // length keeps every index in range when the three disagree; extra values or names are
            // dropped.
            size_t nCount =
                std::min({arrValues.size(), arrInstances.size(), ListOf(sample, list).size()});
            for (size_t i = 0; i < nCount; ++i)
                AppendSample(strOut, value.family.pszName, arrInstances[i],
                             static_cast<double>(arrValues[i]) * value.dScale);
        }
    }

    // One firings sample per trigger of each host, written whether or not the host's values are
    // valid.
    AppendHeader(strOut, kFirings, format);
    for (const CPreparedHost& host : arrHosts)
    {
        for (const CTriggerSample& trigger : host.pHost->arrTriggers)
        {
            std::string strLabels = host.strLabels + ",resource=\"";
            AppendLabelValue(strLabels, trigger.strResource);
            strLabels += "\",index=\"";
            // A negative index is written as 0.
            AppendUnsigned(strLabels, static_cast<uint64_t>(std::max(trigger.nIndex, 0)));
            strLabels += "\",rule_id=\"";
            AppendLabelValue(strLabels, trigger.strRuleId);
            strLabels += "\",rule=\"";
            AppendLabelValue(strLabels, trigger.strRule);
            strLabels += '"';
            AppendSample(strOut, kFirings.pszName, strLabels,
                         static_cast<double>(trigger.nFirings));
        }
    }

    AppendHeader(strOut, kQueue, format);
    for (const CWriterSample& writer : scrape.arrWriters)
    {
        // Writers are labelled by their name alone.
        std::string strLabels = "writer=\"";
        AppendLabelValue(strLabels, writer.strName);
        strLabels += '"';
        AppendSample(strOut, kQueue.pszName, strLabels, static_cast<double>(writer.nQueued));
    }
    AppendHeader(strOut, kFailedConnects, format);
    for (const CWriterSample& writer : scrape.arrWriters)
    {
        std::string strLabels = "writer=\"";
        AppendLabelValue(strLabels, writer.strName);
        strLabels += '"';
        AppendSample(strOut, kFailedConnects.pszName, strLabels,
                     static_cast<double>(writer.nFailedConnects));
    }

    // Both process families, headers included, are left out when /proc/self/stat could not be
    // read.
    if (process.bValid)
    {
        AppendHeader(strOut, kCpuSeconds, format);
        AppendSample(strOut, kCpuSeconds.pszName, {}, process.dCpuSeconds);
        AppendHeader(strOut, kResident, format);
        AppendSample(strOut, kResident.pszName, {}, process.dResidentBytes);
    }
    // OpenMetrics requires the page to end with this marker; the classic format has none.
    if (format == Format::OpenMetrics)
        strOut += "# EOF\n";
    return strOut;
}

CProcessSample ReadProcessSample()
{
    CProcessSample sample;
    char sz[1024] = {};
    FILE* f = std::fopen("/proc/self/stat", "r");
    // Every failure path returns the sample with bValid false, which makes Render omit the process
    // families.
    if (!f)
        return sample;
    // At most 1023 bytes are read, so the zeroed buffer keeps the text NUL-terminated for sscanf.
    size_t n = std::fread(sz, 1, sizeof(sz) - 1, f);
    std::fclose(f);
    // The command name may hold blanks and parentheses: fields are counted after the last ')'.
    std::string_view str(sz, n);
    size_t nParen = str.rfind(')');
    if (nParen == std::string_view::npos)
        return sample;
    unsigned long long nUser = 0, nSystem = 0;
    long long nRss = 0;
    // Fields 3..: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime cutime cstime priority nice threads itrealvalue starttime vsize rss.
    if (std::sscanf(sz + nParen + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d "
                    "%*d %*u %*u %lld",
                    &nUser, &nSystem, &nRss) != 3)
        return sample;
    long nTicks = sysconf(_SC_CLK_TCK);
    long nPage = sysconf(_SC_PAGESIZE);
    if (nTicks <= 0 || nPage <= 0)
        return sample;
    // utime and stime count clock ticks: 250 ticks at 100 ticks per second give 2.5 seconds; rss
    // counts pages: 1000 pages of 4096 bytes give 4096000 bytes.
    sample.dCpuSeconds = static_cast<double>(nUser + nSystem) / static_cast<double>(nTicks);
    sample.dResidentBytes = static_cast<double>(nRss) * static_cast<double>(nPage);
    sample.bValid = true;
    return sample;
}
} // namespace qv::metrics
