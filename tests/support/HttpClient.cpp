/*
 * Sends one raw HTTP/1.1 request over a TCP socket and splits the answer into status, header block
 * and body. HttpRequest reads until the server closes, an error occurs, or the deadline passes.
 * CHttpReply::Header then searches the stored header lines by name.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace qv::test
{
std::string CHttpReply::Header(const std::string& strName) const
{
    size_t nStart = 0;
    while (nStart < strHeaders.size())
    {
        size_t nEnd = strHeaders.find("\r\n", nStart);
        if (nEnd == std::string::npos)
            nEnd = strHeaders.size();
        std::string strLine = strHeaders.substr(nStart, nEnd - nStart);
        size_t nColon = strLine.find(':');
        // A line matches only when its colon sits right at strName's length, so Content-Type does
        // not match Content-Type-X. Leading spaces of the value are skipped, so "content-type:
        // text/html" gives text/html.
        if (nColon == strName.size() &&
            std::equal(strName.begin(), strName.end(), strLine.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        {
            size_t nValue = strLine.find_first_not_of(' ', nColon + 1);
            return nValue == std::string::npos ? "" : strLine.substr(nValue);
        }
        nStart = nEnd + 2;
    }
    return {};
}

CHttpReply HttpRequest(const std::string& strAddress, int nPort, const std::string& strMethod,
                       const std::string& strPath, const std::string& strExtraHeaders,
                       int nTimeoutMs)
{
    CHttpReply reply;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    // Any failure before an answer leaves nStatus at 0.
    if (inet_pton(AF_INET, strAddress.c_str(), &addr.sin_addr) != 1)
        return reply;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        close(fd);
        return reply;
    }
    std::string strRequest = strMethod + " " + strPath + " HTTP/1.1\r\nHost: " + strAddress + ":" +
                             std::to_string(nPort) + "\r\n" + strExtraHeaders +
                             "Connection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. A partial send
    // also counts as a failure.
    if (send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(strRequest.size()))
    {
        close(fd);
        return reply;
    }
    std::string strAll;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;)
    {
        // The time left is recomputed on each round, so nTimeoutMs bounds the whole read rather
        // than each recv.
        auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count();
        pollfd p = {fd, POLLIN, 0};
        if (nLeft <= 0 || poll(&p, 1, static_cast<int>(nLeft)) <= 0)
            break;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        strAll.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    size_t nHeaderEnd = strAll.find("\r\n\r\n");
    if (strAll.rfind("HTTP/1.", 0) != 0 || nHeaderEnd == std::string::npos)
        return reply;
    // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 404 Test" gives 404. The
    // body is taken as received, without checking Content-Length.
    reply.nStatus = std::atoi(strAll.c_str() + 9);
    size_t nFirstLine = strAll.find("\r\n");
    reply.strHeaders = strAll.substr(nFirstLine + 2, nHeaderEnd - nFirstLine - 2);
    reply.strBody = strAll.substr(nHeaderEnd + 4);
    return reply;
}
} // namespace qv::test
