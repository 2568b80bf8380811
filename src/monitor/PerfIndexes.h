/*
 * The indexes are inline constexpr, so every file that includes this header shares one definition
 * without link clashes. Object indexes use the kObj prefix and counter indexes the kCtr prefix.
 */
#pragma once

#include <cstdint>
#include <string>

namespace qv
{
// Performance-name indexes of the objects and counters the monitor uses.
inline constexpr uint32_t kObjSystem = 2;
inline constexpr uint32_t kObjMemory = 4;
inline constexpr uint32_t kObjProcess = 230;
inline constexpr uint32_t kObjPhysicalDisk = 234;
inline constexpr uint32_t kObjLogicalDisk = 236;
inline constexpr uint32_t kObjProcessor = 238;
inline constexpr uint32_t kObjObjects = 260;
inline constexpr uint32_t kObjNetworkInterface = 510;
inline constexpr uint32_t kObjPagingFile = 700;

inline constexpr uint32_t kCtrProcessorTime = 6;
inline constexpr uint32_t kCtrCommittedBytes = 26;
inline constexpr uint32_t kCtrPagesPerSec = 40;
inline constexpr uint32_t kCtrPrivilegedTime = 144;
inline constexpr uint32_t kCtrDiskReadTime = 202;
inline constexpr uint32_t kCtrDiskWriteTime = 204;
inline constexpr uint32_t kCtrDiskReadBytes = 220;
inline constexpr uint32_t kCtrDiskWriteBytes = 222;
inline constexpr uint32_t kCtrProcesses = 248;
inline constexpr uint32_t kCtrThreads = 250;
inline constexpr uint32_t kCtrBytesReceived = 264;
inline constexpr uint32_t kCtrFreeSpace = 408;
inline constexpr uint32_t kCtrFreeMegabytes = 410;
inline constexpr uint32_t kCtrBytesSent = 506;
inline constexpr uint32_t kCtrCurrentBandwidth = 520;
inline constexpr uint32_t kCtrSystemUpTime = 674;
inline constexpr uint32_t kCtrUsage = 702;
} // namespace qv
