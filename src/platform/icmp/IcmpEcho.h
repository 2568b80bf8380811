#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The ICMP echo service: one echo request with a chosen time-to-live, answered by the target
// (echo reply) or by a router on the way (time exceeded, unreachable). On Linux an ICMP datagram
// socket ("ping socket", allowed by net.ipv4.ping_group_range) reports router answers through
// IP_RECVERR; a raw ICMP socket (root or CAP_NET_RAW) sees them directly.
namespace qv::platform
{
// IP status of a reply, with the values of the platform the tools were designed for.
inline constexpr uint32_t IP_SUCCESS = 0;
inline constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr uint32_t IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr uint32_t IP_BAD_DESTINATION = 11018;
inline constexpr uint32_t IP_GENERAL_FAILURE = 11050;
// Platform errors an echo can leave behind.
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2; // no ICMP facility
inline constexpr uint32_t ERROR_UNEXP_NET_ERR = 59; // the echoed data was not ours

struct EchoResult
{
    uint32_t nAddress = 0; // replying IPv4 address, first byte first in memory (network order)
    uint32_t nRoundTripMs = 0;
    uint32_t nStatus = IP_SUCCESS;
};

enum class IcmpMode
{
    Auto,     // raw socket when allowed, else datagram socket, else none
    Raw,      // raw socket only
    Datagram, // datagram socket only
    None      // no facility: every echo fails with ERROR_FILE_NOT_FOUND
};

class CIcmpLibrary
{
public:
    // Settles the mode by opening (and closing) a socket of each kind the mode allows.
    explicit CIcmpLibrary(IcmpMode mode = IcmpMode::Auto);
    virtual ~CIcmpLibrary() = default;
    // The process-wide instance, set up on first use.
    static CIcmpLibrary& Instance();

    bool IsAvailable() const { return m_mode != IcmpMode::None; }
    IcmpMode Mode() const { return m_mode; }

    // Sends one echo request carrying nDataSize bytes of the letter E and waits up to nTimeoutMs
    // for its answer. True when exactly one answer came and, for an echo reply, its data is ours;
    // result then holds the replier, the round trip and the status. False otherwise, with
    // GetLastEchoError() telling why and result.nAddress the replier or 0.
    virtual bool SendEcho(const std::string& strTarget, uint8_t nTtl, uint32_t nTimeoutMs,
                          uint16_t nDataSize, uint8_t nTos, bool bDontFragment,
                          EchoResult& result) const;

protected:
    // For doubles that script their answers.
    static void SetLastEchoError(uint32_t nError);

private:
    IcmpMode m_mode;
};

// The platform error of the calling thread's last failed echo.
uint32_t GetLastEchoError();

// One ICMP message that answers our echo request, read from the bytes after the IP header.
struct CIcmpAnswer
{
    uint32_t nStatus = IP_SUCCESS;
    bool bDataIsOurs = false; // echo reply: the data is nDataSize times the letter E
};

// Reads an ICMP message (starting at its header) as the answer to the echo request (nId, nSeq)
// with nDataSize bytes of data. bCheckId is false for datagram sockets, whose identifier the
// kernel owns. Returns false when the message is not an answer to that request.
bool ReadIcmpAnswer(const uint8_t* pData, size_t nSize, uint16_t nId, uint16_t nSeq, bool bCheckId,
                    uint16_t nDataSize, CIcmpAnswer& answer);

// Builds an echo request (header and data) with a valid checksum.
size_t BuildEchoRequest(uint8_t* pBuffer, size_t nBufferSize, uint16_t nId, uint16_t nSeq,
                        uint16_t nDataSize);
uint16_t IcmpChecksum(const uint8_t* pData, size_t nSize);
} // namespace qv::platform
