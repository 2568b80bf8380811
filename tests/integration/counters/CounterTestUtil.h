// Small helpers of the counter integration tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/counters/CounterService.h"

namespace qv::pdh::test
{

// Output of a trusted, fixed command line.
inline std::string CommandOutput(const std::string& strCommand)
{
    std::string strOutput;
    if (FILE* pPipe = popen(strCommand.c_str(), "r"))
    {
        char arr[4096];
        std::size_t n = 0;
        while ((n = fread(arr, 1, sizeof(arr), pPipe)) > 0)
            strOutput.append(arr, n);
        pclose(pPipe);
    }
    return strOutput;
}

// A child that sleeps under a process name of its own (a link to sleep named strName in dir), so
// that no other program's processes come and go between its instances: "sleep" is run by test
// scripts all the time. Returns the pid, or -1.
inline pid_t StartNamedSleeper(const std::filesystem::path& dir, const std::string& strName)
{
    const std::filesystem::path pathLink = dir / strName;
    std::error_code ec;
    std::filesystem::create_symlink("/bin/sleep", pathLink, ec);
    if (ec)
        return -1;
    const pid_t nChild = fork();
    if (nChild == 0)
    {
        execl(pathLink.c_str(), strName.c_str(), "30", nullptr);
        _exit(127);
    }
    return nChild;
}

// A query with named counters, read as doubles.
class CQueryHelper
{
public:
    explicit CQueryHelper(CCounterService& service) : m_service(service)
    {
        EXPECT_EQ(m_service.OpenQuery(&m_hQuery), ERROR_SUCCESS);
    }
    ~CQueryHelper() { m_service.CloseQuery(m_hQuery); }
    PDH_STATUS Add(const std::string& strPath, PDH_HCOUNTER& hCounter)
    {
        return m_service.AddCounter(m_hQuery, strPath.c_str(), &hCounter);
    }
    PDH_STATUS Collect() { return m_service.CollectQueryData(m_hQuery); }
    double Value(PDH_HCOUNTER hCounter, PDH_STATUS* pStatus = nullptr)
    {
        PDH_FMT_COUNTERVALUE value;
        const PDH_STATUS nStatus =
            m_service.GetFormattedCounterValue(hCounter, PDH_FMT_DOUBLE, nullptr, &value);
        if (pStatus != nullptr)
            *pStatus = nStatus;
        else
            EXPECT_EQ(nStatus, ERROR_SUCCESS);
        return nStatus == ERROR_SUCCESS ? value.doubleValue : -1;
    }
    PDH_HQUERY Handle() const { return m_hQuery; }

private:
    CCounterService& m_service;
    PDH_HQUERY m_hQuery = nullptr;
};

// The monitor's counter set on a machine (object and counter names as looked up by index),
// with every instance the machine enumerates.
inline std::vector<std::string> MonitorCounterPaths(CCounterService& service,
                                                    const std::string& strMachine)
{
    auto Instances = [&](const char* szObject)
    {
        std::vector<char> arrCounters(102400), arrInstances(102400);
        std::uint32_t nCounters = 102400, nInstances = 102400;
        EXPECT_EQ(service.EnumObjectItems(strMachine.c_str(), szObject, arrCounters.data(),
                                          &nCounters, arrInstances.data(), &nInstances),
                  ERROR_SUCCESS)
            << szObject;
        std::vector<std::string> arr;
        for (const char* p = arrInstances.data(); *p != 0; p += std::strlen(p) + 1)
            if (std::string(p) != "_Total")
                arr.emplace_back(p);
        return arr;
    };
    const std::string strBase = "\\\\" + strMachine + "\\";
    std::vector<std::string> arrPaths = {
        strBase + "System\\System Up Time", strBase + "System\\Processes",
        strBase + "System\\Threads",        strBase + "Memory\\Committed Bytes",
        strBase + "Memory\\Pages/sec",      strBase + "Paging File(_Total)\\% Usage",
    };
    for (const std::string& strCpu : Instances("Processor"))
        arrPaths.push_back(strBase + "Processor(" + strCpu + ")\\% Processor Time");
    for (const std::string& strDisk : Instances("LogicalDisk"))
        for (const char* szCounter :
             {"Free Megabytes", "% Free Space", "Disk Read Bytes/sec", "Disk Write Bytes/sec",
              "% Disk Read Time", "% Disk Write Time"})
            arrPaths.push_back(strBase + "LogicalDisk(" + strDisk + ")\\" + szCounter);
    for (const std::string& strNet : Instances("Network Interface"))
        for (const char* szCounter : {"Current Bandwidth", "Bytes Received/sec", "Bytes Sent/sec"})
            arrPaths.push_back(strBase + "Network Interface(" + strNet + ")\\" + szCounter);
    return arrPaths;
}

inline const char* const s_arrProcessCounters[] = {
    "% Processor Time",  "Page Faults/sec",    "% Privileged Time", "Working Set Peak",
    "Working Set",       "Page File Bytes",    "Private Bytes",     "Thread Count",
    "Priority Base",     "Elapsed Time",       "ID Process",        "Handle Count",
    "IO Read Bytes/sec", "IO Write Bytes/sec", "IO Data Bytes/sec"};

} // namespace qv::pdh::test
