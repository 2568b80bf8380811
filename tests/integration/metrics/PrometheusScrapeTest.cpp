#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "HttpClient.h"
#include "Promtool.h"
#include "TestHosts.h"
#include "TestSupport.h"
#include "console/MonitorConsole.h"
#include "console/SessionConsole.h"
#include "format/ResourceText.h"
#include "format/ValueFormat.h"
#include "hosts/Session.h"
#include "platform/registry/RegistryStore.h"
#include "settings/Settings.h"

extern char** environ;

using namespace qv;

namespace
{
// A port on loopback that was free a moment ago.
int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(addr);
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLength) == 0)
        nPort = ntohs(addr.sin_port);
    close(fd);
    return nPort;
}

bool WaitFor(const std::function<bool()>& fnCondition, int nTimeoutMs)
{
    for (int i = 0; i < nTimeoutMs / 200; ++i)
    {
        if (fnCondition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return fnCondition();
}

std::string UrlEncode(const std::string& str)
{
    std::string strOut;
    for (unsigned char c : str)
    {
        if (isalnum(c) || c == '_' || c == '-' || c == '.')
            strOut += static_cast<char>(c);
        else
        {
            char sz[4];
            std::snprintf(sz, sizeof(sz), "%%%02X", c);
            strOut += sz;
        }
    }
    return strOut;
}

// A Prometheus server of the test's own: loopback only, a private data folder, scraping one
// target every second. Stopped with SIGTERM.
class CPrometheus
{
public:
    ~CPrometheus() { Stop(); }

    bool Start(const std::filesystem::path& dir, int nTargetPort, std::string& strError)
    {
        test::WriteFile(dir / "prometheus.yml", "global:\n"
                                                // Room for a loaded machine and a sanitized build:
                                                // a scrape that times out leaves no sample.
                                                "  scrape_interval: 2s\n"
                                                "  scrape_timeout: 2s\n"
                                                "scrape_configs:\n"
                                                "  - job_name: quorvane\n"
                                                "    honor_labels: true\n"
                                                "    static_configs:\n"
                                                "      - targets: ['127.0.0.1:" +
                                                    std::to_string(nTargetPort) + "']\n");
        // A port found free may be taken before the server binds it: then another one.
        for (int nTry = 0; nTry < 5; ++nTry)
        {
            m_nPort = FreeLoopbackPort();
            std::string strConfig = "--config.file=" + (dir / "prometheus.yml").string();
            std::string strData = "--storage.tsdb.path=" + (dir / "data").string();
            std::string strListen = "--web.listen-address=127.0.0.1:" + std::to_string(m_nPort);
            std::string strLog = (dir / "prometheus.log").string();
            const char* argv[] = {"prometheus", strConfig.c_str(), strData.c_str(),
                                  strListen.c_str(), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, strLog.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            int nSpawn = posix_spawnp(&m_pid, "prometheus", &actions, nullptr,
                                      const_cast<char* const*>(argv), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (nSpawn != 0)
            {
                strError = "cannot start prometheus (package prometheus)";
                return false;
            }
            bool bExited = false;
            bool bReady = WaitFor(
                [&]
                {
                    int nStatus = 0;
                    if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid)
                        return bExited = true;
                    return test::HttpRequest("127.0.0.1", m_nPort, "GET", "/-/ready", {}, 2000)
                               .nStatus == 200;
                },
                60000);
            if (bReady && !bExited)
                return true;
            if (!bExited)
                Stop();
            m_pid = 0;
            strError = "prometheus did not become ready: " + test::ReadFile(strLog);
        }
        return false;
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_pid = 0;
    }

    // The scrape target's health and last error, and the server's log, for failure messages.
    std::string Diagnosis(const std::filesystem::path& dir) const
    {
        return test::HttpRequest("127.0.0.1", m_nPort, "GET", "/api/v1/targets").strBody + "\n" +
               test::ReadFile(dir / "prometheus.log");
    }

    // The value of the first series an instant query returns, or empty when none; evaluated at
    // strTime (seconds since the epoch) when given.
    std::string Query(const std::string& strQuery, const std::string& strTime = {}) const
    {
        std::string strUrl = "/api/v1/query?query=" + UrlEncode(strQuery);
        if (!strTime.empty())
            strUrl += "&time=" + strTime;
        test::CHttpReply reply = test::HttpRequest("127.0.0.1", m_nPort, "GET", strUrl);
        if (reply.nStatus != 200)
            return {};
        // ..."value":[1700000000.123,"0.25"]...
        size_t nValue = reply.strBody.find("\"value\":[");
        if (nValue == std::string::npos)
            return {};
        size_t nOpen = reply.strBody.find(",\"", nValue);
        size_t nClose = reply.strBody.find('"', nOpen + 2);
        if (nOpen == std::string::npos || nClose == std::string::npos)
            return {};
        return reply.strBody.substr(nOpen + 2, nClose - nOpen - 2);
    }

private:
    pid_t m_pid = 0;
    int m_nPort = 0;
};

// The console's output through a pipe, collected line by line on a thread of its own.
class COutput
{
public:
    COutput()
    {
        int fds[2];
        // Not inherited by the Prometheus server, which would keep the pipe open.
        if (pipe2(fds, O_CLOEXEC) == 0)
        {
            m_pWrite = fdopen(fds[1], "w");
            m_thread = std::thread(
                [this, fd = fds[0]]
                {
                    char buffer[4096];
                    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
                    {
                        std::lock_guard lock(m_mutex);
                        m_strText.append(buffer, static_cast<size_t>(n));
                    }
                    close(fd);
                });
        }
    }
    ~COutput() { Close(); }
    FILE* Stream() const { return m_pWrite; }
    void Close()
    {
        if (m_pWrite)
            std::fclose(m_pWrite);
        m_pWrite = nullptr;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string Text()
    {
        std::lock_guard lock(m_mutex);
        return m_strText;
    }

private:
    FILE* m_pWrite = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_strText;
};

// A console mode on a thread of its own until Stop(), which sends the SIGTERM it stops on. A
// signal that comes after the console restored the handler it found must not end the test: the
// test's handler ignores it.
class CConsoleThread
{
public:
    explicit CConsoleThread(std::function<int()> fnRun)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = [](int) {};
        sigaction(SIGTERM, &ignore, &m_previous);
        m_thread = std::thread([this, fnRun = std::move(fnRun)] { m_nResult = fnRun(); });
    }
    ~CConsoleThread() { Stop(); }
    // The console's exit code.
    int Stop()
    {
        if (m_thread.joinable())
        {
            kill(getpid(), SIGTERM);
            m_thread.join();
            sigaction(SIGTERM, &m_previous, nullptr);
        }
        return m_nResult;
    }

private:
    struct sigaction m_previous = {};
    std::atomic<int> m_nResult{-1};
    std::thread m_thread;
};

// The port of "Metrics at http://127.0.0.1:PORT/metrics" once the console printed it, else 0.
int MetricsPort(COutput& output)
{
    int nPort = 0;
    WaitFor(
        [&]
        {
            std::string strText = output.Text();
            size_t n = strText.find("Metrics at http://127.0.0.1:");
            if (n != std::string::npos)
                nPort = std::atoi(strText.c_str() + n + 28);
            return nPort > 0;
        },
        30000);
    return nPort;
}

class PrometheusScrape : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(test::LoadTestHosts(m_hosts, strError)) << strError;
        setenv("HOME", m_dir.Path().c_str(), 1);
        setenv("QUORVANE_CONFIG_DIR", m_dir.Path().c_str(), 1);
        reg::SetDefaultStore(
            std::make_shared<reg::CRegistryStore>(m_dir.Path() / reg::CRegistryStore::kFileName));
    }
    void TearDown() override
    {
        test::RunTestHostsScript("link-up qv-host2");
        reg::SetDefaultStore(nullptr);
        GetSettings() = Settings();
    }

    // The workstation and both namespace hosts, each with a trigger (that never fires) so it is
    // monitored.
    std::string WriteSession()
    {
        CSession session;
        CRule rule;
        rule.Set(RK_MEMORY, RM_MEM_USED, RD_BELOW, 1, VU_KB, 0, DU_SECONDS);
        session.AddRule(rule);
        auto add = [&](const std::string& strName, bool bLogin)
        {
            auto pHost = std::make_unique<CHost>();
            pHost->Setup(strName, bLogin ? m_hosts.strUser : "", bLogin ? m_hosts.strPassword : "",
                         bLogin, false);
            pHost->AddTrigger(RK_MEMORY, 0, rule.m_strId);
            pHost->m_bTriggersActive = 1;
            pHost->m_notification.SetSettings(false, false, false, "");
            session.AddHost(std::move(pHost));
        };
        add("localhost", false);
        add(m_hosts.strHost1, true);
        add(m_hosts.strHost2, true);
        std::string strPath = (m_dir.Path() / "watch.qvf").string();
        EXPECT_EQ(session.SaveAs(strPath), 0);
        return strPath;
    }

    test::CTestHosts m_hosts;
    test::CTempDir m_dir;
};

double ToDouble(const std::string& str)
{
    return str.empty() ? -1 : std::strtod(str.c_str(), nullptr);
}
} // namespace

