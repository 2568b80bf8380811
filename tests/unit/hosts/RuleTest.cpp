/*
 * Checks that CRule::Set derives the display sentence, a base-unit threshold and a duration in
 * seconds from the entered fields, and that it keeps or makes the id. Each case builds a fresh
 * CRule and calls Set before reading m_strText, m_nThreshold or m_nDurationSeconds. Other tests
 * cover equality versus SameCondition, the 32-bit number parser and the lists offered for each
 * kind.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "hosts/Rule.h"

using namespace qv;

namespace
{
struct CTextCase
{
    int32_t nMetric;
    int32_t nDirection;
    uint32_t nValue;
    int32_t nUnit;
    uint32_t nDuration;
    int32_t nDurationUnit;
    const char* pszText;
};
} // namespace

TEST(Rule, TextIsBuiltFromLabelDirectionValueUnitAndDuration)
{
    // A duration of 1 takes the singular unit, while 0 and more take the plural. The unit suffix
    // follows the value with no space. An unknown metric and unit (99) leave an empty label, hence
    // the two spaces and no quotes.
    const CTextCase cases[] = {
        {RM_NET_RECEIVE, RD_ABOVE, 25, VU_PERCENT, 5, DU_MINUTES,
         "Trigger when 'Receive' is above 25% for 5 minutes"},
        {RM_CPU_LOAD, RD_ABOVE, 80, VU_PERCENT, 1, DU_MINUTES,
         "Trigger when 'Load' is above 80% for 1 minute"},
        {RM_MEM_USED, RD_BELOW, 512, VU_MB, 0, DU_SECONDS,
         "Trigger when 'Used' is below 512MB for 0 seconds"},
        {RM_CPU_PROCESSES, RD_ABOVE, 300, VU_NONE, 1, DU_SECONDS,
         "Trigger when 'Processes' is above 300 for 1 second"},
        {RM_CONNECTION, RD_LOST, 100, VU_PERCENT, 2, DU_HOURS,
         "Trigger when 'Connection' is lost 100% for 2 hours"},
        {RM_CONNECTION, RD_KEPT, 100, VU_PERCENT, 1, DU_HOURS,
         "Trigger when 'Connection' is kept 100% for 1 hour"},
        {RM_NET_LINK, RD_BELOW, 100, VU_MBITS, 10, DU_SECONDS,
         "Trigger when 'Link' is below 100Mbps for 10 seconds"},
        {RM_DISK_FREE, RD_BELOW, 4294967295u, VU_PB, 4294967295u, DU_SECONDS,
         "Trigger when 'Free' is below 4294967295PB for 4294967295 seconds"},
        {99, RD_ABOVE, 1, 99, 1, DU_SECONDS, "Trigger when  is above 1 for 1 second"},
    };
    for (const CTextCase& c : cases)
    {
        CRule rule;
        // RuleMetricKind gives the kind that matches each metric, and the fixed id stops Set from
        // making one.
        rule.Set(RuleMetricKind(c.nMetric), c.nMetric, c.nDirection, c.nValue, c.nUnit, c.nDuration,
                 c.nDurationUnit, "id");
        EXPECT_EQ(rule.m_strText, c.pszText);
    }
}

// Byte units step by 1024 (VU_KB 3 gives 3072), and bit units step by 1000 (VU_KBITS 56 gives
// 56000).
TEST(Rule, ThresholdAndDurationInBaseUnits)
{
    struct
    {
        uint32_t nValue;
        int32_t nUnit;
        uint64_t nThreshold;
    } const units[] = {
        {7, VU_NONE, 7},
        {7, VU_PERCENT, 7},
        {3, VU_KB, 3 * 1024},
        {2, VU_MBS, 2 * 1048576},
        {4294967295u, VU_PB, 4294967295ull << 50},
        {5, VU_BITS, 5},
        {56, VU_KBITS, 56000},
        {100, VU_MBITS, 100000000},
        {10, VU_GBITS, 10000000000ull},
        {1, VU_PBITS, 1000000000000000ull},
    };
    for (const auto& c : units)
    {
        CRule rule;
        rule.Set(RK_NET, RM_NET_LINK, RD_BELOW, c.nValue, c.nUnit, 0, DU_SECONDS);
        EXPECT_EQ(rule.m_nThreshold, c.nThreshold) << ValueUnitText(c.nUnit);
    }
    CRule rule;
    // The duration is stored in seconds, so 3 hours is 10800; the next Set replaces it with 2
    // minutes, which is 120.
    rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 80, VU_PERCENT, 3, DU_HOURS);
    EXPECT_EQ(rule.m_nDurationSeconds, 3 * 3600);
    rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 80, VU_PERCENT, 2, DU_MINUTES);
    EXPECT_EQ(rule.m_nDurationSeconds, 120);
}

// Even a default-constructed rule has a lower-case UUID, and the 50 made here are all different.
// Set keeps a non-empty id and makes a fresh one for an empty id.
TEST(Rule, IdsAreFreshLowerCaseUuidsAndKeptWhenGiven)
{
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i)
    {
        CRule rule;
        EXPECT_TRUE(std::regex_match(rule.m_strId, uuid)) << rule.m_strId;
        ids.insert(rule.m_strId);
    }
    EXPECT_EQ(ids.size(), 50u);

    CRule rule;
    rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 1, VU_PERCENT, 1, DU_SECONDS, "kept-id");
    EXPECT_EQ(rule.m_strId, "kept-id");
    rule.Set(RK_CPU, RM_CPU_LOAD, RD_ABOVE, 1, VU_PERCENT, 1, DU_SECONDS, "");
    EXPECT_TRUE(std::regex_match(rule.m_strId, uuid));
}

// operator== compares the id and the entered fields, so these two differ. SameCondition compares
// base units: 1 VU_MBS and 1024 VU_KBS are both 1048576, and 1 minute and 60 seconds are both 60.
TEST(Rule, EqualityUsesIdAndEnteredFieldsDuplicateTestUsesBaseUnits)
{
    CRule a;
    a.Set(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 1, VU_MBS, 1, DU_MINUTES, "A");
    CRule b;
    b.Set(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 1024, VU_KBS, 60, DU_SECONDS, "B");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.SameCondition(b));

    CRule c = a;
    // The derived text and threshold are outside ==, so only the id decides here.
    c.m_strText = "changed text takes no part";
    c.m_nThreshold = 5;
    EXPECT_TRUE(a == c);
    c.m_strId = "a";
    EXPECT_FALSE(a == c);

    b.Set(RK_NET, RM_NET_RECEIVE, RD_BELOW, 1024, VU_KBS, 60, DU_SECONDS, "B");
    EXPECT_FALSE(a.SameCondition(b));
}

// Surrounding spaces pass, while a sign, a fraction, a trailing letter, empty text or anything
// past 4294967295 fails.
TEST(Rule, NumbersOfTheRuleFieldsAreUnsigned32Bit)
{
    const struct
    {
        const char* psz;
        bool bOk;
        uint32_t nValue;
    } cases[] = {
        {"0", true, 0},           {" 42 ", true, 42}, {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"-1", false, 0},   {"", false, 0},
        {"1.5", false, 0},        {"12a", false, 0},  {"99999999999", false, 0},
    };
    for (const auto& c : cases)
    {
        // Starting at 7 makes the "0" case prove that the parser writes its result.
        uint32_t n = 7;
        EXPECT_EQ(ParseRuleNumber(c.psz, n), c.bOk) << c.psz;
        if (c.bOk)
        {
            EXPECT_EQ(n, c.nValue);
        }
    }
}

// Metrics are numbered by kind (CPU 0 to 2, network 9 to 11, connection 12). Thread counts and
// connection get a disabled unit list, and the unknown kind 7 gives empty text.
TEST(Rule, OfferedUnitsAndMetricsFollowTheKind)
{
    EXPECT_EQ(MetricsOfKind(RK_CPU), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(MetricsOfKind(RK_NET), (std::vector<int32_t>{9, 10, 11}));
    EXPECT_EQ(MetricsOfKind(RK_CONNECTION), (std::vector<int32_t>{12}));
    EXPECT_EQ(DirectionsOfKind(RK_CONNECTION), (std::vector<int32_t>{RD_LOST, RD_KEPT}));
    EXPECT_EQ(UnitsOfMetric(RM_NET_LINK).front(), VU_BITS);
    EXPECT_EQ(UnitsOfMetric(RM_MEM_USED).front(), VU_B);
    EXPECT_EQ(UnitsOfMetric(RM_CPU_THREADS), (std::vector<int32_t>{VU_NONE}));
    EXPECT_FALSE(UnitListEnabled(RM_CPU_THREADS));
    EXPECT_FALSE(UnitListEnabled(RM_CONNECTION));
    EXPECT_TRUE(UnitListEnabled(RM_DISK_FREE));
    EXPECT_STREQ(ResourceTypeText(RK_NET), "Network Interface");
    EXPECT_STREQ(ResourceTypeText(7), "");
}
