#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The texts in which every number the user sees is shown. Values are the monitor's signed 64-bit
// figures; each formatter reads them as its text needs (sizes and rates compare unsigned).
namespace qv
{
// "1023 B", "1.50 MB": binary prefixes, two decimals from 1 kB on.
std::string FormatBytes(std::int64_t nBytes);
// "512 B/s", "1.5 kB/s": binary prefixes, one decimal from 1 kB/s on.
std::string FormatByteRate(std::int64_t nBytesPerSec);
// "56.0 kbps", "100 Mbps": decimal prefixes; whole (truncated) numbers from 1 Mbps on.
std::string FormatBitRate(std::int64_t nBitsPerSec);
// "1 234 567": a space before every group of three digits.
std::string FormatCount(std::int64_t nCount);
std::string FormatNumber(std::int64_t nNumber);
// "42 %"
std::string FormatPercent(std::int64_t nPercent);
// A process's base priority as its class: "N/A", "Low (4)", "Normal (8)", "High (13)".
std::string FormatPriority(std::int64_t nPriority);
// Replaces %D (days), %H, %M, %S (two digits each) and %% in strPattern; any other "%x" pair is
// dropped. "Progress [%H:%M:%S]" is a typical pattern.
std::string FormatTimeSpan(std::int64_t nSeconds, std::string_view strPattern);
// "%D:%H:%M:%S" of the low 32 bits of the value taken as signed seconds: 90061 -> "1:01:01:01".
std::string FormatElapsed(std::int64_t nSeconds);
std::string FormatYesNo(bool bFlag);
} // namespace qv
