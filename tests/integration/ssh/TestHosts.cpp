/*
 * Reads the KEY=value env file that the testhosts script leaves in its state directory and fills a
 * CTestHosts from it. Loading fails with a message naming the file when the file or one of five
 * required keys is missing. A second helper runs that script through the shell with its output
 * discarded and turns the wait status into an exit code.
 */
#include "TestHosts.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/wait.h>

namespace qv::test
{
bool LoadTestHosts(CTestHosts& hosts, std::string& strError)
{
    const char* pszDir = getenv("QV_TESTHOSTS_DIR");
    // An unset or empty QV_TESTHOSTS_DIR falls back to /tmp/qv-testhosts.
    const std::string strFile =
        std::string(pszDir && *pszDir ? pszDir : "/tmp/qv-testhosts") + "/env";
    std::ifstream in(strFile);
    if (!in)
    {
        strError =
            strFile + ": missing; run 'scripts/testhosts up' as root (CTest fixture testhosts)";
        return false;
    }
    std::map<std::string, std::string> mapValues;
    std::string strLine;
    while (std::getline(in, strLine))
    {
        // Splits at the first '=', so values may contain '='. Lines without one are skipped, and a
        // repeated key keeps its last value.
        size_t nEq = strLine.find('=');
        if (nEq != std::string::npos)
            mapValues[strLine.substr(0, nEq)] = strLine.substr(nEq + 1);
    }
    for (const char* pszKey :
         {"QV_TH_HOST1", "QV_TH_HOST2", "QV_TH_USER", "QV_TH_PASSWORD", "QV_TH_KEY"})
    {
        // operator[] yields an empty string for an absent key, so absent and empty values both
        // fail. The first such key in list order is reported.
        if (mapValues[pszKey].empty())
        {
            strError = strFile + ": " + pszKey + " missing";
            return false;
        }
    }
    hosts.strState = mapValues["QV_TH_STATE"];
    hosts.strRouter = mapValues["QV_TH_ROUTER"];
    hosts.strHost1 = mapValues["QV_TH_HOST1"];
    hosts.strHost2 = mapValues["QV_TH_HOST2"];
    hosts.strUnused = mapValues["QV_TH_UNUSED"];
    // atoi turns an absent or non-numeric port into 0, replacing the struct's default.
    hosts.nPort = std::atoi(mapValues["QV_TH_PORT"].c_str());
    hosts.nAltPort = std::atoi(mapValues["QV_TH_ALT_PORT"].c_str());
    hosts.strUser = mapValues["QV_TH_USER"];
    hosts.strPassword = mapValues["QV_TH_PASSWORD"];
    hosts.strKeyPath = mapValues["QV_TH_KEY"];
    hosts.strHost1PubKey = mapValues["QV_TH_HOST1_PUBKEY"];
    hosts.strHost2PubKey = mapValues["QV_TH_HOST2_PUBKEY"];
    hosts.strUser2 = mapValues["QV_TH_USER2"];
    hosts.strPassword2 = mapValues["QV_TH_PASSWORD2"];
    hosts.strShutdownCalls1 = mapValues["QV_TH_SHUTDOWN_CALLS1"];
    hosts.strShutdownCalls2 = mapValues["QV_TH_SHUTDOWN_CALLS2"];
    hosts.strShutdownMode1 = mapValues["QV_TH_SHUTDOWN_MODE1"];
    hosts.strShutdownMode2 = mapValues["QV_TH_SHUTDOWN_MODE2"];
    return true;
}

int RunTestHostsScript(const std::string& strArgs)
{
    const std::string strCommand = std::string(QV_TESTHOSTS_SCRIPT) + " " + strArgs + " >/dev/null";
    int nStatus = std::system(strCommand.c_str());
    // Returns -1 when the shell did not exit normally, for example when it was killed by a signal.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
} // namespace qv::test
