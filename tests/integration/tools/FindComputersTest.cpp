// Find computers against avahi daemons in the namespaces of scripts/tools/testnet.sh: qv-fc-h1
// announces a workstation, SSH and device information, qv-fc-h2 SMB and SFTP.
#include "Namespace.h"
#include "tools/ComputerScan.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace qv::tools
{
namespace
{
using namespace platform;
using namespace std::chrono_literals;
const std::string kDriver = QV_TOOLS_DRIVER;
const char* kBus = "unix:path=/run/qv-tools-fc/bus";

class ToolsFindComputersTest : public testing::Test
{
protected:
    // The workstation's avahi daemon listens on a private system bus; set before any thread of
    // this process reads the environment.
    static void SetUpTestSuite() { setenv("DBUS_SYSTEM_BUS_ADDRESS", kBus, 1); }
};

const CComputerEntry* Find(const std::vector<CComputerEntry>& arrComputers,
                           const std::string& strName)
{
    for (const CComputerEntry& entry : arrComputers)
        if (entry.strName == strName)
            return &entry;
    return nullptr;
}

TEST_F(ToolsFindComputersTest, EnumeratorListsTheLocalDomainAndItsAnnouncedHosts)
{
    CAvahiServerEnumerator enumerator(2000);
    std::vector<SERVER_INFO_101> arrDomains;
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrDomains));
    ASSERT_FALSE(arrDomains.empty());
    EXPECT_EQ("local", arrDomains[0].strName);

    // Announcements may still be settling right after the daemons started.
    std::vector<SERVER_INFO_101> arrServers;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (arrServers.size() < 2 && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_ALL, "local", arrServers));
    ASSERT_EQ(2u, arrServers.size());
    EXPECT_EQ("qv-fc-h1", arrServers[0].strName);
    EXPECT_EQ(SV_TYPE_SERVER_UNIX | SV_TYPE_WORKSTATION, arrServers[0].nType);
    EXPECT_EQ("QvTestBox; Workstation, SSH", arrServers[0].strComment);
    EXPECT_EQ("qv-fc-h2", arrServers[1].strName);
    EXPECT_EQ(SV_TYPE_SERVER_UNIX | SV_TYPE_SERVER, arrServers[1].nType);
    EXPECT_EQ("SFTP, SMB", arrServers[1].strComment);
}

TEST_F(ToolsFindComputersTest, BackgroundScanFillsTheWindowRows)
{
    CAvahiServerEnumerator enumerator(1500);
    CComputerScan scan(enumerator, 0, 1000);
    scan.Start();
    std::vector<CDomainSnapshot> arrDomains;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        arrDomains = scan.Snapshot();
        if (!arrDomains.empty() && arrDomains[0].arrComputers.size() == 2)
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(arrDomains.empty());
    ASSERT_EQ(2u, arrDomains[0].arrComputers.size());
    const CComputerEntry* pH1 = Find(arrDomains[0].arrComputers, "qv-fc-h1");
    ASSERT_NE(nullptr, pH1);
    EXPECT_EQ("UNIX Server", pH1->strWindows);

    std::vector<CComputerRow> arrRows =
        BuildComputerRows(arrDomains, [](const std::string& s) { return s == "qv-fc-h2"; });
    ASSERT_EQ(2u, arrRows.size());
    EXPECT_EQ("local", arrRows[1].strDomain);
    EXPECT_EQ(2, arrRows[1].nImage);
    std::string strMessage;
    EXPECT_EQ(0, CheckAddToHostList(arrRows[0], strMessage));
    EXPECT_EQ(-1, CheckAddToHostList(arrRows[1], strMessage));
    scan.Stop();
}

TEST_F(ToolsFindComputersTest, ConsoleCommandPrintsTheTable)
{
    std::string strOutput;
    // In the workstation namespace: the SMB side of the scan broadcasts there, not on the
    // machine's own network.
    ASSERT_EQ(
        0, test::RunCommand("ip netns exec qv-fc-ws " + kDriver + " --find-computers --seconds 6",
                            strOutput))
        << strOutput;
    EXPECT_NE(std::string::npos,
              strOutput.find("Computer  Domain/Workgroup  Windows      Description"))
        << strOutput;
    EXPECT_NE(
        std::string::npos,
        strOutput.find("qv-fc-h1  local             UNIX Server  QvTestBox; Workstation, SSH"))
        << strOutput;
    EXPECT_NE(std::string::npos,
              strOutput.find("qv-fc-h2  local             UNIX Server  SFTP, SMB"))
        << strOutput;
}
} // namespace
} // namespace qv::tools
