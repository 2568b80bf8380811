/*
 * Turns the monitor's signed 64-bit figures into display text. Sizes and rates share FormatBinary,
 * which picks a power of 1024 by comparing the value unsigned and takes its printf format from a
 * unit table. Bit rates step by 1000, and whole numbers print through U. FormatTimeSpan expands a
 * small %-pattern, which FormatElapsed feeds with 32-bit seconds.
 */
#include "format/ValueFormat.h"

#include <cmath>

#include "common/StringFormat.h"

namespace qv
{
namespace
{
// printf's "%llu" needs the exact type; std::uint64_t is unsigned long here.
unsigned long long U(std::int64_t n)
{
    // A negative figure prints as its unsigned 64-bit value: -1 gives 18446744073709551615.
    return static_cast<unsigned long long>(static_cast<std::uint64_t>(n));
}

// The six units of a binary-prefixed size or rate; index 0 is the unscaled unit.
struct SBinaryUnits
{
    const char* pszWhole;
    const char* arrScaled[5];
};

std::string FormatBinary(std::int64_t nValue, const SBinaryUnits& units)
{
    const std::uint64_t nUnsigned = static_cast<std::uint64_t>(nValue);
    // Below 1024, the value prints whole with %llu.
    if (nUnsigned < (std::uint64_t{1} << 10))
        return Format(units.pszWhole, U(nValue));
    int nUnit = 0;
    // Stops at the largest power reached, at most PB. Example: 1572864 reaches 2^20 but not 2^30,
    // so nUnit is 1 and ldexp divides by 2^20, giving "1.50 MB".
    while (nUnit < 4 && nUnsigned >= (std::uint64_t{1} << (10 * (nUnit + 2))))
        ++nUnit;
    // The scaled figure is taken from the signed value, as the monitor stores it.
    const double dScaled = std::ldexp(static_cast<double>(nValue), -10 * (nUnit + 1));
    return Format(units.arrScaled[nUnit], dScaled);
}

constexpr SBinaryUnits kByteUnits = {"%llu B",
                                     {"%.2f kB", "%.2f MB", "%.2f GB", "%.2f TB", "%.2f PB"}};
constexpr SBinaryUnits kByteRateUnits = {
    "%llu B/s", {"%.1f kB/s", "%.1f MB/s", "%.1f GB/s", "%.1f TB/s", "%.1f PB/s"}};
} // namespace

std::string FormatBytes(std::int64_t nBytes)
{
    return FormatBinary(nBytes, kByteUnits);
}

std::string FormatByteRate(std::int64_t nBytesPerSec)
{
    return FormatBinary(nBytesPerSec, kByteRateUnits);
}

std::string FormatBitRate(std::int64_t nBitsPerSec)
{
    const std::uint64_t v = static_cast<std::uint64_t>(nBitsPerSec);
    if (v < 1000)
        return Format("%llu bps", U(nBitsPerSec));
    if (v < 1000000)
        return Format("%.1f kbps", static_cast<double>(v) * 0.001);
    // From Mbps on the figure is truncated to a whole number, never rounded up.
    static const char* const arrUnits[] = {"%llu Mbps", "%llu Gbps", "%llu Tbps", "%llu Pbps"};
    // Integer division truncates: 2500000000 gives 2500 Mbps, and then 2 with Gbps.
    std::uint64_t nScaled = v / 1000 / 1000;
    int nUnit = 0;
    while (nUnit < 3 && nScaled >= 1000)
    {
        nScaled /= 1000;
        ++nUnit;
    }
    return Format(arrUnits[nUnit], static_cast<unsigned long long>(nScaled));
}

std::string FormatCount(std::int64_t nCount)
{
    std::string str = Format("%llu", U(nCount));
    // Inserts from the right so that earlier positions stay valid. "1234567" gets a space at 4 and
    // then at 1, giving "1 234 567"; three digits or fewer get no space.
    for (int nPos = static_cast<int>(str.size()) - 3; nPos > 0; nPos -= 3)
        str.insert(static_cast<size_t>(nPos), 1, ' ');
    return str;
}

std::string FormatNumber(std::int64_t nNumber)
{
    return Format("%llu", U(nNumber));
}

std::string FormatPercent(std::int64_t nPercent)
{
    return Format("%llu %%", U(nPercent));
}

std::string FormatPriority(std::int64_t nPriority)
{
    const std::uint64_t v = static_cast<std::uint64_t>(nPriority);
    if (v == 0)
        return "N/A";
    // Compared unsigned: 1 to 7 is Low, 8 is Normal, and anything above, negatives included, is
    // High.
    if (v <= 7)
        return Format("Low (%llu)", U(nPriority));
    if (v == 8)
        return Format("Normal (%llu)", U(nPriority));
    return Format("High (%llu)", U(nPriority));
}

std::string FormatTimeSpan(std::int64_t nSeconds, std::string_view strPattern)
{
    // Each part is what is left after the larger ones. Example: 3725 gives 0 days, 1 hour, 62 - 60
    // = 2 minutes and 5 seconds.
    const std::int64_t nDays = nSeconds / 86400;
    const std::int64_t nHours = nSeconds / 3600 - nDays * 24;
    const std::int64_t nMinutes = nSeconds / 60 - (nSeconds / 3600) * 60;
    const std::int64_t nSecs = nSeconds - (nSeconds / 60) * 60;

    std::string str;
    for (size_t i = 0; i < strPattern.size(); ++i)
    {
        const char ch = strPattern[i];
        if (ch != '%')
        {
            str += ch;
            continue;
        }
        // A lone % at the end of the pattern is dropped.
        if (++i >= strPattern.size())
            break;
        switch (strPattern[i])
        {
        case '%':
            str += '%';
            break;
        case 'D':
            str += Format("%lld", static_cast<long long>(nDays));
            break;
        case 'H':
            str += Format("%02lld", static_cast<long long>(nHours));
            break;
        case 'M':
            str += Format("%02lld", static_cast<long long>(nMinutes));
            break;
        case 'S':
            str += Format("%02lld", static_cast<long long>(nSecs));
            break;
        default:
            // An unknown pair is dropped. When its second half opens a multi-byte UTF-8
            // character, the continuation bytes go with it so that no broken character remains.
            while (i + 1 < strPattern.size() &&
                   (static_cast<unsigned char>(strPattern[i + 1]) & 0xC0) == 0x80 &&
                   (static_cast<unsigned char>(strPattern[i]) & 0x80) != 0)
                ++i;
            break;
        }
    }
    return str;
}

std::string FormatElapsed(std::int64_t nSeconds)
{
    // Only the low 32 bits count. Example: 4294967296 + 90061 gives 90061, which reads
    // "1:01:01:01".
    const auto nLow = static_cast<std::int32_t>(static_cast<std::uint32_t>(nSeconds));
    return FormatTimeSpan(nLow, "%D:%H:%M:%S");
}

std::string FormatYesNo(bool bFlag)
{
    return bFlag ? "Yes" : "No";
}
} // namespace qv
