/*
 * Two holders of a loopback TCP socket on a port the kernel picks: one listens so that connections
 * succeed, the other only binds so that connections are refused while the port stays reserved.
 * Each keeps its socket until destruction, and Port() stays 0 if setup failed.
 */
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test
{
// A listening socket on a free loopback port.
class CListener
{
public:
    CListener()
    {
        m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port stays 0 from the zeroed addr, so the kernel picks a free one; getsockname then
        // reads back the chosen port in network order.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof addr;
        if (bind(m_hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(m_hSocket, 64) == 0 &&
            getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
            m_nPort = ntohs(addr.sin_port);
    }
    ~CListener() { close(m_hSocket); }
    CListener(const CListener&) = delete;
    CListener& operator=(const CListener&) = delete;
    uint32_t Port() const { return m_nPort; }

private:
    int m_hSocket = -1;
    uint32_t m_nPort = 0;
};

// A loopback port that nothing listens on: bound, never listened to, so nobody else gets it.
class CClosedPort
{
public:
    CClosedPort()
    {
        m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof addr;
        // Without listen a connect here is refused, yet the bound socket keeps other processes off
        // the port.
        if (bind(m_hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
            m_nPort = ntohs(addr.sin_port);
    }
    ~CClosedPort() { close(m_hSocket); }
    CClosedPort(const CClosedPort&) = delete;
    CClosedPort& operator=(const CClosedPort&) = delete;
    uint32_t Port() const { return m_nPort; }

private:
    int m_hSocket = -1;
    uint32_t m_nPort = 0;
};
} // namespace qv::test
