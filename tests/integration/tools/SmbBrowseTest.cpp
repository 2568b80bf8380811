// SMB workgroup browsing against Samba in the namespaces of scripts/tools/smbnet.sh: qv-smb-h1
// is the master browser of QVTESTGROUP (nmbd, smbd), qv-smb-h2 a second server (nmbd). The test
// process moves itself into qv-smb-ws first, so that NetBIOS broadcasts stay in the test
// network; the combined scan also reads the avahi daemons of scripts/tools/testnet.sh.
#include "Namespace.h"
#include "platform/netenum/SmbServerEnum.h"
#include "tools/ComputerScan.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace qv::tools
{
namespace
{
using namespace platform;
using namespace std::chrono_literals;
const std::string kDriver = QV_TOOLS_DRIVER;
const char* kClientHome = "/run/qv-tools-smb/client";
const char* kClientConfig = "/run/qv-tools-smb/client/.smb/smb.conf";

class ToolsSmbBrowseTest : public testing::Test
{
protected:
    // Before any other thread exists: threads started later inherit the namespace.
    static void SetUpTestSuite()
    {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/qv-tools-fc/bus", 1);
        int hNamespace = open("/run/netns/qv-smb-ws", O_RDONLY | O_CLOEXEC);
        s_bInNamespace = hNamespace >= 0 && setns(hNamespace, CLONE_NEWNET) == 0;
        if (hNamespace >= 0)
            close(hNamespace);
    }
    void SetUp() override
    {
        if (!s_bInNamespace)
            GTEST_FAIL() << "cannot enter network namespace qv-smb-ws; nothing is sent outside it";
    }
    static std::shared_ptr<ISmbBrowser> Browser()
    {
        return std::make_shared<CLibSmbClientBrowser>(kClientConfig, 3000);
    }
    static inline bool s_bInNamespace = false;
};

TEST_F(ToolsSmbBrowseTest, EnumeratorListsTheWorkgroupAndItsServers)
{
    CSmbServerEnumerator enumerator(Browser());
    std::vector<SERVER_INFO_101> arrDomains;
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrDomains));
    ASSERT_EQ(1u, arrDomains.size());
    EXPECT_EQ("QVTESTGROUP", arrDomains[0].strName);
    EXPECT_EQ("QV-SMB-H1", arrDomains[0].strComment);
    EXPECT_EQ(SV_TYPE_DOMAIN_ENUM, arrDomains[0].nType);

    std::vector<SERVER_INFO_101> arrServers;
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_ALL, "QVTESTGROUP", arrServers));
    ASSERT_EQ(2u, arrServers.size());
    EXPECT_EQ("QV-SMB-H1", arrServers[0].strName);
    EXPECT_EQ("Quorvane test server one", arrServers[0].strComment);
    EXPECT_EQ(SV_TYPE_SERVER, arrServers[0].nType);
    EXPECT_EQ("QV-SMB-H2", arrServers[1].strName);
    EXPECT_EQ("Quorvane test server two", arrServers[1].strComment);

    // A workgroup nobody masters: no browser answers the broadcast.
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_ALL, "QVNOSUCHGROUP", arrServers));
    EXPECT_TRUE(arrServers.empty());
}

TEST_F(ToolsSmbBrowseTest, ScanListsWorkgroupBesideTheMdnsDomain)
{
    CAvahiServerEnumerator avahi(1500);
    CSmbServerEnumerator smb(Browser());
    CCombinedServerEnumerator enumerator({&avahi, &smb});
    CComputerScan scan(enumerator, 0, 1000);
    scan.Start();
    auto complete = [](const std::vector<CDomainSnapshot>& arrDomains)
    {
        return arrDomains.size() == 2 && arrDomains[0].arrComputers.size() == 2 &&
               arrDomains[1].arrComputers.size() == 2;
    };
    std::vector<CDomainSnapshot> arrDomains;
    auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!complete(arrDomains) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(100ms);
        arrDomains = scan.Snapshot();
    }
    scan.Stop();
    ASSERT_TRUE(complete(arrDomains));
    EXPECT_EQ("local", arrDomains[0].strName);
    EXPECT_EQ("QVTESTGROUP", arrDomains[1].strName);

    std::vector<CComputerRow> arrRows =
        BuildComputerRows(arrDomains, [](const std::string& s) { return s == "QV-SMB-H2"; });
    ASSERT_EQ(4u, arrRows.size());
    EXPECT_EQ("qv-fc-h1", arrRows[0].strComputer);
    EXPECT_EQ("UNIX Server", arrRows[0].strWindows);
    const CComputerRow& h1 = arrRows[2];
    EXPECT_EQ("QV-SMB-H1", h1.strComputer);
    EXPECT_EQ("QVTESTGROUP", h1.strDomain);
    EXPECT_EQ("Unknown", h1.strWindows);
    EXPECT_EQ("Quorvane test server one", h1.strComment);
    EXPECT_EQ(0u, h1.nItemData);
    EXPECT_EQ(1, h1.nImage);
    EXPECT_EQ(1u, arrRows[3].nItemData);
    EXPECT_EQ(2, arrRows[3].nImage);
}

TEST_F(ToolsSmbBrowseTest, ConsoleCommandListsTheWorkgroup)
{
    // The driver inherits the namespace; HOME points libsmbclient at the test's client file.
    std::string strOutput;
    ASSERT_EQ(0, test::RunCommand(std::string("HOME=") + kClientHome + " " + kDriver +
                                      " --find-computers --seconds 8",
                                  strOutput))
        << strOutput;
    EXPECT_NE(std::string::npos,
              strOutput.find("QV-SMB-H1  QVTESTGROUP       Unknown      Quorvane test server one"))
        << strOutput;
    EXPECT_NE(std::string::npos,
              strOutput.find("QV-SMB-H2  QVTESTGROUP       Unknown      Quorvane test server two"))
        << strOutput;
}
} // namespace
} // namespace qv::tools
