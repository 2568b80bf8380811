#include "platform/icmp/IcmpEcho.h"

#include <gtest/gtest.h>
#include <vector>

namespace qv::platform
{
namespace
{
constexpr uint16_t kId = 0x1234;
constexpr uint16_t kSeq = 7;

std::vector<uint8_t> EchoReply(uint16_t nId, uint16_t nSeq, std::vector<uint8_t> arrData)
{
    std::vector<uint8_t> arrPacket(8 + arrData.size());
    BuildEchoRequest(arrPacket.data(), arrPacket.size(), nId, nSeq,
                     static_cast<uint16_t>(arrData.size()));
    arrPacket[0] = 0;
    std::copy(arrData.begin(), arrData.end(), arrPacket.begin() + 8);
    return arrPacket;
}

// An ICMP error (type, code) quoting the IP header and the first 8 bytes of our request.
std::vector<uint8_t> ErrorQuoting(uint8_t nType, uint8_t nCode, uint16_t nId, uint16_t nSeq)
{
    std::vector<uint8_t> arrPacket = {nType, nCode, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> arrIp(20, 0);
    arrIp[0] = 0x45;
    arrIp[9] = 1; // ICMP
    arrPacket.insert(arrPacket.end(), arrIp.begin(), arrIp.end());
    std::vector<uint8_t> arrRequest(8 + 32);
    BuildEchoRequest(arrRequest.data(), arrRequest.size(), nId, nSeq, 32);
    arrPacket.insert(arrPacket.end(), arrRequest.begin(), arrRequest.begin() + 8);
    return arrPacket;
}

TEST(ToolsIcmpAnswerTest, EchoReplyWithOurDataIsOurs)
{
    std::vector<uint8_t> arrPacket = EchoReply(kId, kSeq, std::vector<uint8_t>(32, 'E'));
    CIcmpAnswer answer;
    ASSERT_TRUE(ReadIcmpAnswer(arrPacket.data(), arrPacket.size(), kId, kSeq, true, 32, answer));
    EXPECT_EQ(IP_SUCCESS, answer.nStatus);
    EXPECT_TRUE(answer.bDataIsOurs);
}

TEST(ToolsIcmpAnswerTest, EchoReplyWithOtherDataIsAnsweredButNotOurs)
{
    std::vector<uint8_t> arrData(32, 'E');
    arrData[31] = 'F';
    for (const std::vector<uint8_t>& arrPacket :
         {EchoReply(kId, kSeq, arrData), EchoReply(kId, kSeq, std::vector<uint8_t>(31, 'E'))})
    {
        CIcmpAnswer answer;
        ASSERT_TRUE(
            ReadIcmpAnswer(arrPacket.data(), arrPacket.size(), kId, kSeq, true, 32, answer));
        EXPECT_FALSE(answer.bDataIsOurs);
    }
}

TEST(ToolsIcmpAnswerTest, OtherRequestsAnswersAreIgnored)
{
    CIcmpAnswer answer;
    std::vector<uint8_t> arrOtherSeq = EchoReply(kId, kSeq + 1, std::vector<uint8_t>(32, 'E'));
    EXPECT_FALSE(
        ReadIcmpAnswer(arrOtherSeq.data(), arrOtherSeq.size(), kId, kSeq, true, 32, answer));
    std::vector<uint8_t> arrOtherId = EchoReply(kId + 1, kSeq, std::vector<uint8_t>(32, 'E'));
    EXPECT_FALSE(ReadIcmpAnswer(arrOtherId.data(), arrOtherId.size(), kId, kSeq, true, 32, answer));
    // A datagram socket's identifier belongs to the kernel.
    EXPECT_TRUE(ReadIcmpAnswer(arrOtherId.data(), arrOtherId.size(), kId, kSeq, false, 32, answer));
    std::vector<uint8_t> arrQuotesOther = ErrorQuoting(11, 0, kId, kSeq + 1);
    EXPECT_FALSE(
        ReadIcmpAnswer(arrQuotesOther.data(), arrQuotesOther.size(), kId, kSeq, true, 32, answer));
    std::vector<uint8_t> arrShort = {0, 0, 0};
    EXPECT_FALSE(ReadIcmpAnswer(arrShort.data(), arrShort.size(), kId, kSeq, true, 32, answer));
}

TEST(ToolsIcmpAnswerTest, RouterAnswersCarryTheirStatus)
{
    struct
    {
        uint8_t nType, nCode;
        uint32_t nStatus;
    } cases[] = {{11, 0, IP_TTL_EXPIRED_TRANSIT},
                 {11, 1, IP_TTL_EXPIRED_REASSEM},
                 {3, 0, IP_DEST_NET_UNREACHABLE},
                 {3, 1, IP_DEST_HOST_UNREACHABLE},
                 {3, 3, IP_DEST_PORT_UNREACHABLE}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> arrPacket = ErrorQuoting(c.nType, c.nCode, kId, kSeq);
        CIcmpAnswer answer;
        ASSERT_TRUE(
            ReadIcmpAnswer(arrPacket.data(), arrPacket.size(), kId, kSeq, true, 32, answer));
        EXPECT_EQ(c.nStatus, answer.nStatus);
        EXPECT_TRUE(answer.bDataIsOurs);
    }
}

TEST(ToolsIcmpAnswerTest, RequestChecksumVerifies)
{
    std::vector<uint8_t> arrPacket(8 + 33);
    ASSERT_EQ(arrPacket.size(),
              BuildEchoRequest(arrPacket.data(), arrPacket.size(), kId, kSeq, 33));
    EXPECT_EQ(0, IcmpChecksum(arrPacket.data(), arrPacket.size()));
    EXPECT_EQ('E', arrPacket[8]);
    EXPECT_EQ(0u, BuildEchoRequest(arrPacket.data(), 10, kId, kSeq, 33)) << "too small";
}
} // namespace
} // namespace qv::platform
