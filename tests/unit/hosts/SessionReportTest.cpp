/*
 * Checks that CHostReport reads one twelve-column report row from the host values. It takes CPU,
 * disk and network figures at the positions given to its constructor, and host-wide figures at
 * position 0.
 */
#include <gtest/gtest.h>

#include "FakeHostValues.h"
#include "console/SessionReport.h"

using namespace qv;
using namespace qv::test;

namespace
{
// Every metric at every position reads a figure of its own: metric * 100 + position.
void FillDistinct(CFakeHostValues& values)
{
    // Metric numbers start at 1, so metric 3 at position 2 reads 302; any wrong column or position
    // therefore shows.
    for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
        for (size_t i = 0; i < 3; ++i)
            values.SetValue(nMetric, i, nMetric * 100 + static_cast<int64_t>(i));
}
} // namespace

TEST(SessionReport, RowReadsTheReportPositionsInColumnOrder)
{
    CFakeHostValues values;
    FillDistinct(values);
    // The positions are CPU 2, disk 1 and network 1.
    CHostReport report(values, 2, 1, 1);
    EXPECT_EQ(report.ReportHostName(), "web01");
    EXPECT_EQ(report.ReportHostAddress(), "10.0.0.1");
    dblog::ReportValues row;
    ASSERT_TRUE(report.ReadReportValues(row));
    // CPU at its position, the host-wide figures at 0, disk and network at theirs.
    const uint64_t expected[12] = {
        CpuLoad * 100 + 2,   CpuThreads * 100,   CpuProcesses * 100, DiskRead * 100 + 1,
        DiskWrite * 100 + 1, DiskFree * 100 + 1, MemUsed * 100,      MemPages * 100,
        MemPagefile * 100,   NetTx * 100 + 1,    NetRx * 100 + 1,    NetLink * 100 + 1,
    };
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(row.arrValues[i], expected[i]) << "column " << i;
}

TEST(SessionReport, NoRowWithoutValidValuesAndNegativesReadUnsigned)
{
    CFakeHostValues values;
    FillDistinct(values);
    // A negative figure comes back as its unsigned bit pattern, so -1 reads as UINT64_MAX. With
    // the values marked invalid, no row is read and it stays zero.
    values.SetValue(MemUsed, 0, -1);
    CHostReport report(values, 0, 0, 0);
    dblog::ReportValues row;
    ASSERT_TRUE(report.ReadReportValues(row));
    EXPECT_EQ(row.arrValues[6], UINT64_MAX);
    values.m_bValuesValid = false;
    dblog::ReportValues none;
    EXPECT_FALSE(report.ReadReportValues(none));
    EXPECT_EQ(none.arrValues[0], 0u);
}
