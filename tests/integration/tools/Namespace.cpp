#include "Namespace.h"

#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::test
{
int ListenInNamespace(const std::string& strNamespace, const std::string& strAddress,
                      uint16_t nPort)
{
    int hListener = -1;
    std::thread(
        [&]
        {
            int hNs = open(("/run/netns/" + strNamespace).c_str(), O_RDONLY | O_CLOEXEC);
            if (hNs < 0)
                return;
            bool bEntered = setns(hNs, CLONE_NEWNET) == 0;
            close(hNs);
            if (!bEntered)
                return;
            int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int nOn = 1;
            setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(nPort);
            if (h >= 0 && inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr) == 1 &&
                bind(h, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                listen(h, 16) == 0)
                hListener = h;
            else if (h >= 0)
                close(h);
        })
        .join();
    return hListener;
}

int RunCommand(const std::string& strCommand, std::string& strOutput)
{
    strOutput.clear();
    FILE* pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (!pPipe)
        return -1;
    std::array<char, 4096> buffer;
    size_t nRead = 0;
    while ((nRead = fread(buffer.data(), 1, buffer.size(), pPipe)) > 0)
        strOutput.append(buffer.data(), nRead);
    int nStatus = pclose(pPipe);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
} // namespace qv::test