TEST_F(PrometheusScrape, PrometheusRecordsTheHostsAndSeesALinkGoDown)
{
    std::string strSession = WriteSession();
    COutput out, err;
    CConsoleThread console(
        [&]
        {
            return RunSessionConsole(
                {"--no-table", "--duration", "600", "--metrics-listen", "127.0.0.1:0", strSession},
                out.Stream(), err.Stream());
        });
    const int nPort = MetricsPort(out);
    ASSERT_GT(nPort, 0) << out.Text() << err.Text();

    CPrometheus prometheus;
    std::string strError;
    ASSERT_TRUE(prometheus.Start(m_dir.Path(), nPort, strError)) << strError;

    const std::string strLocal = "{host=\"localhost\",instance=\"All CPUs\"}";
    // A dotted host name becomes the host's reverse name; the address label keeps the address.
    const std::string strHost1 =
        "{address=\"" + m_hosts.strHost1 + "\",instance=\"All Network Adapters\"}";
    const std::string strHost2 = "{address=\"" + m_hosts.strHost2 + "\"}";
    auto currentPage = [&]
    { return test::HttpRequest("127.0.0.1", nPort, "GET", "/metrics").strBody; };
    std::string strCpu, strReceive;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            strCpu = prometheus.Query("quorvane_cpu_usage_ratio" + strLocal);
            strReceive = prometheus.Query("quorvane_network_receive_bytes_per_second" + strHost1);
            return !strCpu.empty() && !strReceive.empty() &&
                   prometheus.Query("quorvane_host_up" + strHost2) == "1";
        },
        90000))
        << prometheus.Diagnosis(m_dir.Path()) << currentPage();
    EXPECT_GE(ToDouble(strCpu), 0.0);
    EXPECT_LE(ToDouble(strCpu), 1.0);
    // The monitor's own requests reach the host over its adapter every second.
    EXPECT_TRUE(WaitFor(
        [&] {
            return ToDouble(prometheus.Query("quorvane_network_receive_bytes_per_second" +
                                             strHost1)) > 0;
        },
        30000));
    EXPECT_EQ(prometheus.Query("up{job=\"quorvane\"}"), "1");

    // The page in the classic format passes promtool's parse and lint.
    test::CHttpReply page = test::HttpRequest("127.0.0.1", nPort, "GET", "/metrics");
    ASSERT_EQ(page.nStatus, 200);
    std::string strLint;
    EXPECT_EQ(test::PromtoolCheckMetrics(page.strBody, strLint), 0) << strLint;
    EXPECT_EQ(strLint, "");

    // Silenced, the host fails its next sample; from then on it is down.
    ASSERT_EQ(test::RunTestHostsScript("link-down qv-host2"), 0);
    EXPECT_TRUE(
        WaitFor([&] { return prometheus.Query("quorvane_host_up" + strHost2) == "0"; }, 120000))
        << out.Text();
    EXPECT_EQ(prometheus.Query("quorvane_host_up{host=\"localhost\"}"), "1");
    prometheus.Stop();
    EXPECT_EQ(console.Stop(), 0) << err.Text();
}

