/*
 * Checks Base64Encode and Base64Decode against the RFC 4648 test vectors. It also checks that
 * encoding with a line width breaks lines, that all 256 byte values survive a round trip, and that
 * malformed text is rejected.
 */
#include <gtest/gtest.h>

#include "common/Base64.h"

using namespace qv;

TEST(Base64, EncodesTheRfc4648Vectors)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // Each pair is checked in both directions: encoding must give the text and decoding must give
    // the plain value back.
    for (const auto& [plain, encoded] : cases)
    {
        EXPECT_EQ(Base64Encode(plain), encoded) << plain;
        std::string decoded;
        ASSERT_TRUE(Base64Decode(encoded, decoded)) << encoded;
        EXPECT_EQ(decoded, plain);
    }
}

TEST(Base64, BreaksLinesAndRoundTripsBinary)
{
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>(i);
    // A width of 76 puts the first CRLF after 76 characters, and decoding must skip the breaks.
    std::string encoded = Base64Encode(data, 76);
    EXPECT_EQ(encoded.find("\r\n"), 76u);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(encoded, decoded));
    EXPECT_EQ(decoded, data);
}

TEST(Base64, RejectsMalformedText)
{
    std::string out;
    // Rejected: a length that is not a multiple of four, a lone character, a character outside the
    // alphabet, data after padding, and three padding characters.
    for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zg==Zg==", "Z==="})
        EXPECT_FALSE(Base64Decode(bad, out)) << bad;
}
