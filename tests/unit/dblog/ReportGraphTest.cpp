/*
 * Tests the figures of the report graph. ComputeGraphScale picks a unit prefix and a rounded axis
 * top, with tick count and step, from the largest value. GraphYLabel labels ticks from the top,
 * and ComputePlotArea sets fixed margins around the plot. GraphPointIndex maps a pixel column to a
 * data point, GraphPixelRow maps a value to a row inside the plot, and the tick and grid helpers
 * place lines. GraphResource lists what can be drawn, and BuildGraphSeries turns report rows of a
 * CLogRows into points, skipping invalid values.
 */
#include "dblog/ReportGraph.h"
#include "dblog/OdbcDatabase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace qv::dblog
{
namespace
{
TEST(DblogReportGraph, ScaleOfTheLargestValue)
{
    constexpr uint64_t kMax = UINT64_MAX;
    const struct
    {
        uint64_t nMaxY;
        bool b1024;
        const char* pszUnit;
        int nPrefix;
        const char* pszLabelUnit;
        uint64_t nNice;
        int nTicks;
        uint64_t nStep;
        uint64_t nScaleMax; // nMaxY after scaling: 2 for all zeros
    } arrCases[] = {
        // All values 0.
        {0, false, "%", 0, "%", 2, 3, 1, 2},
        {0, true, "B/s", 0, "B/s", 2, 3, 1, 2},
        // 1,536 B/s: 1.5 k, nice 2.
        {1536, true, "B/s", 1, "kB/s", 2, 3, 1, 1536},
        // 37 %: nice 40, 9 ticks of 5.
        {37, false, "%", 0, "%", 40, 9, 5, 37},
        // 130: nice 150, 7 ticks of 25.
        {130, false, "", 0, "", 150, 7, 25, 130},
        {1, false, "", 0, "", 2, 3, 1, 1},
        {9, false, "", 0, "", 10, 6, 2, 9},
        {999, false, "", 0, "", 1000, 9, 125, 999},
        {1023, true, "B", 0, "B", 1025, 6, 205, 1023},
        {1000, false, "bps", 1, "kbps", 2, 3, 1, 1000},
        // A rounded value at the base is not raised.
        {1048575, true, "B", 1, "kB", 1024, 9, 128, 1048575},
        {999999999999999ull, false, "bps", 4, "Tbps", 1000, 9, 125, 999999999999999ull},
        {1000000000000000ull, false, "bps", 5, "Pbps", 2, 3, 1, 1000000000000000ull},
        // 2^63 and above: what the writer stored for a negative monitor value.
        {1ull << 63, true, "B/s", 5, "PB/s", 8192, 9, 1024, 1ull << 63},
        {kMax, true, "B/s", 5, "PB/s", 16384, 9, 2048, kMax},
        {kMax, false, "bps", 5, "Pbps", 18447, 4, 6149, kMax},
    };
    // Worked cases: 37 rounds to 40 with 9 ticks of 5, and 130 rounds to 150 with 7 ticks of 25.
    // 1536 on base 1024 is 1.5 kB/s, which rounds to 2 with 3 ticks of 1. All zeros give a top of
    // 2.
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(std::to_string(c.nMaxY) + (c.b1024 ? " base 1024" : " base 1000"));
        const CGraphScale scale = ComputeGraphScale(c.nMaxY, c.b1024, c.pszUnit);
        EXPECT_EQ(scale.nPrefix, c.nPrefix);
        EXPECT_EQ(scale.strUnit, c.pszLabelUnit);
        EXPECT_EQ(scale.nNice, c.nNice);
        EXPECT_EQ(scale.nTicks, c.nTicks);
        EXPECT_EQ(scale.nStep, c.nStep);
        EXPECT_EQ(scale.nMaxY, c.nScaleMax);
        // The step times the gaps between ticks always equals the rounded top, e.g. 5 × 8 = 40.
        EXPECT_EQ(scale.nStep * static_cast<uint64_t>(scale.nTicks - 1), scale.nNice);
        // The top of the plot holds the largest value (up to the rounding of "P" values), and is
        // never negative or zero.
        EXPECT_GT(scale.dTop, 0.0);
        // The 1.0001 factor allows the top to sit a hair below the largest value on the "P" scale.
        EXPECT_GE(scale.dTop * 1.0001, static_cast<double>(c.nMaxY));
    }
}

TEST(DblogReportGraph, LabelsFromTheTop)
{
    const CGraphScale zero = ComputeGraphScale(0, false, "%");
    // The zero scale labels its three ticks 2, 1 and 0 from the top down.
    EXPECT_EQ(GraphYLabel(0, zero), "2 %");
    EXPECT_EQ(GraphYLabel(1, zero), "1 %");
    EXPECT_EQ(GraphYLabel(2, zero), "0 %");
    const CGraphScale rate = ComputeGraphScale(1536, true, "B/s");
    EXPECT_EQ(GraphYLabel(0, rate), "2 kB/s");
    const CGraphScale count = ComputeGraphScale(130, false, "");
    // An empty unit still leaves the space after the number.
    EXPECT_EQ(GraphYLabel(0, count), "150 ");
    EXPECT_EQ(GraphYLabel(6, count), "0 ");
}

TEST(DblogReportGraph, PlotAreaOfAControl)
{
    const struct
    {
        int nWidth;
        int nHeight;
        bool bDrawable;
        int nPlotWidth;
        int nPlotHeight;
    } arrCases[] = {
        {800, 600, true, 690, 540},
        {111, 61, true, 1, 1},
        // Smaller than the margins: the background only.
        {110, 60, false, 0, 0},
        {60, 40, false, -50, -20},
        {800, 59, false, 690, -1},
        {0, 0, false, -110, -60},
    };
    for (const auto& c : arrCases)
    {
        // The plot is the control less 110 pixels of width and 60 of height, with its corner at
        // (70, 10): 800x600 gives 690x540. It is drawable only when both sizes are positive, and
        // negative sizes are returned as computed.
        const CPlotArea plot = ComputePlotArea(c.nWidth, c.nHeight);
        EXPECT_EQ(plot.IsDrawable(), c.bDrawable) << c.nWidth << "x" << c.nHeight;
        EXPECT_EQ(plot.nWidth, c.nPlotWidth);
        EXPECT_EQ(plot.nHeight, c.nPlotHeight);
        EXPECT_EQ(plot.nLeft, 70);
        EXPECT_EQ(plot.nTop, 10);
    }
}

TEST(DblogReportGraph, ColumnsPickPointsByIndex)
{
    const struct
    {
        size_t nColumn;
        size_t nWidth;
        size_t nPoints;
        size_t nIndex;
    } arrCases[] = {
        {0, 100, 0, 0},
        {5, 0, 10, 0},
        {0, 100, 1, 0},
        {99, 100, 1, 0},
        {49, 100, 2, 0},
        {50, 100, 2, 1},
        {99, 100, 2, 1},
        {0, 1, 3, 0},
        // Never past the last point.
        {200, 100, 3, 2},
        {999, 1000, 1000000, 998999},
        {500, 1000, 1000000, 500000},
        {1, 1000, 1000000, 1000},
    };
    // Column 50 of 100 with two points reaches the second point; no points or zero width give 0,
    // and column 200 of 100 with 3 points stops at index 2.
    for (const auto& c : arrCases)
        EXPECT_EQ(GraphPointIndex(c.nColumn, c.nWidth, c.nPoints), c.nIndex)
            << c.nColumn << " " << c.nWidth << " " << c.nPoints;
}

TEST(DblogReportGraph, ValuesStayInsideThePlot)
{
    const CPlotArea plot = ComputePlotArea(800, 600); // rows 10 ... 549
    const CPlotArea tiny = ComputePlotArea(111, 61);  // row 10 only
    const CGraphScale huge = ComputeGraphScale(UINT64_MAX, false, "bps");
    const struct
    {
        uint64_t nValue;
        double dTop;
        const CPlotArea& area;
        int nRow;
    } arrCases[] = {
        {0, 100, plot, 549},
        {100, 100, plot, 10},
        {50, 100, plot, 549 - 270},
        // A value above the top (the rounded "P" scale) stays on the top row.
        {150, 100, plot, 10},
        {UINT64_MAX, huge.dTop, plot, 10},
        {1ull << 63, huge.dTop, plot, 549 - 269},
        {5, 0, plot, 549},
        {UINT64_MAX, 2, tiny, 10},
        {0, 2, tiny, 10},
    };
    for (const auto& c : arrCases)
    {
        // Value 0 lies on the bottom row and a value at dTop on the top row; values above dTop, a
        // dTop of 0 and a one-row plot all stay inside nTop to Bottom.
        const int nRow = GraphPixelRow(c.nValue, c.dTop, c.area);
        EXPECT_EQ(nRow, c.nRow) << c.nValue << " / " << c.dTop;
        EXPECT_GE(nRow, c.area.nTop);
        EXPECT_LE(nRow, c.area.Bottom());
    }
}

TEST(DblogReportGraph, TicksAndGridLines)
{
    const CPlotArea plot = ComputePlotArea(800, 600);
    EXPECT_EQ(GraphXTick(0, plot), 70);
    // X ticks start on the left edge, end one pixel inside the right edge, and strictly increase.
    EXPECT_EQ(GraphXTick(kGraphXTicks - 1, plot), plot.Right() - 1);
    for (int i = 1; i < kGraphXTicks; ++i)
        EXPECT_GT(GraphXTick(i, plot), GraphXTick(i - 1, plot));
    EXPECT_EQ(GraphYTick(0, 3, plot), 10);
    // Y ticks split the 539 pixels from top to bottom evenly, so the middle of three is at 10 +
    // 269.
    EXPECT_EQ(GraphYTick(1, 3, plot), 10 + 539 / 2);
    EXPECT_EQ(GraphYTick(2, 3, plot), plot.Bottom());
    // Half steps, without the edges: 3 ticks have 2 steps and 3 inner half-step lines.
    const std::vector<int> arrGrid = GraphYGridLines(3, plot);
    ASSERT_EQ(arrGrid.size(), 3u);
    EXPECT_GT(arrGrid.front(), plot.nTop);
    EXPECT_LT(arrGrid.back(), plot.Bottom());
    EXPECT_EQ(arrGrid[1], GraphYTick(1, 3, plot));
}

TEST(DblogReportGraph, ResourcesPickTheirColumnUnitAndBase)
{
    const struct
    {
        size_t nResource;
        const char* pszName;
        size_t nColumn;
        const char* pszUnit;
        bool b1024;
    } arrCases[] = {
        {0, "CPU - Load", 0, "%", false},        {1, "CPU - Processes", 2, "", false},
        {2, "CPU - Threads", 1, "", false},      {3, "Disk - Read", 3, "B/s", true},
        {4, "Disk - Write", 4, "B/s", true},     {5, "Disk - Free", 5, "B", true},
        {6, "Memory - Used", 6, "B", true},      {7, "Memory - Pages/s", 7, "", false},
        {8, "Memory - Pagefile", 8, "%", false}, {9, "Network - Receive", 10, "B/s", true},
        {10, "Network - Send", 9, "B/s", true},  {11, "Network - Link", 11, "bps", false},
        {12, "CPU - Load", 0, "%", false},
    };
    // Resource order differs from column order: Processes is resource 1 but column 2, Receive is
    // resource 9 but column 10. Index 12 gives the same entry as 0.
    for (const auto& c : arrCases)
    {
        const CGraphResource& resource = GraphResource(c.nResource);
        EXPECT_STREQ(resource.pszName, c.pszName) << c.nResource;
        EXPECT_EQ(resource.nColumn, c.nColumn) << c.nResource;
        EXPECT_STREQ(resource.pszUnit, c.pszUnit) << c.nResource;
        EXPECT_EQ(resource.bBase1024, c.b1024) << c.nResource;
    }
}

TEST(DblogReportGraph, SeriesSkipsValuesThatWereNoNumbers)
{
    CLogRows rows(LogTable::Report);
    std::array<uint64_t, kReportValues> arrValues = {};
    std::array<bool, kReportValues> arrValid;
    arrValid.fill(true);
    arrValues[10] = 100; // receive
    arrValues[5] = 3;    // free disk, megabytes
    rows.AddReport(1, 1000, "h", "", arrValues, arrValid);
    arrValid[10] = false;
    rows.AddReport(2, 1060, "h", "", arrValues, arrValid);
    arrValid[10] = true;
    arrValues[10] = UINT64_MAX;
    arrValues[5] = UINT64_MAX;
    rows.AddReport(3, 1120, "h", "", arrValues, arrValid);
    // Receive reads column 10; row 2's invalid value is skipped, so only the times 1000 and 1120
    // remain.
    const CGraphSeries receive = BuildGraphSeries(rows, 9);
    EXPECT_EQ(receive.arrX, (std::vector<int64_t>{1000, 1120}));
    EXPECT_EQ(receive.arrY, (std::vector<uint64_t>{100, UINT64_MAX}));
    EXPECT_EQ(receive.nMaxY, UINT64_MAX);
    EXPECT_EQ(receive.strUnit, "B/s");
    EXPECT_TRUE(receive.bBase1024);
    // Free disk in bytes; a figure beyond 64 bits stays at the largest.
    const CGraphSeries free = BuildGraphSeries(rows, 5);
    // Free disk megabytes are scaled by 1048576, so 3 becomes 3145728 bytes.
    EXPECT_EQ(free.arrY, (std::vector<uint64_t>{3 * 1048576, 3 * 1048576, UINT64_MAX}));
}

TEST(DblogReportGraph, TimeLabelOnTwoLines)
{
    setenv("TZ", "UTC", 1);
    tzset();
    std::setlocale(LC_ALL, "C");
    // The label is the date and the time on two lines; kNoTime gives an empty label.
    EXPECT_EQ(GraphTimeLabel(1700000000), "11/14/23\n22:13:20");
    EXPECT_EQ(GraphTimeLabel(COdbcCursor::kNoTime), "");
    unsetenv("TZ");
    tzset();
}
} // namespace
} // namespace qv::dblog
