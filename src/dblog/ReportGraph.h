#pragma once

#include "dblog/LogRows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The report graph without its window: which column a resource shows in which unit, the y scale,
// and where points, ticks and labels go in a control of a given size. Values are unsigned 64-bit
// throughout (the report writer stores 2^63 and above as negative numbers, which read back as
// the unsigned value), and the scale is computed in floating point, so that no value turns
// negative or overflows.
namespace qv::dblog
{
// A resource of the report window's choice.
struct CGraphResource
{
    const char* pszName;
    size_t nColumn;      // the value column of QV_REPORTLOG (CLogRows::Value)
    const char* pszUnit; // "" for plain numbers
    bool bBase1024;
    uint64_t nFactor; // from the stored unit to the shown one (megabytes of free disk to bytes)
};
inline constexpr size_t kGraphResources = 12;
// The resource at a position of the choice (0 "CPU - Load" ... 11 "Network - Link"); an index
// out of range gives the first.
const CGraphResource& GraphResource(size_t nResource);

// The points of one resource over the rows, in row order; a row whose value was no whole number
// gives no point.
struct CGraphSeries
{
    std::vector<int64_t> arrX; // the row's time
    std::vector<uint64_t> arrY;
    uint64_t nMaxY = 0;
    std::string strUnit;
    bool bBase1024 = false;

    void Reset(std::string_view strUnitText, bool b1024);
    void AddPoint(int64_t nX, uint64_t nY);
    size_t Size() const { return arrY.size(); }
};
CGraphSeries BuildGraphSeries(const CLogRows& rows, size_t nResource);

// The y scale of a largest value.
struct CGraphScale
{
    uint64_t nMaxY = 0;  // the largest value; 2 when every value was 0
    double dScaled = 0;  // nMaxY in units of the prefix
    uint64_t nNice = 0;  // the top label's number
    int nPrefix = 0;     // the power of the base: 0 none, 1 "k" ... 5 "P"
    std::string strUnit; // the prefix letter and the unit text ("kB/s")
    int nTicks = 0;      // y tick marks, 2 to 10
    uint64_t nStep = 0;  // label difference between two ticks
    double dTop = 0;     // the value at the plot's top edge: nNice times base^nPrefix
};
CGraphScale ComputeGraphScale(uint64_t nMaxY, bool bBase1024, std::string_view strUnit);

// The plot inside a control: the control less its margins, which hold the tick marks and labels.
inline constexpr int kGraphMarginLeft = 70;
inline constexpr int kGraphMarginRight = 40;
inline constexpr int kGraphMarginTop = 10;
inline constexpr int kGraphMarginBottom = 50;
inline constexpr int kGraphTickLength = 8;
inline constexpr int kGraphXTicks = 8;
struct CPlotArea
{
    int nLeft = 0;
    int nTop = 0;
    int nWidth = 0;
    int nHeight = 0;
    // A control smaller than its margins has no plot: only its background is drawn.
    bool IsDrawable() const { return nWidth > 0 && nHeight > 0; }
    int Right() const { return nLeft + nWidth - 1; }
    int Bottom() const { return nTop + nHeight - 1; }
};
CPlotArea ComputePlotArea(int nClientWidth, int nClientHeight);

// The point a pixel column of the plot shows: (n - 1) * column / width rounded to the nearest,
// at most n - 1. The x axis is spaced by point index, not by time.
size_t GraphPointIndex(size_t nColumn, size_t nPlotWidth, size_t nPoints);
// The pixel row of a value: the plot's bottom less value / top of the plot height - 1, rounded,
// and never outside the plot.
int GraphPixelRow(uint64_t nValue, double dTop, const CPlotArea& plot);
// The x of tick 0 ... kGraphXTicks - 1, evenly spaced, the last 2 pixels inside the right edge.
int GraphXTick(int nTick, const CPlotArea& plot);
// The y of tick 0 (top) ... nTicks - 1 (bottom).
int GraphYTick(int nTick, int nTicks, const CPlotArea& plot);
// The grey lines between the y ticks: every half step, without the top and bottom edges.
std::vector<int> GraphYGridLines(int nTicks, const CPlotArea& plot);
// "%d %s": the value of tick nTick counted from the top, and the unit.
std::string GraphYLabel(int nTick, const CGraphScale& scale);
// The locale's date and time on two lines ("%x" and "%X").
std::string GraphTimeLabel(int64_t nTime);
} // namespace qv::dblog
