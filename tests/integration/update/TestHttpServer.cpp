/*
 * Runs a small HTTP server on the loopback interface, on threads of its own. The constructor binds
 * a free port and starts AcceptLoop, which polls the listener and starts one Serve thread for each
 * connection. Serve reads one request, records it under m_mutex for Requests to copy, and answers
 * according to the first path segment. Every loop checks the shared atomic stop flag, so the
 * destructor can join all threads. DecodeForm turns a recorded form body back into name and value
 * pairs.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test
{
CTestHttpServer::CTestHttpServer()
{
    m_hListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    // Binding port 0 lets the kernel choose a free port, which getsockname then reads back. If any
    // of the three calls fails, m_nPort stays 0, but the accept thread still starts.
    if (bind(m_hListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(m_hListener, 16) == 0 &&
        getsockname(m_hListener, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        m_nPort = ntohs(addr.sin_port);
    m_thread = std::thread(&CTestHttpServer::AcceptLoop, this);
}

CTestHttpServer::~CTestHttpServer()
{
    // The flag must be set before joining, because the accept loop and the serve loops leave only
    // on it. The accept thread is joined first: it alone appends to m_arrConnections, so the
    // vector no longer changes while its threads are joined.
    m_bStop = true;
    m_thread.join();
    for (std::thread& t : m_arrConnections)
        t.join();
    close(m_hListener);
}

std::string CTestHttpServer::Base(const std::string& strMode) const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + "/" + strMode;
}

std::vector<CTestHttpServer::CRequest> CTestHttpServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_arrRequests;
}

void CTestHttpServer::AcceptLoop()
{
    while (!m_bStop)
    {
        pollfd pfd{m_hListener, POLLIN, 0};
        // The 50 ms wait bounds how long the loop takes to see m_bStop. A timeout or an error just
        // goes round again.
        if (poll(&pfd, 1, 50) != 1)
            continue;
        int h = accept4(m_hListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (h >= 0)
            m_arrConnections.emplace_back(&CTestHttpServer::Serve, this, h);
    }
}

void CTestHttpServer::Serve(int hConnection)
{
    std::string strData;
    size_t nHeaderEnd = std::string::npos;
    size_t nLength = 0;
    char buffer[4096];
    while (!m_bStop)
    {
        // Reading stops once the header, its blank line and Content-Length bytes of body have
        // arrived. For example, a blank line at offset 100 with Content-Length 70 needs 100 + 4 +
        // 70 = 174 bytes.
        if (nHeaderEnd != std::string::npos && strData.size() >= nHeaderEnd + 4 + nLength)
            break;
        pollfd pfd{hConnection, POLLIN, 0};
        if (poll(&pfd, 1, 50) != 1)
            continue;
        ssize_t nRead = read(hConnection, buffer, sizeof buffer);
        if (nRead <= 0)
        {
            close(hConnection);
            return;
        }
        strData.append(buffer, static_cast<size_t>(nRead));
        // The header end is searched for only until it is first found. The length comes from the
        // exact spelling "Content-Length:" inside the header and stays 0 without it.
        if (nHeaderEnd == std::string::npos &&
            (nHeaderEnd = strData.find("\r\n\r\n")) != std::string::npos)
        {
            size_t nPos = strData.find("Content-Length:");
            if (nPos != std::string::npos && nPos < nHeaderEnd)
                nLength = std::strtoul(strData.c_str() + nPos + 15, nullptr, 10);
        }
    }
    if (m_bStop)
    {
        close(hConnection);
        return;
    }
    CRequest request;
    std::string strHead = strData.substr(0, nHeaderEnd);
    size_t nSpace = strHead.find(' ');
    request.strMethod = strHead.substr(0, nSpace);
    // The path runs from the first space to the next one, so "POST /newer/cgi-bin/pwxp.cgi
    // HTTP/1.1" gives the method POST and the path /newer/cgi-bin/pwxp.cgi.
    request.strPath = strHead.substr(nSpace + 1, strHead.find(' ', nSpace + 1) - nSpace - 1);
    size_t nType = strHead.find("Content-Type: ");
    if (nType != std::string::npos)
        request.strContentType =
            strHead.substr(nType + 14, strHead.find("\r\n", nType) - nType - 14);
    request.strBody = strData.substr(nHeaderEnd + 4, nLength);
    {
        std::lock_guard lock(m_mutex);
        m_arrRequests.push_back(request);
    }

    // The mode is the first path segment. For a path with no second slash, such as /same, npos - 1
    // takes the rest of the path, which gives same.
    std::string strMode = request.strPath.substr(1, request.strPath.find('/', 1) - 1);
    // Modes that match no branch, such as echo, answer 200 with body "ok". A mode starting with
    // status takes its number from after those six letters, so status404 answers 404.
    int nStatus = 200;
    std::string strBody = "ok";
    if (strMode == "newer")
        strBody = "<html>\n<head><title>Updates</title></head>\n<body>\n<LATEST>1.5.0</LATEST>\n"
                  "</body>\n</html>\n";
    else if (strMode == "same")
        strBody = "<LATEST>1.4.2</LATEST>\n";
    else if (strMode == "page")
    {
        const std::string strServer = "http://127.0.0.1:" + std::to_string(m_nPort);
        strBody = "<html>\n<head><title>Updates</title>\n"
                  "<script>document.write('SCRIPT RAN'); new Image().src = '" +
                  strServer + kScriptRanPath +
                  "';</script>\n</head>\n<body>\n<LATEST>1.5.0</LATEST>\n<h1>" + kPageText +
                  "</h1>\n<p><img src=\"" + strServer + kPageImagePath +
                  "\" alt=\"logo\"> <a href=\"/download\">Download</a></p>\n"
                  "<script>fetch('" +
                  strServer + kScriptRanPath + "');</script>\n</body>\n</html>\n";
    }
    else if (strMode == "nomarker")
        strBody = "<LATEST>1.5.0\n";
    else if (strMode.rfind("status", 0) == 0)
        nStatus = std::atoi(strMode.c_str() + 6);
    else if (strMode == "silent")
    {
        while (!m_bStop)
            usleep(20000);
        close(hConnection);
        return;
    }
    std::string strReply = "HTTP/1.1 " + std::to_string(nStatus) +
                           " Test\r\nContent-Length: " + std::to_string(strBody.size()) +
                           "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + strBody;
    ssize_t nWritten = write(hConnection, strReply.data(), strReply.size());
    (void)nWritten;
    close(hConnection);
}

std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& strBody)
{
    // A plus sign becomes a space and %XX becomes the byte with that hex value. A percent sign
    // with fewer than two characters after it is kept as it is, so "a+b%21" decodes to "a b!".
    auto decode = [](const std::string& str)
    {
        std::string strOut;
        for (size_t i = 0; i < str.size(); ++i)
        {
            if (str[i] == '+')
                strOut += ' ';
            else if (str[i] == '%' && i + 2 < str.size())
            {
                strOut +=
                    static_cast<char>(std::strtoul(str.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            }
            else
                strOut += str[i];
        }
        return strOut;
    };
    std::vector<std::pair<std::string, std::string>> arrFields;
    size_t nPos = 0;
    // Fields are split on '&' before decoding, so an encoded %26 stays inside its value. A field
    // without '=' gets an empty value, and an empty body still yields one pair of empty strings.
    while (nPos <= strBody.size())
    {
        size_t nEnd = strBody.find('&', nPos);
        std::string strField = strBody.substr(nPos, nEnd == std::string::npos ? nEnd : nEnd - nPos);
        size_t nEq = strField.find('=');
        arrFields.emplace_back(decode(strField.substr(0, nEq)),
                               nEq == std::string::npos ? "" : decode(strField.substr(nEq + 1)));
        if (nEnd == std::string::npos)
            break;
        nPos = nEnd + 1;
    }
    return arrFields;
}
} // namespace qv::test
