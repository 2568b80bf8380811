/*
 * Tests the metrics exposition layer: how label values are escaped and repaired into UTF-8, how
 * the output format is picked from an Accept header, and the text pages Render builds from a
 * CScrape and a process sample. MakeHost builds a fully valued host in raw monitor units, and the
 * tests trace those figures into the base units the page shows. Contains checks the page one whole
 * line at a time. The hostile-page test passes the rendered page to promtool through a test
 * helper, so names, units and types are linted as well as parsed.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "Promtool.h"
#include "metrics/Exposition.h"

using namespace qv;
using namespace qv::metrics;

namespace
{
// A host with two CPUs, two disks of the same name and one adapter, values in monitor units.
CHostSample MakeHost(const std::string& strName, const std::string& strAddress)
{
    CHostSample host;
    host.strName = strName;
    host.strAddress = strAddress;
    host.bValuesValid = true;
    host.bNetwork = true;
    host.bDiskFree = true;
    host.nStatus = HS_VALUES_READY;
    host.arrCpus = {"All", "0", "1"};
    host.arrDisks = {"All", "sda", "sda"};
    host.arrNets = {"All", "eth0"};
    // Each metric's value array is sized by its list kind, with every slot set to zero. CPU and
    // disk get three slots (the "All" total plus two instances), network gets two, and host-wide
    // metrics get one. This gives every metric an entry before the few set below.
    for (int nMetric = 1; nMetric <= kMetricCount; ++nMetric)
    {
        MetricList list = GetMetricInfo(nMetric).list;
        size_t nCount = list == MetricList::Cpu    ? 3
                        : list == MetricList::Disk ? 3
                        : list == MetricList::Net  ? 2
                                                   : 1;
        host.arrValues[nMetric].assign(nCount, 0);
    }
    // Raw figures that the tests trace: uptime is 3600 seconds, CPU load is in percent (25, 40,
    // 10), memory is 1<<30 bytes, pagefile is 7 percent, disk free is in megabytes and link speed
    // is in bits per second.
    host.arrValues[Uptime][0] = 3600;
    host.arrValues[CpuLoad] = {25, 40, 10};
    host.arrValues[MemUsed][0] = 1 << 30;
    host.arrValues[MemPagefile][0] = 7;
    // Both disks are named sda but have different values (100 and 200), so the page must keep them
    // as separate series.
    host.arrValues[DiskFree] = {300, 100, 200};
    host.arrValues[NetLink] = {1000000000, 1000000000};
    host.arrValues[NetRx] = {12345, 12345};
    // One trigger, giving resource, index, rule id and rule text, with a firing count of 3 that
    // appears as the counter sample.
    host.arrTriggers.push_back(
        {"CPU", 0, "0f0e", "Trigger when 'Load' is above 90% for 1 minutes", 3});
    return host;
}

bool Contains(const std::string& strPage, const std::string& strLine)
{
    // The search string is wrapped in line feeds, so only a whole line matches and never a prefix
    // of a longer series. A line at the very start of the page cannot match.
    return strPage.find("\n" + strLine + "\n") != std::string::npos;
}
} // namespace

TEST(Exposition, LabelValuesAreEscapedAndMadeValidUtf8)
{
    struct
    {
        std::string strIn;
        std::string strOut;
    } cases[] = {
        {"plain-host.lan", "plain-host.lan"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"line\nbreak", "line\\nbreak"},
        {"tab\tand\rcr", "tab\tand\rcr"},
        {"Zürich €", "Zürich €"},
        {"bad\xFFhere", "bad\xEF\xBF\xBDhere"},
        {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
        // A truncated three-byte sequence is one replacement, then the next character.
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        // Overlong form and an encoded surrogate are not UTF-8.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},
        {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
    };
    // Each input is appended to an empty string, so the output must be exactly the escaped form.
    // Quote, backslash and line feed gain a backslash, while tab and carriage return pass through.
    // Valid multibyte text is kept as is. An invalid byte becomes the replacement sequence. A
    // truncated sequence gives one replacement, but an overlong or surrogate form gives one
    // replacement per byte.
    for (const auto& c : cases)
    {
        std::string strOut;
        AppendLabelValue(strOut, c.strIn);
        EXPECT_EQ(strOut, c.strOut) << c.strIn;
    }
}

TEST(Exposition, FormatFollowsTheAcceptHeader)
{
    struct
    {
        const char* pszAccept;
        Format format;
    } cases[] = {
        {"", Format::Prometheus},
        {"*/*", Format::Prometheus},
        {"text/plain", Format::Prometheus},
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
         "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         Format::OpenMetrics},
        {"text/plain;version=0.0.4;q=1,application/openmetrics-text;q=0.5", Format::Prometheus},
        {"application/openmetrics-text;q=0", Format::Prometheus},
        {"Application/OpenMetrics-Text", Format::OpenMetrics},
    };
    // Empty, wildcard and plain-text Accept values fall back to the Prometheus text format.
    // OpenMetrics is chosen only when it carries the highest q, and q=0 refuses it. The media type
    // is matched without regard to case.
    for (const auto& c : cases)
        EXPECT_EQ(ChooseFormat(c.pszAccept), c.format) << c.pszAccept;
    // The Content-Type strings are compared exactly, including parameters and spacing.
    EXPECT_STREQ(ContentType(Format::OpenMetrics),
                 "application/openmetrics-text; version=1.0.0; charset=utf-8");
    EXPECT_STREQ(ContentType(Format::Prometheus), "text/plain; version=0.0.4; charset=utf-8");
}

