#include "tools/PortList.h"

#include <gtest/gtest.h>

namespace qv::tools
{
namespace
{
struct CPortListCase
{
    const char* pszText;
    int nResult;
    std::vector<uint32_t> arrPorts;
};

class ToolsPortListTest : public testing::TestWithParam<CPortListCase>
{
};

TEST_P(ToolsPortListTest, ReadsTheListAsTyped)
{
    const CPortListCase& c = GetParam();
    std::vector<uint32_t> arrPorts{99};
    EXPECT_EQ(c.nResult, ParsePortList(c.pszText, arrPorts)) << c.pszText;
    EXPECT_EQ(c.arrPorts, arrPorts) << c.pszText;
}

INSTANTIATE_TEST_SUITE_P(
    ToolsLists, ToolsPortListTest,
    testing::Values(
        CPortListCase{"1-3,80", 0, {1, 2, 3, 80}}, CPortListCase{"80, 80", 0, {80, 80}},
        CPortListCase{"1 - 3", 0, {1, 2, 3}}, CPortListCase{"10-8", 0, {10, 9, 8}},
        CPortListCase{"5-5", 0, {5}}, CPortListCase{"3400,1-2", 0, {3400, 1, 2}},
        CPortListCase{"65534-65535", 0, {65534, 65535}}, CPortListCase{"0-1", 0, {0, 1}},
        // An empty piece ends the list.
        CPortListCase{"1,,3", 0, {1}}, CPortListCase{"7,", 0, {7}},
        // Text that is not a number reads as 0; letters are dropped first.
        CPortListCase{"-2", 0, {0, 1, 2}}, CPortListCase{"ab", 1, {}},
        CPortListCase{"http,80", 1, {}}, CPortListCase{"", 1, {}}, CPortListCase{",5", 1, {}},
        CPortListCase{"70000", -1, {}}, CPortListCase{"1-70000", -1, {}},
        CPortListCase{"80,99999999999999999999", -1, {}}, CPortListCase{"65536-1", -1, {}}));

TEST(ToolsPortListLimits, RefusesTooLongTextsAndTooManyPorts)
{
    std::vector<uint32_t> arrPorts;
    // Every port once, and the longest text allowed, are still taken.
    EXPECT_EQ(ParsePortList("0-65535", arrPorts), 0);
    EXPECT_EQ(arrPorts.size(), kMaxPortListPorts);
    std::string strLongest(kMaxPortListText, ' ');
    strLongest.replace(0, 2, "80");
    EXPECT_EQ(ParsePortList(strLongest, arrPorts), 0);

    const struct
    {
        std::string strText;
        int nResult;
    } arrCases[] = {
        {strLongest + " ", -2},
        {"0-65535,1", -3},
        {"1,0-65535", -3},
        {"65535-0,65535-0", -3},
        // What a long argument of repeated ranges was: refused before it is expanded.
        {[]
         {
             std::string str;
             for (int i = 0; i < 300; ++i)
                 str += "1-65535,";
             return str;
         }(),
         -3},
    };
    for (const auto& c : arrCases)
    {
        arrPorts = {99};
        EXPECT_EQ(ParsePortList(c.strText, arrPorts), c.nResult) << c.strText.substr(0, 40);
        EXPECT_TRUE(arrPorts.empty());
        EXPECT_NE(std::string(PortListErrorText(c.nResult)).find("at most"), std::string::npos);
    }
}

TEST(ToolsScanProgressTest, PercentElapsedAndRemaining)
{
    std::vector<uint32_t> arrPorts{21, 22, 23, 80};
    CScanProgress p = ComputeScanProgress(0, arrPorts, 10);
    EXPECT_FLOAT_EQ(25.0f, p.fPercent);
    EXPECT_EQ("21", p.strPort);
    EXPECT_EQ(30, p.nRemaining);
    EXPECT_EQ("00:00:10", p.strElapsed);
    EXPECT_EQ("00:00:30", p.strRemaining);
    EXPECT_FALSE(p.bLast);

    p = ComputeScanProgress(1, arrPorts, 0);
    EXPECT_EQ(0, p.nRemaining) << "no estimate before a second has passed";

    // The master reports the index after the last port once the list is used up.
    p = ComputeScanProgress(4, arrPorts, 3725);
    EXPECT_EQ(3, p.nIndex);
    EXPECT_EQ("80", p.strPort);
    EXPECT_FLOAT_EQ(100.0f, p.fPercent);
    EXPECT_EQ(0, p.nRemaining);
    EXPECT_EQ("01:02:05", p.strElapsed);
    EXPECT_TRUE(p.bLast);

    std::vector<uint32_t> arrThree{1, 2, 3};
    p = ComputeScanProgress(0, arrThree, 7);
    EXPECT_EQ(13, p.nRemaining) << "7 / 33.33% x 66.67% is 13.99... in single precision";
}

TEST(ToolsScanProgressTest, SpansKeepCountingHoursPastADay)
{
    EXPECT_EQ("00:00:00", FormatSpan(0));
    EXPECT_EQ("27:46:40", FormatSpan(100000));
}

TEST(ToolsServiceNameTest, ComesFromTheServicesDatabase)
{
    EXPECT_EQ("ssh", ServiceName(22));
    EXPECT_EQ("http", ServiceName(80));
    EXPECT_EQ("-", ServiceName(65531));
    COpenPortRow row = MakeOpenPortRow(25);
    EXPECT_EQ("25", row.strNumber);
    EXPECT_EQ("smtp", row.strName);
}

TEST(ToolsScanWindowTest, TitleNamesTheHost)
{
    EXPECT_EQ("Scan Ports [fileserver]", ScanWindowTitle("fileserver"));
}
} // namespace
} // namespace qv::tools
