/*
 * Checks the resource texts built on the value formatters: the process list's value column, whose
 * style is picked by the selected counter index, the plain metrics, and the disk and network texts
 * that append a percentage or show "N/A" when the value is not available.
 */
#include <gtest/gtest.h>

#include "format/ResourceText.h"

using namespace qv;

TEST(FormatResource, ProcessValueFollowsCounter)
{
    struct SCase
    {
        int nCounterIndex;
        std::int64_t nValue;
        const char* pszExpected;
    };
    // Each counter picks one formatter, e.g. 684 turns 90061 seconds into a day:hour:minute:second
    // span and 1420 gives a byte rate; an index with no formatter yields an empty string.
    const SCase arrCases[] = {
        {682, 8, "Normal (8)"},
        {6, 42, "42 %"},
        {144, 3, "3 %"},
        {684, 90061, "1:01:01:01"},
        {952, 1234, "1 234"},
        {28, 1000000, "1 000 000"},
        {680, 12, "12"},
        {1420, 1536, "1.5 kB/s"},
        {1422, 100, "100 B/s"},
        {1424, 1048576, "1.0 MB/s"},
        {186, 1572864, "1.50 MB"},
        {180, 1024, "1.00 kB"},
        {178, 1023, "1023 B"},
        {184, 2048, "2.00 kB"},
        {784, 1234567, "1234567"},
        {0, 5, ""},
        {26, 5, ""}, // a counter the process list never shows
    };
    for (const SCase& c : arrCases)
        EXPECT_EQ(FormatProcessValue(c.nCounterIndex, c.nValue), c.pszExpected) << c.nCounterIndex;
}

TEST(FormatResource, ScalarMetrics)
{
    EXPECT_EQ(FormatCpuLoadText(37), "37 %");
    EXPECT_EQ(FormatProcessesText(1234), "1234");
    EXPECT_EQ(FormatThreadsText(56789), "56789");
    EXPECT_EQ(FormatMemUsedText(1572864), "1.50 MB");
    EXPECT_EQ(FormatPagesText(12), "12");
    EXPECT_EQ(FormatPagefileText(5), "5 %");
}

TEST(FormatResource, DiskTextsAddTheirPercentage)
{
    EXPECT_EQ(FormatDiskRateText(1536, 7), "1.5 kB/s (7%)");
    EXPECT_EQ(FormatDiskRateText(0, 0), "0 B/s (0%)");
    // The free amount is scaled as megabytes here: 2048 shows as 2.00 GB.
    EXPECT_EQ(FormatDiskFreeText(true, 2048, 40), "2.00 GB (40%)");
    EXPECT_EQ(FormatDiskFreeText(true, 0, 0), "0 B (0%)");
    EXPECT_EQ(FormatDiskFreeText(false, 2048, 40), "N/A");
}

TEST(FormatResource, NetworkShareOfTheLink)
{
    struct SCase
    {
        std::int64_t nRate, nLink;
        std::uint64_t nPercent;
        const char* pszExpected;
    };
    // The percentage is rate times 100 over link/8 plus 1, with the divisor kept at 1 or more:
    // 1300000×100 / 12,500,001 truncates to 10, and a link of 8 gives divisor 2, so 3 B/s is 150%.
    const SCase arrCases[] = {
        {1300000, 100000000, 10, "1.2 MB/s (10%)"},
        // The divisor is 12,500,001, so the quotient truncates to 9.
        {1250000, 100000000, 9, "1.2 MB/s (9%)"},
        {0, 100000000, 0, "0 B/s (0%)"},
        // An unknown link speed still divides by at least 1.
        {3, 0, 300, "3 B/s (300%)"},
        {3, 7, 300, "3 B/s (300%)"},
        {3, 8, 150, "3 B/s (150%)"},
        // A corrupt negative link speed must not divide by zero.
        {3, -8, 300, "3 B/s (300%)"},
    };
    for (const SCase& c : arrCases)
    {
        EXPECT_EQ(NetRatePercent(c.nRate, c.nLink), c.nPercent) << c.nRate << "/" << c.nLink;
        EXPECT_EQ(FormatNetRateText(true, c.nRate, c.nLink), c.pszExpected);
    }
    EXPECT_EQ(FormatNetRateText(false, 1300000, 100000000), "N/A");
}

TEST(FormatResource, LinkSpeed)
{
    EXPECT_EQ(FormatNetLinkText(true, 100000000), "100 Mbps");
    EXPECT_EQ(FormatNetLinkText(true, 1000000000), "1 Gbps");
    EXPECT_EQ(FormatNetLinkText(false, 100000000), "N/A");
}
