/*
 * Turns report rows into a graph's numbers without any window. BuildGraphSeries reads one
 * resource's column from each row through the resource table. ComputeGraphScale turns the series'
 * largest value into a prefix, a rounded top label and a tick count. The pixel functions then
 * place points, ticks and grid lines inside the ComputePlotArea rectangle, using the scale's dTop
 * and nTicks. Only the two constant tables are shared.
 */
#include "dblog/ReportGraph.h"

#include "common/StringFormat.h"
#include "dblog/OdbcDatabase.h"
#include "format/DateTimeFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::dblog
{
namespace
{
// Indexed by the window's choice, not by column: processes read column 2 and threads column 1,
// receive reads 10 and send reads 9. Only free disk has a factor other than 1.
const CGraphResource s_arrResources[kGraphResources] = {
    {"CPU - Load", 0, "%", false, 1},        {"CPU - Processes", 2, "", false, 1},
    {"CPU - Threads", 1, "", false, 1},      {"Disk - Read", 3, "B/s", true, 1},
    {"Disk - Write", 4, "B/s", true, 1},     {"Disk - Free", 5, "B", true, 1048576},
    {"Memory - Used", 6, "B", true, 1},      {"Memory - Pages/s", 7, "", false, 1},
    {"Memory - Pagefile", 8, "%", false, 1}, {"Network - Receive", 10, "B/s", true, 1},
    {"Network - Send", 9, "B/s", true, 1},   {"Network - Link", 11, "bps", false, 1},
};

constexpr const char* s_arrPrefixes[] = {"", "k", "M", "G", "T", "P"};
constexpr int kLargestPrefix = 5;

// The multiple a nice maximum is raised to, chosen by its rounded value.
bool IsNice(uint64_t nNice, uint64_t nRounded)
{
    if (nRounded < 10)
        return nNice % 2 == 0;
    if (nRounded < 100)
        return nNice % 10 == 0;
    return nNice % 25 == 0;
}
} // namespace

const CGraphResource& GraphResource(size_t nResource)
{
    return s_arrResources[nResource < kGraphResources ? nResource : 0];
}

void CGraphSeries::Reset(std::string_view strUnitText, bool b1024)
{
    arrX.clear();
    arrY.clear();
    nMaxY = 0;
    strUnit = strUnitText;
    bBase1024 = b1024;
}

void CGraphSeries::AddPoint(int64_t nX, uint64_t nY)
{
    arrX.push_back(nX);
    arrY.push_back(nY);
    nMaxY = std::max(nMaxY, nY);
}

CGraphSeries BuildGraphSeries(const CLogRows& rows, size_t nResource)
{
    const CGraphResource& resource = GraphResource(nResource);
    CGraphSeries series;
    series.Reset(resource.pszUnit, resource.bBase1024);
    series.arrX.reserve(rows.Size());
    series.arrY.reserve(rows.Size());
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (size_t r = 0; r < rows.Size(); ++r)
    {
        uint64_t nValue = 0;
        // A row whose Value fails is skipped, so a series may hold fewer points than there are
        // rows.
        if (!rows.Value(r, resource.nColumn, nValue))
            continue;
        // Saturates instead of wrapping: a free-disk figure of 500 becomes 524288000, while a
        // figure above the maximum divided by 1048576 becomes the maximum.
        nValue = nValue > kMax / resource.nFactor ? kMax : nValue * resource.nFactor;
        series.AddPoint(rows.Time(r), nValue);
    }
    return series;
}

CGraphScale ComputeGraphScale(uint64_t nMaxY, bool bBase1024, std::string_view strUnit)
{
    const uint64_t nBase = bBase1024 ? 1024 : 1000;
    CGraphScale scale;
    scale.nMaxY = nMaxY;
    // base^(k+1) fits 64 bits up to k = 4, so the prefix is chosen exactly.
    uint64_t nPower = 1;
    while (scale.nPrefix < kLargestPrefix && nMaxY >= nPower * nBase)
    {
        nPower *= nBase;
        ++scale.nPrefix;
    }
    scale.dScaled = static_cast<double>(nMaxY) / static_cast<double>(nPower);
    scale.strUnit = std::string(s_arrPrefixes[scale.nPrefix]) + std::string(strUnit);
    // Adding 0.5 and truncating rounds half up. nRounded is 0 only when nMaxY is 0, since any
    // prefix leaves dScaled at least 1.
    const auto nRounded = static_cast<uint64_t>(scale.dScaled + 0.5);
    scale.nNice = nRounded;
    if (nRounded == 0)
    {
        scale.nNice = 2;
        scale.nMaxY = 2;
    }
    else if (nRounded < nBase)
    {
        // Raises the top until it is at least dScaled and nice: 1.4 rounds to 1 and rises to 2,
        // and 37 rises to 40. In base 1000, 999.6 k rounds to 1000, which is not below the base,
        // so it stays 1000.
        while (static_cast<double>(scale.nNice) < scale.dScaled || !IsNice(scale.nNice, nRounded))
            ++scale.nNice;
    }
    scale.nTicks = 2;
    // Taking the largest divisor from 9 down keeps every label whole: 40 gives 9 ticks of 5, and 2
    // gives 3 ticks of 1. A top with no such divisor keeps 2 ticks.
    for (uint64_t nDivisor = 9; nDivisor >= 2; --nDivisor)
    {
        if (scale.nNice % nDivisor == 0)
        {
            scale.nTicks = static_cast<int>(nDivisor) + 1;
            break;
        }
    }
    scale.nStep = scale.nNice / static_cast<uint64_t>(scale.nTicks - 1);
    // In floating point: nice times base^5 exceeds 64 bits for the largest values.
    scale.dTop = static_cast<double>(scale.nNice) * static_cast<double>(nPower);
    return scale;
}

// A 600 by 400 control gives a plot at 70, 10 of 490 by 340. A control 110 wide or 60 high or less
// gives a width or height of 0 or below.
CPlotArea ComputePlotArea(int nClientWidth, int nClientHeight)
{
    CPlotArea plot;
    plot.nLeft = kGraphMarginLeft;
    plot.nTop = kGraphMarginTop;
    plot.nWidth = nClientWidth - kGraphMarginLeft - kGraphMarginRight;
    plot.nHeight = nClientHeight - kGraphMarginTop - kGraphMarginBottom;
    return plot;
}

size_t GraphPointIndex(size_t nColumn, size_t nPlotWidth, size_t nPoints)
{
    if (nPoints == 0 || nPlotWidth == 0)
        return 0;
    // The 128-bit product cannot overflow, and adding the width to twice it rounds half up. With
    // 11 points and width 490, column 125 gives 2990 / 980 = 3 and column 489 gives 10.
    const unsigned __int128 nProduct = static_cast<unsigned __int128>(nPoints - 1) * nColumn;
    const auto nIndex = static_cast<size_t>((2 * nProduct + nPlotWidth) / (2 * nPlotWidth));
    return std::min(nIndex, nPoints - 1);
}

int GraphPixelRow(uint64_t nValue, double dTop, const CPlotArea& plot)
{
    // A top of 0 puts every value on the bottom row. With height 340 (bottom 349), a value of 1000
    // against dTop 2000 rounds 169.5 to 170 and lands on row 179.
    double dRatio = dTop > 0 ? static_cast<double>(nValue) / dTop : 0.0;
    // A top rounded below the largest value (prefix "P") must not lift the curve out of the plot.
    dRatio = std::clamp(dRatio, 0.0, 1.0);
    const auto nUp = static_cast<int>(std::lround(dRatio * (plot.nHeight - 1)));
    return std::clamp(plot.Bottom() - nUp, plot.nTop, plot.Bottom());
}

int GraphXTick(int nTick, const CPlotArea& plot)
{
    const int nSpan = std::max(plot.nWidth - 2, 0);
    return plot.nLeft + nTick * nSpan / (kGraphXTicks - 1);
}

int GraphYTick(int nTick, int nTicks, const CPlotArea& plot)
{
    if (nTicks < 2)
        return plot.nTop;
    return plot.nTop + nTick * (plot.nHeight - 1) / (nTicks - 1);
}

std::vector<int> GraphYGridLines(int nTicks, const CPlotArea& plot)
{
    std::vector<int> arrRows;
    // Three ticks over height 340 give rows 94, 179 and 264, the middle one on tick 1. Fewer than
    // 2 ticks give no lines.
    const int nHalves = 2 * (nTicks - 1);
    for (int j = 1; j < nHalves; ++j)
        arrRows.push_back(plot.nTop + j * (plot.nHeight - 1) / nHalves);
    return arrRows;
}

std::string GraphYLabel(int nTick, const CGraphScale& scale)
{
    const uint64_t nValue = static_cast<uint64_t>(scale.nTicks - 1 - nTick) * scale.nStep;
    return Format("%llu %s", static_cast<unsigned long long>(nValue), scale.strUnit.c_str());
}

std::string GraphTimeLabel(int64_t nTime)
{
    if (nTime == COdbcCursor::kNoTime)
        return {};
    return FormatLocalTime(nTime, "%x") + "\n" + FormatLocalTime(nTime, "%X");
}
} // namespace qv::dblog