TEST(Exposition, ValuesInBaseUnitsWithHostAddressAndInstance)
{
    CScrape scrape;
    scrape.arrHosts.push_back(MakeHost("srv1", "10.77.1.10"));
    // A default process sample is passed in, so only the host series are checked here.
    std::string strPage = Render(scrape, {}, Format::Prometheus);
    const std::string strHost = "host=\"srv1\",address=\"10.77.1.10\"";
    EXPECT_TRUE(Contains(strPage, "quorvane_host_up{" + strHost + "} 1")) << strPage;
    // The status gauge carries the numeric host status, and HS_VALUES_READY is expected as 5.
    EXPECT_TRUE(Contains(strPage, "quorvane_host_status{" + strHost + "} 5"));
    EXPECT_TRUE(Contains(strPage, "quorvane_host_uptime_seconds{" + strHost + "} 3600"));
    // Memory is already in bytes, so 1<<30 stays 1073741824. Percentages become ratios: 7 becomes
    // 0.07, and CPU 25 and 10 become 0.25 and 0.1. The "All" total keeps its own instance label.
    EXPECT_TRUE(Contains(strPage, "quorvane_memory_committed_bytes{" + strHost + "} 1073741824"));
    EXPECT_TRUE(Contains(strPage, "quorvane_pagefile_usage_ratio{" + strHost + "} 0.07"));
    EXPECT_TRUE(
        Contains(strPage, "quorvane_cpu_usage_ratio{" + strHost + ",instance=\"All\"} 0.25"));
    EXPECT_TRUE(Contains(strPage, "quorvane_cpu_usage_ratio{" + strHost + ",instance=\"1\"} 0.1"));
    // Megabytes to bytes; bits per second to bytes per second.
    EXPECT_TRUE(
        Contains(strPage, "quorvane_disk_free_bytes{" + strHost + ",instance=\"sda\"} 104857600"));
    // Worked numbers: a link of 1000000000 bits per second divided by 8 gives 125000000 bytes per
    // second, and 100 MB times 1048576 gives 104857600. The second sda's 200 MB becomes 209715200
    // under instance sda#1.
    EXPECT_TRUE(Contains(strPage, "quorvane_network_link_speed_bytes_per_second{" + strHost +
                                      ",instance=\"eth0\"} 125000000"));
    // Equal instance names stay apart.
    EXPECT_TRUE(Contains(strPage,
                         "quorvane_disk_free_bytes{" + strHost + ",instance=\"sda#1\"} 209715200"));
    // The trigger labels carry resource, index, rule id and the rule text, and the firing count is
    // the sample value.
    EXPECT_TRUE(
        Contains(strPage, "quorvane_trigger_firings_total{" + strHost +
                              ",resource=\"CPU\",index=\"0\",rule_id=\"0f0e\",rule=\"Trigger "
                              "when 'Load' is above 90% for 1 minutes\"} 3"));
    // In the Prometheus format the TYPE line keeps the _total suffix, and the page has no # EOF
    // terminator.
    EXPECT_TRUE(Contains(strPage, "# TYPE quorvane_trigger_firings_total counter"));
    EXPECT_EQ(strPage.find("# EOF"), std::string::npos);
}

