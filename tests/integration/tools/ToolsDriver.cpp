// Runs the network tools' console commands, and answers ICMP echo requests on one address for
// the ping tests: "--echo-responder ADDRESS DELAY_MS [corrupt]".
#include "platform/icmp/IcmpEcho.h"
#include "tools/ConsoleTools.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// libsmbclient keeps the name of its log file, allocated with talloc, for the life of the
// process; this program frees nothing else with talloc. (With the default fast unwinding the
// library's own frames are not seen, so the module names the leak.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libtalloc.so\n";
}

// libsmbclient's tdb databases wait for locks with an alarm whose handler changes errno; the
// report is inside libtdb's own handler.
extern "C" const char* __tsan_default_suppressions()
{
    return "signal:libtdb.so.1\n";
}

namespace
{
// Answers echo requests to strAddress after nDelayMs; "corrupt" replaces the echoed data.
// The kernel's own answers are switched off in the namespace (icmp_echo_ignore_all).
int RunEchoResponder(const std::string& strAddress, int nDelayMs, bool bCorrupt)
{
    int hSocket = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (hSocket < 0 || inet_pton(AF_INET, strAddress.c_str(), &local.sin_addr) != 1 ||
        bind(hSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    {
        perror("echo responder");
        return 1;
    }
    std::vector<uint8_t> arrBuffer(65536);
    for (;;)
    {
        sockaddr_in from{};
        socklen_t nFromLen = sizeof from;
        ssize_t nRead = recvfrom(hSocket, arrBuffer.data(), arrBuffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (nRead < 28)
            continue;
        size_t nHeader = static_cast<size_t>(arrBuffer[0] & 0x0F) * 4;
        uint8_t* pIcmp = arrBuffer.data() + nHeader;
        size_t nIcmp = static_cast<size_t>(nRead) - nHeader;
        if (nIcmp < 8 || pIcmp[0] != 8 || memcmp(arrBuffer.data() + 16, &local.sin_addr, 4) != 0)
            continue;
        pIcmp[0] = 0; // echo reply
        pIcmp[2] = pIcmp[3] = 0;
        if (bCorrupt)
            for (size_t i = 8; i < nIcmp; ++i)
                pIcmp[i] = 'X';
        uint16_t nSum = qv::platform::IcmpChecksum(pIcmp, nIcmp);
        pIcmp[2] = static_cast<uint8_t>(nSum >> 8);
        pIcmp[3] = static_cast<uint8_t>(nSum);
        if (nDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
        sendto(hSocket, pIcmp, nIcmp, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr,
                "usage: %s --scan-ports|--trace|--ping|--find-computers|--check-updates "
                "... | --echo-responder ADDRESS DELAY_MS [corrupt]\n",
                argv[0]);
        return 2;
    }
    std::string strOption = argv[1];
    if (strOption == "--echo-responder" && argc >= 4)
        return RunEchoResponder(argv[2], std::atoi(argv[3]),
                                argc >= 5 && std::string(argv[4]) == "corrupt");
    std::vector<std::string> args(argv + 2, argv + argc);
    int nResult = qv::tools::RunConsoleTool(strOption, args, stdout, stderr);
    if (nResult == qv::tools::kNotAToolOption)
    {
        fprintf(stderr, "unknown option %s\n", strOption.c_str());
        return 2;
    }
    return nResult;
}