// The host-list console prints a table and publishes the page from the same samples each
// second: what Prometheus stored for one moment is a table the console printed.
TEST_F(PrometheusScrape, PrometheusAndTheConsoleTableShowTheSameMoment)
{
    const std::filesystem::path passwordFile = m_dir.Path() / "password";
    test::WriteFile(passwordFile, m_hosts.strPassword + "\n");
    chmod(passwordFile.c_str(), 0600);
    COutput out, err;
    CConsoleThread console(
        [&]
        {
            return RunMonitorConsole({"--interval", "1", "--user", m_hosts.strUser,
                                      "--password-file", passwordFile.string(), "--metrics-listen",
                                      "127.0.0.1:0", "localhost", m_hosts.strHost1},
                                     out.Stream(), err.Stream());
        });
    const int nPort = MetricsPort(err);
    ASSERT_GT(nPort, 0) << err.Text();
    CPrometheus prometheus;
    std::string strError;
    ASSERT_TRUE(prometheus.Start(m_dir.Path(), nPort, strError)) << strError;

    const std::string strCpuQuery = "quorvane_cpu_usage_ratio{host=\"localhost\",instance=\"All "
                                    "CPUs\"}";
    const std::string strAdapter =
        "{address=\"" + m_hosts.strHost1 + "\",instance=\"All Network Adapters\"}";
    const std::string strReceiveQuery = "quorvane_network_receive_bytes_per_second" + strAdapter;
    const std::string strLinkQuery = "quorvane_network_link_speed_bytes_per_second" + strAdapter;
    // Queries at one instant see the samples of one scrape: every series of a page carries the
    // scrape's time, and a scrape that began 3 s ago (interval and time-out 2 s) is stored whole.
    std::string strCpu, strReceive, strLink;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            std::string strTime = std::to_string(std::time(nullptr) - 3);
            strCpu = prometheus.Query(strCpuQuery, strTime);
            strReceive = prometheus.Query(strReceiveQuery, strTime);
            strLink = prometheus.Query(strLinkQuery, strTime);
            return !strCpu.empty() && !strReceive.empty() && !strLink.empty() &&
                   ToDouble(strReceive) > 0;
        },
        90000))
        << prometheus.Diagnosis(m_dir.Path());
    EXPECT_EQ(console.Stop(), 0) << err.Text();
    out.Close();

    // The cells the console would print for these values, found in one of its tables: the
    // workstation's row with that CPU and host 1's row with that receive rate.
    const std::string strCpuCell = FormatPercent(std::llround(ToDouble(strCpu) * 100));
    const std::string strReceiveCell = FormatNetRateText(true, std::llround(ToDouble(strReceive)),
                                                         std::llround(ToDouble(strLink) * 8));
    const std::string strText = out.Text();
    auto cells = [](const std::string& strLine)
    {
        std::vector<std::string> arrCells;
        size_t n = 0;
        while (n < strLine.size())
        {
            size_t nEnd = strLine.find("  ", n);
            if (nEnd == std::string::npos)
                nEnd = strLine.size();
            if (nEnd > n)
                arrCells.push_back(strLine.substr(n, nEnd - n));
            n = strLine.find_first_not_of(' ', nEnd);
            if (n == std::string::npos)
                break;
        }
        return arrCells;
    };
    bool bFound = false;
    size_t nTables = 0;
    for (size_t nStart = 0; nStart < strText.size() && !bFound;)
    {
        size_t nEnd = strText.find("\n\n", nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strTable = strText.substr(nStart, nEnd - nStart);
        nStart = nEnd + 2;
        bool bCpu = false, bReceive = false;
        std::vector<std::string> arrHeader;
        size_t nLine = 0;
        for (size_t nFrom = 0; nFrom < strTable.size(); ++nLine)
        {
            size_t nTo = strTable.find('\n', nFrom);
            if (nTo == std::string::npos)
                nTo = strTable.size();
            std::vector<std::string> row = cells(strTable.substr(nFrom, nTo - nFrom));
            nFrom = nTo + 1;
            if (nLine == 0)
            {
                arrHeader = row;
                continue;
            }
            if (row.size() != arrHeader.size())
                continue;
            auto column = [&](const char* pszName)
            {
                for (size_t i = 0; i < arrHeader.size(); ++i)
                    if (arrHeader[i] == pszName)
                        return row[i];
                return std::string();
            };
            if (row[0] == "localhost")
                bCpu = column("CPU") == strCpuCell;
            else // host 1, under its address or its reverse name
                bReceive = column("Receive") == strReceiveCell;
        }
        nTables += arrHeader.empty() ? 0 : 1;
        bFound = bCpu && bReceive;
    }
    EXPECT_TRUE(bFound) << "no table of " << nTables << " shows CPU " << strCpuCell
                        << " and receive " << strReceiveCell << ":\n"
                        << strText;
}
