/*
 * Builds the value texts of a host's resources and its process list by handing plain figures to
 * ValueFormat's formatters. Process counters go through a table keyed by counter index. Disk and
 * network rates add a percentage through FormatWithPercent, the network one computed by
 * NetRatePercent. Nothing is kept between calls.
 */
#include "format/ResourceText.h"

#include "common/StringFormat.h"
#include "format/ValueFormat.h"

namespace qv
{
namespace
{
struct SProcessFormatter
{
    int nCounterIndex;
    std::string (*pfnFormat)(std::int64_t);
};

// FormatProcessValue searches this table front to back. Each index appears once, and an index not
// listed gives an empty text.
constexpr SProcessFormatter kProcessFormatters[] = {
    {process_counter::kPriorityBase, FormatPriority},
    {process_counter::kProcessorTime, FormatPercent},
    {process_counter::kPrivilegedTime, FormatPercent},
    {process_counter::kElapsedTime, FormatElapsed},
    {process_counter::kHandleCount, FormatCount},
    {process_counter::kPageFaults, FormatCount},
    {process_counter::kThreadCount, FormatCount},
    {process_counter::kIoReadBytes, FormatByteRate},
    {process_counter::kIoWriteBytes, FormatByteRate},
    {process_counter::kIoDataBytes, FormatByteRate},
    {process_counter::kPrivateBytes, FormatBytes},
    {process_counter::kWorkingSet, FormatBytes},
    {process_counter::kWorkingSetPeak, FormatBytes},
    {process_counter::kPageFileBytes, FormatBytes},
    {process_counter::kIdProcess, FormatNumber},
};
} // namespace

std::string FormatProcessValue(int nCounterIndex, std::int64_t nValue)
{
    for (const SProcessFormatter& formatter : kProcessFormatters)
    {
        if (formatter.nCounterIndex == nCounterIndex)
            return formatter.pfnFormat(nValue);
    }
    return {};
}

std::string FormatWithPercent(const std::string& strValue, std::int64_t nPercent)
{
    // Example: "1.5 MB/s" with 12 gives "1.5 MB/s (12%)".
    return Format("%s (%lld%%)", strValue.c_str(), static_cast<long long>(nPercent));
}

std::string FormatCpuLoadText(std::int64_t nPercent)
{
    // The CPU load and pagefile texts are FormatPercent's "42 %". The counts below use
    // FormatNumber, which adds no digit grouping.
    return FormatPercent(nPercent);
}

std::string FormatProcessesText(std::int64_t nCount)
{
    return FormatNumber(nCount);
}

std::string FormatThreadsText(std::int64_t nCount)
{
    return FormatNumber(nCount);
}

std::string FormatMemUsedText(std::int64_t nBytes)
{
    return FormatBytes(nBytes);
}

std::string FormatPagesText(std::int64_t nPagesPerSec)
{
    return FormatNumber(nPagesPerSec);
}

std::string FormatPagefileText(std::int64_t nPercent)
{
    return FormatPercent(nPercent);
}

std::string FormatDiskRateText(std::int64_t nBytesPerSec, std::int64_t nPercentTime)
{
    return FormatWithPercent(FormatByteRate(nBytesPerSec), nPercentTime);
}

std::string FormatDiskFreeText(bool bDiskFree, std::int64_t nFreeMegabytes,
                               std::int64_t nFreePercent)
{
    if (!bDiskFree)
        return "N/A";
    // Unsigned so that an absurd figure wraps instead of overflowing.
    const auto nBytes = static_cast<std::int64_t>(static_cast<std::uint64_t>(nFreeMegabytes) *
                                                  std::uint64_t{1048576});
    // Example: 2048 MB at 25 % becomes 2147483648 bytes and reads "2.00 GB (25%)".
    return FormatWithPercent(FormatBytes(nBytes), nFreePercent);
}

std::uint64_t NetRatePercent(std::int64_t nBytesPerSec, std::int64_t nLinkBitsPerSec)
{
    // Example: a link of 100000000 bps gives 100000008 / 8 = 12500001, so a rate of 1250000 B/s
    // shows 9, not 10. A link from -1 to -8, taken unsigned, wraps the sum below 8 and gives 0,
    // which the next line replaces with 1.
    const std::uint64_t nDivisor = (static_cast<std::uint64_t>(nLinkBitsPerSec) + 8) / 8;
    return static_cast<std::uint64_t>(nBytesPerSec) * 100 / (nDivisor == 0 ? 1 : nDivisor);
}

std::string FormatNetRateText(bool bNetwork, std::int64_t nBytesPerSec,
                              std::int64_t nLinkBitsPerSec)
{
    if (!bNetwork)
        return "N/A";
    // The unsigned share is cast back to signed for FormatWithPercent's %lld.
    return FormatWithPercent(FormatByteRate(nBytesPerSec), static_cast<std::int64_t>(NetRatePercent(
                                                               nBytesPerSec, nLinkBitsPerSec)));
}

std::string FormatNetLinkText(bool bNetwork, std::int64_t nLinkBitsPerSec)
{
    if (!bNetwork)
        return "N/A";
    return FormatBitRate(nLinkBitsPerSec);
}
} // namespace qv
