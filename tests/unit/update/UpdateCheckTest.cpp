/*
 * Tests the update-check helpers. It covers the weekly due rule on a stored 32-bit time, the fixed
 * request body and the URLs built from a server base, and reading the latest version out of a
 * reply. It also covers the online-support flow, which checks the connection, asks the user, then
 * opens the page through an injected opener. Each test is a table of cases or a short sequence
 * with its own inputs.
 */
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

namespace qv::update
{
namespace
{
// Seconds in a day; the cases sit on either side of the seven-day boundary.
constexpr int64_t kDay = 86400;

TEST(UpdateCheckAgeTest, WeeklyInUnsigned32BitSeconds)
{
    const int64_t nNow = 1'800'000'000;
    struct
    {
        int64_t nLast;
        int64_t nNow;
        bool bDue;
    } cases[] = {
        {nNow - 6 * kDay, nNow, false},
        {nNow - 8 * kDay, nNow, true},
        {nNow - 7 * kDay, nNow, true},
        {nNow - 7 * kDay + 1, nNow, false},
        {0, nNow, true}, // never checked
        // The stored value wraps in 2106; the unsigned difference still measures the age.
        {0xFFFFFF00LL, 0x100000000LL + 0x100, false},
        {0xFFFFFF00LL, 0x100000000LL + 8 * kDay, true},
        // A stored time in the future counts as a huge age, so a wrong clock cannot stop checks.
        {nNow + kDay, nNow, true},
    };
    // Only the stored time is cut to 32 bits before the call; the current time stays 64-bit. If
    // the age is the unsigned 32-bit difference, the wrap case gives 0x100 minus 0xFFFFFF00, which
    // is 0x200 or 512 seconds, so it is not due. A stored time one day ahead gives 2^32 - 86400
    // seconds. The boundary pair shows that an age of exactly 604800 seconds is due and 604799 is
    // not.
    for (const auto& c : cases)
        EXPECT_EQ(c.bDue, IsUpdateCheckDue(static_cast<uint32_t>(c.nLast), c.nNow))
            << c.nLast << " " << c.nNow;
}

TEST(UpdateRequestTest, BodyAndSupportUrl)
{
    // The body has no server part; the two URLs are the base, then the fixed script path, then the
    // same parameters, differing only in the Action value.
    EXPECT_EQ("Action=CheckForUpdates&Protocol=1.0&Application=Quorvane&Version=1.4.2",
              UpdateRequestBody());
    CServerConfig config;
    config.strBase = "https://example.test";
    EXPECT_EQ("https://example.test/cgi-bin/pwxp.cgi?Action=OnlineSupport&Protocol=1.0"
              "&Application=Quorvane&Version=1.4.2",
              SupportUrl(config));
    EXPECT_EQ("https://example.test/cgi-bin/pwxp.cgi?Action=CheckForUpdates&Protocol=1.0"
              "&Application=Quorvane&Version=1.4.2",
              UpdatePageUrl(config));
    EXPECT_EQ(0u, CServerConfig().strBase.rfind("https://", 0)) << "the default is encrypted";
}

TEST(UpdateReplyTest, VersionBetweenMarkersInTheFirstTenLines)
{
    struct
    {
        const char* pszReply;
        bool bFound;
        const char* pszVersion;
    } cases[] = {
        {"<LATEST>1.5.0</LATEST>", true, "1.5.0"},
        {"<html>\r\n<body>\r\n<LATEST>1.4.2</LATEST>\r\n</body>", true, "1.4.2"},
        {"<LATEST>\n2.0\n</LATEST>", true, "2.0"},
        {"<LATEST>1.5.0", false, ""},
        {"1.5.0</LATEST>", false, ""},
        {"</LATEST>1.5.0<LATEST>", false, ""},
        {"<LATEST></LATEST>", false, ""},
        {"", false, ""},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n<LATEST>1.6</LATEST>", true, "1.6"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n<LATEST>1.6</LATEST>", false, ""},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n<LATEST>1.6\n</LATEST>", false, ""},
    };
    for (const auto& c : cases)
    {
        std::string strVersion;
        EXPECT_EQ(c.bFound, ReadLatestVersion(c.pszReply, strVersion)) << c.pszReply;
        // The version is checked only on success; what strVersion holds after a miss is left open.
        if (c.bFound)
        {
            EXPECT_EQ(c.pszVersion, strVersion) << c.pszReply;
        }
    }
}

TEST(UpdateOnlineSupportTest, AsksBeforeOpeningAndNeedsAConnection)
{
    CServerConfig config;
    config.strBase = "https://example.test";
    std::string strOpened;
    // Records the URL instead of launching a browser, so an empty strOpened afterwards shows
    // nothing was opened.
    auto open = [&](const std::string& strUrl)
    {
        strOpened = strUrl;
        return 0;
    };

    // Offline gives -1 and exactly one information message, and the browser question is never
    // asked.
    CRecordingUserInterface offline;
    EXPECT_EQ(-1, OpenOnlineSupport(
                      config, offline, [] { return false; }, open));
    ASSERT_EQ(1u, offline.Requests().size());
    EXPECT_EQ("You need to be connected to the internet for this to work.",
              offline.Requests()[0].strText);
    EXPECT_EQ(MB_OK | MB_ICONINFORMATION, offline.Requests()[0].nType);
    EXPECT_TRUE(strOpened.empty());

    // Declining the browser question gives 1 and opens nothing.
    CRecordingUserInterface cancel;
    cancel.m_nAnswer = IDCANCEL;
    EXPECT_EQ(1, OpenOnlineSupport(
                     config, cancel, [] { return true; }, open));
    EXPECT_EQ("This will open your default web browser. Do you want to continue?",
              cancel.Requests()[0].strText);
    EXPECT_TRUE(strOpened.empty());

    // With m_nAnswer left at its default, the call returns 0 and opens exactly SupportUrl(config).
    CRecordingUserInterface ok;
    EXPECT_EQ(0, OpenOnlineSupport(
                     config, ok, [] { return true; }, open));
    EXPECT_EQ(SupportUrl(config), strOpened);
}
} // namespace
} // namespace qv::update