TEST(Exposition, HostWithoutValidValuesShowsUpZeroAndNoFigures)
{
    CScrape scrape;
    CHostSample host = MakeHost("down", "10.77.1.11");
    // A host without valid values still reports up as 0, its status (HS_FAILED, expected as 9) and
    // its last result (MR_COLLECT1, expected as -11). It reports none of the per-metric series.
    host.bValuesValid = false;
    host.nStatus = HS_FAILED;
    host.nResult = MR_COLLECT1;
    scrape.arrHosts.push_back(host);
    std::string strPage = Render(scrape, {}, Format::Prometheus);
    const std::string strHost = "host=\"down\",address=\"10.77.1.11\"";
    EXPECT_TRUE(Contains(strPage, "quorvane_host_up{" + strHost + "} 0"));
    EXPECT_TRUE(Contains(strPage, "quorvane_host_status{" + strHost + "} 9"));
    EXPECT_TRUE(Contains(strPage, "quorvane_host_last_result{" + strHost + "} -11"));
    EXPECT_EQ(strPage.find("quorvane_cpu_usage_ratio{"), std::string::npos);
    EXPECT_EQ(strPage.find("quorvane_host_uptime_seconds{"), std::string::npos);
}

TEST(Exposition, OpenMetricsNamesCounterFamiliesWithoutTotalAndEndsWithEof)
{
    CScrape scrape;
    scrape.arrHosts.push_back(MakeHost("srv1", "10.77.1.10"));
    // A log writer whose queue rows (4) and connect failures (2) appear in the expectations below.
    scrape.arrWriters.push_back({"activity", 4, 2});
    CProcessSample process{true, 1.5, 4096};
    std::string strPage = Render(scrape, process, Format::OpenMetrics);
    // OpenMetrics names a counter family without _total in its TYPE line, while its samples keep
    // _total.
    EXPECT_TRUE(Contains(strPage, "# TYPE quorvane_trigger_firings counter"));
    EXPECT_TRUE(Contains(strPage, "# TYPE quorvane_log_writer_connect_failures counter"));
    EXPECT_TRUE(
        Contains(strPage, "quorvane_log_writer_connect_failures_total{writer=\"activity\"} 2"));
    EXPECT_TRUE(Contains(strPage, "quorvane_log_writer_queue_rows{writer=\"activity\"} 4"));
    EXPECT_TRUE(Contains(strPage, "quorvane_process_cpu_seconds_total 1.5"));
    EXPECT_TRUE(Contains(strPage, "quorvane_process_resident_memory_bytes 4096"));
    // The page must end with the six bytes "# EOF\n". The size assertion keeps the substr call
    // below in range.
    ASSERT_GE(strPage.size(), 6u);
    EXPECT_EQ(strPage.substr(strPage.size() - 6), "# EOF\n");
}

// promtool parses the page and lints the names, units and types; hostile names must neither
// break the parse nor collide.
TEST(Exposition, HostilePageParsesWithPromtool)
{
    CScrape scrape;
    // Host names with a quote, a backslash, a line feed and invalid bytes, a host given twice, and
    // a down host with an empty address. The rule text and an adapter name are made hostile below
    // as well.
    scrape.arrHosts.push_back(MakeHost("q\"uote\\back\nline", "10.77.1.10"));
    scrape.arrHosts.push_back(MakeHost("latin1 \xE9t\xE9 \xFF", "10.77.1.11"));
    scrape.arrHosts.push_back(MakeHost("twice", "10.77.1.12"));
    scrape.arrHosts.push_back(MakeHost("twice", "10.77.1.12"));
    CHostSample down = MakeHost("down", "");
    down.bValuesValid = false;
    scrape.arrHosts.push_back(down);
    scrape.arrHosts[0].arrTriggers[0].strRule = "Trigger \"when\" \\ \n\xC0 'x'";
    scrape.arrHosts[0].arrNets = {"All", "eth\"0\\\n"};
    scrape.arrWriters = {{"activity", 1, 0}, {"report", 0, 5}};
    // The real process sample is used here so that the process series are linted too.
    std::string strPage = Render(scrape, ReadProcessSample(), Format::Prometheus);
    std::string strOutput;
    // promtool must exit with 0 and print nothing, meaning there is neither a parse error nor a
    // lint complaint.
    EXPECT_EQ(test::PromtoolCheckMetrics(strPage, strOutput), 0) << strOutput << strPage;
    EXPECT_EQ(strOutput, "") << strPage;
    // The repeated host is kept apart by the #1 suffix, and the first host name appears escaped.
    EXPECT_NE(strPage.find("host=\"twice#1\""), std::string::npos);
    EXPECT_NE(strPage.find("host=\"q\\\"uote\\\\back\\nline\""), std::string::npos);
}

TEST(Exposition, ProcessSampleReadsThisProcess)
{
    // This reads the running test process itself, so the resident size must be above zero and the
    // CPU time must not be negative.
    CProcessSample process = ReadProcessSample();
    ASSERT_TRUE(process.bValid);
    EXPECT_GT(process.dResidentBytes, 0);
    EXPECT_GE(process.dCpuSeconds, 0);
}
