#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "TestHosts.h"
#include "TestSupport.h"

using namespace qv;

// A host that answers on no port: the notice names every port that was tried, the transport's
// SSH port too, in the sentence the window's balloon uses.
TEST(UnreachableHost, ConsoleNamesEveryPortTried)
{
    test::CTestHosts hosts;
    std::string strError;
    ASSERT_TRUE(test::LoadTestHosts(hosts, strError)) << strError;
    test::CTempDir dir;
    const std::filesystem::path pathOut = dir / "out.txt";
    test::CProgramRun program(QV_QUORVANE_EXE, dir.Path(), {"--console", "--once", hosts.strUnused},
                              pathOut, dir.Path());
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(120000), 1);
    const std::string strOutput = test::ReadFile(pathOut);
    EXPECT_NE(strOutput.find("Failed to connect to port 139, 445 or 22 on host '"),
              std::string::npos)
        << strOutput;
}
