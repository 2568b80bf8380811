/*
 * Tests ScramblePassword and UnscramblePassword. The stored form is Base64 whose decoded bytes are
 * one longer than the password, end in NUL and never contain the password itself. Unscrambling
 * reverses this, tolerates a missing final NUL, and gives an empty string for text it cannot
 * decode.
 */
#include <gtest/gtest.h>

#include "common/Base64.h"
#include "settings/PasswordScrambler.h"

using namespace qv;

TEST(PasswordScrambler, RoundTripsEveryByteAndHidesThePassword)
{
    std::string strAllBytes;
    // Bytes run from 1 to 255. NUL is left out because the decoded form uses it as its terminator.
    for (int i = 1; i < 256; ++i)
        strAllBytes.push_back(static_cast<char>(i));
    for (const std::string& strPassword :
         {std::string(), std::string("secret"), std::string("p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac"),
          std::string("\xa5\xa5"), strAllBytes})
    {
        std::string strStored = ScramblePassword(strPassword);
        EXPECT_EQ(UnscramblePassword(strStored), strPassword);
        std::string strDecoded;
        ASSERT_TRUE(Base64Decode(strStored, strDecoded));
        ASSERT_EQ(strDecoded.size(), strPassword.size() + 1);
        EXPECT_EQ(strDecoded.back(), '\0');
        if (!strPassword.empty())
        {
            EXPECT_EQ(strDecoded.find(strPassword), std::string::npos);
        }
    }
}

TEST(PasswordScrambler, ForeignStoredFormsDoNotBreakReading)
{
    EXPECT_EQ(UnscramblePassword("not base64!"), "");
    EXPECT_EQ(UnscramblePassword(""), "");
    // Without the final NUL every byte is still a password byte.
    std::string strStored = ScramblePassword("abc");
    std::string strDecoded;
    ASSERT_TRUE(Base64Decode(strStored, strDecoded));
    // Removing the final NUL checks that every remaining byte is still read as a password byte.
    strDecoded.pop_back();
    EXPECT_EQ(UnscramblePassword(Base64Encode(strDecoded)), "abc");
}
