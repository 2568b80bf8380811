/*
 * Sends one ICMP echo request and waits for the answer that matches it. It uses either a raw or a
 * datagram ICMP socket, chosen once when the library object is built. SendEcho resolves the target
 * and opens a fresh socket per echo with the TTL, TOS and fragmentation options. It sends a
 * request built by BuildEchoRequest, then polls until the deadline. Received messages are checked
 * by ReadIcmpAnswer; router errors on a datagram socket come from the error queue instead. Each
 * failure reason is stored per thread for GetLastEchoError, and sequence numbers come from one
 * process-wide atomic counter.
 */
#include "platform/icmp/IcmpEcho.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qv::platform
{
namespace
{
// Per thread, so concurrent echoes on different threads each read back their own failure reason.
thread_local uint32_t t_nLastError = 0;
// Shared by every thread; fetch_add on a uint16_t wraps from 65535 back to 0, so numbers repeat
// after 65536 echoes.
std::atomic<uint16_t> g_nSequence{1};

constexpr uint8_t kDataByte = 'E';
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr size_t kIcmpHeader = 8;

// Records the reason and returns false, so each failure path is a single return.
bool Fail(uint32_t nError)
{
    t_nLastError = nError;
    return false;
}

// Big-endian (network order): bytes 0x12 0x34 give 0x1234.
uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Time exceeded with code 0 means TTL expired in transit; any other code means reassembly time
// exceeded. Every other type is read as unreachable: codes 0, 2 and 3 map to net, protocol and
// port, and any other code (1 included) to host unreachable.
uint32_t StatusOf(uint8_t nType, uint8_t nCode)
{
    if (nType == kTimeExceeded)
        return nCode == 0 ? IP_TTL_EXPIRED_TRANSIT : IP_TTL_EXPIRED_REASSEM;
    switch (nCode)
    {
    case 0:
        return IP_DEST_NET_UNREACHABLE;
    case 2:
        return IP_DEST_PROT_UNREACHABLE;
    case 3:
        return IP_DEST_PORT_UNREACHABLE;
    default:
        return IP_DEST_HOST_UNREACHABLE;
    }
}

// SOCK_DGRAM with IPPROTO_ICMP is the Linux ping socket; SOCK_CLOEXEC keeps the descriptor out of
// programs started later.
int OpenSocket(IcmpMode mode)
{
    int nType = mode == IcmpMode::Raw ? SOCK_RAW : SOCK_DGRAM;
    return socket(AF_INET, nType | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// Only a probe: the socket is closed at once, so the answer just says whether this process may
// open that kind of socket now.
bool CanOpen(IcmpMode mode)
{
    int h = OpenSocket(mode);
    if (h < 0)
        return false;
    close(h);
    return true;
}

// An IPv4 literal is used as is with no lookup. Otherwise the name is resolved to IPv4 addresses
// only and the first one is taken. Returns -1 for an empty name or a failed lookup.
int ResolveTarget(const std::string& strTarget, in_addr& addr)
{
    if (inet_pton(AF_INET, strTarget.c_str(), &addr) == 1)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* pList = nullptr;
    if (strTarget.empty() || getaddrinfo(strTarget.c_str(), nullptr, &hints, &pList) != 0 || !pList)
        return -1;
    addr = reinterpret_cast<const sockaddr_in*>(pList->ai_addr)->sin_addr;
    freeaddrinfo(pList);
    return 0;
}

// Clamped at 0 because a negative poll timeout would wait forever; a passed deadline becomes one
// non-blocking check.
int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now())
                     .count();
    return nLeft < 0 ? 0 : static_cast<int>(nLeft);
}
} // namespace

uint32_t GetLastEchoError()
{
    return t_nLastError;
}

void CIcmpLibrary::SetLastEchoError(uint32_t nError)
{
    t_nLastError = nError;
}

// Sums big-endian 16-bit words and pads an odd last byte with a zero low byte. Carries are folded
// back in, then the sum is inverted. Example: bytes 08 00 00 00 sum to 0x0800, giving checksum
// 0xF7FF.
uint16_t IcmpChecksum(const uint8_t* pData, size_t nSize)
{
    uint32_t nSum = 0;
    for (size_t i = 0; i + 1 < nSize; i += 2)
        nSum += static_cast<uint32_t>(pData[i] << 8 | pData[i + 1]);
    if (nSize % 2)
        nSum += static_cast<uint32_t>(pData[nSize - 1] << 8);
    while (nSum >> 16)
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    return static_cast<uint16_t>(~nSum);
}

// Returns 0 without writing when the buffer cannot hold the 8 header bytes plus nDataSize, else
// the message size. The checksum field is zeroed first because the sum covers the whole message,
// that field included, before the result is stored big-endian.
size_t BuildEchoRequest(uint8_t* pBuffer, size_t nBufferSize, uint16_t nId, uint16_t nSeq,
                        uint16_t nDataSize)
{
    size_t nSize = kIcmpHeader + nDataSize;
    if (nBufferSize < nSize)
        return 0;
    pBuffer[0] = kEchoRequest;
    pBuffer[1] = 0;
    pBuffer[2] = pBuffer[3] = 0;
    pBuffer[4] = static_cast<uint8_t>(nId >> 8);
    pBuffer[5] = static_cast<uint8_t>(nId);
    pBuffer[6] = static_cast<uint8_t>(nSeq >> 8);
    pBuffer[7] = static_cast<uint8_t>(nSeq);
    memset(pBuffer + kIcmpHeader, kDataByte, nDataSize);
    uint16_t nSum = IcmpChecksum(pBuffer, nSize);
    pBuffer[2] = static_cast<uint8_t>(nSum >> 8);
    pBuffer[3] = static_cast<uint8_t>(nSum);
    return nSize;
}

bool ReadIcmpAnswer(const uint8_t* pData, size_t nSize, uint16_t nId, uint16_t nSeq, bool bCheckId,
                    uint16_t nDataSize, CIcmpAnswer& answer)
{
    if (nSize < kIcmpHeader)
        return false;
    uint8_t nType = pData[0];
    if (nType == kEchoReply)
    {
        // Datagram sockets skip the identifier check because the kernel replaces it with its own;
        // the sequence is always compared.
        if ((bCheckId && Read16(pData + 4) != nId) || Read16(pData + 6) != nSeq)
            return false;
        answer.nStatus = IP_SUCCESS;
        // A reply of the right sequence is still an answer when its data differs. bDataIsOurs is
        // true only when exactly nDataSize bytes came back and each is the filler byte.
        size_t nEchoed = nSize - kIcmpHeader;
        answer.bDataIsOurs = nEchoed == nDataSize;
        for (size_t i = 0; answer.bDataIsOurs && i < nEchoed; ++i)
            answer.bDataIsOurs = pData[kIcmpHeader + i] == kDataByte;
        return true;
    }
    if (nType != kTimeExceeded && nType != kUnreachable)
        return false;
    // The error quotes our request: its IP header, then at least 8 bytes of its ICMP header.
    const uint8_t* pInner = pData + kIcmpHeader;
    size_t nInner = nSize - kIcmpHeader;
    // 20 bytes is the smallest IPv4 header, so anything shorter cannot quote our request.
    if (nInner < 20)
        return false;
    // The header length is the low nibble counted in 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    // The quote must hold that header plus 8 ICMP bytes and name ICMP as its protocol.
    size_t nInnerHeader = static_cast<size_t>(pInner[0] & 0x0F) * 4;
    if (nInnerHeader < 20 || nInner < nInnerHeader + kIcmpHeader || pInner[9] != IPPROTO_ICMP)
        return false;
    const uint8_t* pQuoted = pInner + nInnerHeader;
    if (pQuoted[0] != kEchoRequest || (bCheckId && Read16(pQuoted + 4) != nId) ||
        Read16(pQuoted + 6) != nSeq)
        return false;
    // The router message's own type and code set the status; type 11 with code 0, for example,
    // gives IP_TTL_EXPIRED_TRANSIT.
    answer.nStatus = StatusOf(nType, pData[1]);
    answer.bDataIsOurs = true; // router answers echo no data of ours to check
    return true;
}

// Raw is tried before datagram. An explicit Raw or Datagram never falls back to the other kind,
// and a failed probe or None leaves the mode None.
CIcmpLibrary::CIcmpLibrary(IcmpMode mode) : m_mode(IcmpMode::None)
{
    if ((mode == IcmpMode::Auto || mode == IcmpMode::Raw) && CanOpen(IcmpMode::Raw))
        m_mode = IcmpMode::Raw;
    else if ((mode == IcmpMode::Auto || mode == IcmpMode::Datagram) && CanOpen(IcmpMode::Datagram))
        m_mode = IcmpMode::Datagram;
}

// Function-local static, built once on first call with Auto; C++ makes that first construction
// thread-safe.
CIcmpLibrary& CIcmpLibrary::Instance()
{
    static CIcmpLibrary library;
    return library;
}

bool CIcmpLibrary::SendEcho(const std::string& strTarget, uint8_t nTtl, uint32_t nTimeoutMs,
                            uint16_t nDataSize, uint8_t nTos, bool bDontFragment,
                            EchoResult& result) const
{
    // Reset first, so every failure before an answer leaves address, round trip and status at
    // zero.
    result = EchoResult{};
    if (m_mode == IcmpMode::None)
        return Fail(ERROR_FILE_NOT_FOUND);
    in_addr target{};
    if (ResolveTarget(strTarget, target) != 0)
        return Fail(IP_BAD_DESTINATION);

    int hSocket = OpenSocket(m_mode);
    if (hSocket < 0)
        return Fail(IP_GENERAL_FAILURE);
    const bool bRaw = m_mode == IcmpMode::Raw;
    int nTtlValue = nTtl;
    int nTosValue = nTos;
    int nPmtu = bDontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    int nOn = 1;
    // The && chain stops at the first option that fails; any failure closes the socket and reports
    // IP_GENERAL_FAILURE.
    bool bReady = setsockopt(hSocket, IPPROTO_IP, IP_TTL, &nTtlValue, sizeof nTtlValue) == 0 &&
                  setsockopt(hSocket, IPPROTO_IP, IP_TOS, &nTosValue, sizeof nTosValue) == 0 &&
                  setsockopt(hSocket, IPPROTO_IP, IP_MTU_DISCOVER, &nPmtu, sizeof nPmtu) == 0;
    if (bRaw)
    {
        // Only the three kinds of answer reach us, not every ICMP message the host receives.
        icmp_filter filter{};
        // Set bits in the filter block a type, so inverting the three type bits lets only those
        // three through.
        filter.data = ~((1U << kEchoReply) | (1U << kUnreachable) | (1U << kTimeExceeded));
        bReady = bReady && setsockopt(hSocket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
    }
    else
        bReady = bReady && setsockopt(hSocket, IPPROTO_IP, IP_RECVERR, &nOn, sizeof nOn) == 0;
    if (!bReady)
    {
        close(hSocket);
        return Fail(IP_GENERAL_FAILURE);
    }

    // The process ID cut to 16 bits; it is compared only on raw sockets.
    const uint16_t nId = static_cast<uint16_t>(getpid());
    const uint16_t nSeq = g_nSequence.fetch_add(1);
    // Sized to exactly header plus data, so BuildEchoRequest cannot return 0 here and its result
    // is left unchecked.
    std::vector<uint8_t> arrRequest(kIcmpHeader + nDataSize);
    BuildEchoRequest(arrRequest.data(), arrRequest.size(), nId, nSeq, nDataSize);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    auto timeSent = std::chrono::steady_clock::now();
    // The deadline and the reported round trip both count from just before sendto.
    auto deadline = timeSent + std::chrono::milliseconds(nTimeoutMs);
    if (sendto(hSocket, arrRequest.data(), arrRequest.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
    {
        close(hSocket);
        return Fail(IP_GENERAL_FAILURE);
    }

    // 65536 bytes hold any IPv4 datagram.
    std::vector<uint8_t> arrBuffer(65536);
    bool bAnswered = false;
    CIcmpAnswer answer;
    uint32_t nFrom = 0;
    while (!bAnswered)
    {
        // Each pass waits only for the time left, so unrelated messages never stretch the timeout.
        int nWait = RemainingMs(deadline);
        pollfd pfd{hSocket, POLLIN, 0};
        int nPoll = poll(&pfd, 1, nWait);
        if (nPoll < 0 && errno == EINTR)
            continue;
        // A timeout (0) or any poll error other than EINTR ends the wait and becomes
        // IP_REQ_TIMED_OUT.
        if (nPoll <= 0)
            break;
        if (!bRaw && (pfd.revents & POLLERR))
        {
            // A router's answer to a datagram socket: the quoted request comes back as data, the
            // ICMP type and the router's address as an extended error.
            uint8_t control[512];
            iovec iov{arrBuffer.data(), arrBuffer.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            // The error queue returns the quoted request's ICMP message as data, so bytes 6 and 7
            // of the buffer are our sequence number.
            ssize_t nRead = recvmsg(hSocket, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (nRead < static_cast<ssize_t>(kIcmpHeader))
                continue;
            for (cmsghdr* pCmsg = CMSG_FIRSTHDR(&msg); pCmsg; pCmsg = CMSG_NXTHDR(&msg, pCmsg))
            {
                if (pCmsg->cmsg_level != IPPROTO_IP || pCmsg->cmsg_type != IP_RECVERR)
                    continue;
                sock_extended_err err{};
                memcpy(&err, CMSG_DATA(pCmsg), sizeof err);
                if (err.ee_origin != SO_EE_ORIGIN_ICMP || Read16(arrBuffer.data() + 6) != nSeq)
                    continue;
                sockaddr_in offender{};
                // The offending router's address sits right after sock_extended_err in the control
                // data.
                memcpy(&offender, CMSG_DATA(pCmsg) + sizeof(sock_extended_err), sizeof offender);
                nFrom = offender.sin_addr.s_addr;
                answer.nStatus = StatusOf(err.ee_type, err.ee_code);
                answer.bDataIsOurs = true;
                bAnswered = true;
            }
            // Back to the loop test: a matched error ends the wait, and anything else resumes
            // polling.
            continue;
        }
        sockaddr_in from{};
        socklen_t nFromLen = sizeof from;
        ssize_t nRead = recvfrom(hSocket, arrBuffer.data(), arrBuffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (nRead <= 0)
            continue;
        const uint8_t* pIcmp = arrBuffer.data();
        size_t nIcmp = static_cast<size_t>(nRead);
        if (bRaw)
        {
            // Raw sockets deliver the IP header too; it is skipped using its own length field.
            size_t nHeader = static_cast<size_t>(pIcmp[0] & 0x0F) * 4;
            if (nHeader < 20 || nIcmp < nHeader)
                continue;
            pIcmp += nHeader;
            nIcmp -= nHeader;
        }
        CIcmpAnswer candidate;
        if (!ReadIcmpAnswer(pIcmp, nIcmp, nId, nSeq, bRaw, nDataSize, candidate))
            continue;
        // A raw socket also sees echo replies from the target to other programs' requests with a
        // colliding sequence; only the target itself may give an echo reply.
        if (candidate.nStatus == IP_SUCCESS && from.sin_addr.s_addr != target.s_addr)
            continue;
        answer = candidate;
        nFrom = from.sin_addr.s_addr;
        bAnswered = true;
    }
    auto nElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - timeSent)
                        .count();
    close(hSocket);
    // On timeout, result keeps the zeros set at the start.
    if (!bAnswered)
        return Fail(IP_REQ_TIMED_OUT);
    result.nAddress = nFrom;
    result.nRoundTripMs = static_cast<uint32_t>(nElapsed);
    result.nStatus = answer.nStatus;
    // An echo reply carrying foreign data still fills result with address, time and status, but
    // the call returns false with ERROR_UNEXP_NET_ERR.
    if (!answer.bDataIsOurs)
        return Fail(ERROR_UNEXP_NET_ERR);
    return true;
}
} // namespace qv::platform
