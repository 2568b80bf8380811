#pragma once

#include <cstdint>
#include <string>

// The value texts of a host's resources and of its process list. They take plain values so that
// the host record can pass either a current value or an average: the same text serves both.
namespace qv
{
// Performance-name indexes of the Process object's counters that the process list can show.
namespace process_counter
{
constexpr int kProcessorTime = 6;
constexpr int kPageFaults = 28;
constexpr int kPrivilegedTime = 144;
constexpr int kWorkingSetPeak = 178;
constexpr int kWorkingSet = 180;
constexpr int kPageFileBytes = 184;
constexpr int kPrivateBytes = 186;
constexpr int kThreadCount = 680;
constexpr int kPriorityBase = 682;
constexpr int kElapsedTime = 684;
constexpr int kIdProcess = 784;
constexpr int kHandleCount = 952;
constexpr int kIoReadBytes = 1420;
constexpr int kIoWriteBytes = 1422;
constexpr int kIoDataBytes = 1424;
} // namespace process_counter

// A process's value for the counter the process list shows; empty for an unknown counter.
std::string FormatProcessValue(int nCounterIndex, std::int64_t nValue);

// "%s (%d%%)": a formatted value with a whole percentage.
std::string FormatWithPercent(const std::string& strValue, std::int64_t nPercent);

std::string FormatCpuLoadText(std::int64_t nPercent);
std::string FormatProcessesText(std::int64_t nCount);
std::string FormatThreadsText(std::int64_t nCount);
std::string FormatMemUsedText(std::int64_t nBytes);
std::string FormatPagesText(std::int64_t nPagesPerSec);
std::string FormatPagefileText(std::int64_t nPercent);
// Disk read or write: the rate and the percentage of time spent on it.
std::string FormatDiskRateText(std::int64_t nBytesPerSec, std::int64_t nPercentTime);
// Free space given in megabytes with its percentage; "N/A" when the host has no free-space
// figures (bDiskFree false).
std::string FormatDiskFreeText(bool bDiskFree, std::int64_t nFreeMegabytes,
                               std::int64_t nFreePercent);
// Share of the link used by a rate: rate x 100 / ((link + 8) / 8). The link speed in bits per
// second becomes bytes per second; the + 8 keeps the divisor at least 1 for an unknown (0) link.
std::uint64_t NetRatePercent(std::int64_t nBytesPerSec, std::int64_t nLinkBitsPerSec);
// Receive or send of an adapter: the rate and its share of the link; "N/A" when the host has no
// network figures (bNetwork false).
std::string FormatNetRateText(bool bNetwork, std::int64_t nBytesPerSec,
                              std::int64_t nLinkBitsPerSec);
std::string FormatNetLinkText(bool bNetwork, std::int64_t nLinkBitsPerSec);
} // namespace qv
