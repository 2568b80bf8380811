/*
 * Pins down the value formatters: byte sizes and rates on binary prefixes, bit rates on decimal
 * ones, grouped counts, priority classes and the pattern-driven time-span text with its elapsed
 * wrapper. Each test walks a case table and prints the input on failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "format/ValueFormat.h"

using namespace qv;

namespace
{
struct SCase
{
    std::int64_t nValue;
    const char* pszExpected;
};

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int64_t kTiB = std::int64_t{1} << 40;
constexpr std::int64_t kPiB = std::int64_t{1} << 50;
} // namespace

TEST(FormatValue, BytesStepThroughBinaryPrefixes)
{
    // The unit steps up each time the value reaches the next power of 1024, then the quotient is
    // rounded to two decimals, so 1048575 is 1023.999 kB and prints as 1024.00 kB.
    const SCase arrCases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 kB"},
        {1572864, "1.50 MB"},
        {1048575, "1024.00 kB"}, // below the MB threshold, rounded up to two decimals
        {kMiB, "1.00 MB"},
        {kGiB - 1, "1024.00 MB"},
        {kGiB, "1.00 GB"},
        {2048 * kMiB, "2.00 GB"},
        {kTiB, "1.00 TB"},
        {3 * kTiB / 2, "1.50 TB"},
        {kPiB, "1.00 PB"},
        {4096 * kPiB, "4096.00 PB"},
        // Compared unsigned (beyond every threshold) but scaled from the signed value.
        {-kPiB, "-1.00 PB"},
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatBytes(c.nValue), c.pszExpected) << c.nValue;
}

TEST(FormatValue, ByteRatesShowOneDecimal)
{
    const SCase arrCases[] = {
        {0, "0 B/s"},       {1023, "1023 B/s"},     {1024, "1.0 kB/s"},
        {1536, "1.5 kB/s"}, {1300000, "1.2 MB/s"},  {kGiB * 5 / 2, "2.5 GB/s"},
        {kTiB, "1.0 TB/s"}, {kPiB * 3, "3.0 PB/s"},
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatByteRate(c.nValue), c.pszExpected) << c.nValue;
}

TEST(FormatValue, BitRatesUseDecimalPrefixesAndTruncate)
{
    // Below one million the rate is shown in kbps with one rounded decimal, so 999999 is 999.999
    // and prints 1000.0; from Mbps on the quotient is truncated to a whole number, so 1500000 is 1
    // Mbps and the int64 maximum is 9223 Pbps.
    const SCase arrCases[] = {
        {0, "0 bps"},
        {999, "999 bps"},
        {1000, "1.0 kbps"},
        {56000, "56.0 kbps"},
        {999999, "1000.0 kbps"},
        {1000000, "1 Mbps"},
        {1500000, "1 Mbps"},
        {100000000, "100 Mbps"},
        {999999999, "999 Mbps"},
        {1000000000, "1 Gbps"},
        {10000000000, "10 Gbps"},
        {1000000000000, "1 Tbps"},
        {1000000000000000, "1 Pbps"},
        {std::numeric_limits<std::int64_t>::max(), "9223 Pbps"},
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatBitRate(c.nValue), c.pszExpected) << c.nValue;
}

TEST(FormatValue, CountsGroupDigitsByThree)
{
    // The value is read as unsigned 64-bit, so -1 becomes 2^64-1 before the digits are grouped.
    const SCase arrCases[] = {
        {0, "0"},
        {100, "100"},
        {999, "999"},
        {1000, "1 000"},
        {123456, "123 456"},
        {1234567, "1 234 567"},
        {-1, "18 446 744 073 709 551 615"},
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatCount(c.nValue), c.pszExpected) << c.nValue;
}

TEST(FormatValue, NumbersPercentsAndFlags)
{
    EXPECT_EQ(FormatNumber(1234567), "1234567");
    EXPECT_EQ(FormatNumber(0), "0");
    EXPECT_EQ(FormatPercent(42), "42 %");
    EXPECT_EQ(FormatPercent(0), "0 %");
    EXPECT_EQ(FormatYesNo(true), "Yes");
    EXPECT_EQ(FormatYesNo(false), "No");
}

TEST(FormatValue, PriorityClasses)
{
    // 0 is N/A, 1 to 7 Low, 8 Normal and anything above 8 High, each with the number in
    // parentheses.
    const SCase arrCases[] = {
        {0, "N/A"},        {1, "Low (1)"},  {4, "Low (4)"},    {7, "Low (7)"},
        {8, "Normal (8)"}, {9, "High (9)"}, {13, "High (13)"}, {31, "High (31)"},
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatPriority(c.nValue), c.pszExpected) << c.nValue;
}

TEST(FormatValue, TimeSpanReplacesFields)
{
    struct SSpanCase
    {
        std::int64_t nSeconds;
        const char* pszPattern;
        const char* pszExpected;
    };
    // %D, %H, %M and %S become whole days and the remainders within a day, hour and minute, two
    // digits except days, and %% gives a percent sign. For -90 the hours are 0, the minutes -90/60
    // = -1 and the seconds -90%60 = -30.
    const SSpanCase arrCases[] = {
        {90061, "%D:%H:%M:%S", "1:01:01:01"},
        {0, "%D:%H:%M:%S", "0:00:00:00"},
        {3 * 86400 + 59, "%H:%M:%S", "00:00:59"}, // days are not carried into hours
        {3725, "Progress [%H:%M:%S]", "Progress [01:02:05]"},
        {100 * 86400, "%D days", "100 days"},
        {61, "100%% %M", "100% 01"},
        {61, "a%Xb%", "ab"},                     // unknown pair and trailing lone "%" yield nothing
        {61, "%\xC3\xA9|\xC3\xA9", "|\xC3\xA9"}, // a dropped pair takes its whole character
        {-90, "%H:%M:%S", "00:-1:-30"},          // truncating signed divisions
    };
    for (const SSpanCase& c : arrCases)
        EXPECT_EQ(FormatTimeSpan(c.nSeconds, c.pszPattern), c.pszExpected) << c.pszPattern;
}

TEST(FormatValue, ElapsedUsesLowThirtyTwoBitsSigned)
{
    EXPECT_EQ(FormatElapsed(90061), "1:01:01:01");
    EXPECT_EQ(FormatElapsed((std::int64_t{1} << 32) + 90061), "1:01:01:01");
    // The low 32 bits 0xFFFFFFFF read as signed are -1, so only the seconds field comes out
    // negative.
    EXPECT_EQ(FormatElapsed(0xFFFFFFFF), "0:00:00:-1");
}
