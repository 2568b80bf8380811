// The SMB enumerator over a scripted fake of the libsmbclient listing (the real library is
// exercised against Samba daemons in tests/integration/tools), and the combined enumerator.
#include "platform/netenum/SmbServerEnum.h"
#include "tools/ComputerScan.h"

#include <gtest/gtest.h>
#include <map>

// libsmbclient's tdb databases wait for locks with an alarm whose handler changes errno; the
// report is inside libtdb's own handler.
extern "C" const char* __tsan_default_suppressions()
{
    return "signal:libtdb.so.1\n";
}

namespace qv::platform
{
namespace
{
// Fake libsmbclient browser: a scripted listing per URL; an unscripted URL fails.
class CFakeSmbBrowser : public ISmbBrowser
{
public:
    int List(const std::string& strUrl, std::vector<CSmbBrowseEntry>& arrEntries,
             std::string& strError) override
    {
        m_arrUrls.push_back(strUrl);
        auto it = m_mapListings.find(strUrl);
        if (it == m_mapListings.end())
        {
            strError = "no master browser";
            return -3;
        }
        arrEntries = it->second;
        return 0;
    }
    std::map<std::string, std::vector<CSmbBrowseEntry>> m_mapListings;
    std::vector<std::string> m_arrUrls;
};

TEST(ToolsSmbEnumeratorTest, WorkgroupsAndTheirServersBecomeLevel101Records)
{
    auto pBrowser = std::make_shared<CFakeSmbBrowser>();
    pBrowser->m_mapListings["smb://"] = {{kSmbWorkgroup, "OFFICE", "FILESRV"},
                                         {kSmbWorkgroup, "", "NAMELESS"},
                                         {kSmbWorkgroup, "OFFICE", "BACKUPSRV"},
                                         {kSmbServer, "STRAY", ""}};
    pBrowser->m_mapListings["smb://OFFICE/"] = {{kSmbServer, "FILESRV", "Samba 4.17"},
                                                {kSmbServer, "LAPTOP", ""},
                                                {kSmbServer, "FILESRV", "listed twice"},
                                                {kSmbWorkgroup, "OTHER", "X"},
                                                {3, "share", ""}};
    CSmbServerEnumerator enumerator(pBrowser);

    std::vector<SERVER_INFO_101> arrDomains;
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrDomains));
    ASSERT_EQ(1u, arrDomains.size());
    EXPECT_EQ("OFFICE", arrDomains[0].strName);
    EXPECT_EQ("FILESRV", arrDomains[0].strComment);
    EXPECT_EQ(SV_TYPE_DOMAIN_ENUM, arrDomains[0].nType);

    std::vector<SERVER_INFO_101> arrServers;
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_ALL, "OFFICE", arrServers));
    ASSERT_EQ(2u, arrServers.size());
    EXPECT_EQ("FILESRV", arrServers[0].strName);
    EXPECT_EQ("Samba 4.17", arrServers[0].strComment);
    EXPECT_EQ(PLATFORM_ID_NT, arrServers[0].nPlatformId);
    EXPECT_EQ(SV_TYPE_SERVER, arrServers[0].nType);
    EXPECT_EQ("LAPTOP", arrServers[1].strName);
    // Neither the version nor the platform bits come through a listing.
    EXPECT_EQ("Unknown", tools::MakeComputerEntry(arrServers[0]).strWindows);
}

TEST(ToolsSmbEnumeratorTest, FailedListingIsAnErrorNotAnEmptyList)
{
    auto pBrowser = std::make_shared<CFakeSmbBrowser>();
    CSmbServerEnumerator enumerator(pBrowser);
    std::vector<SERVER_INFO_101> arrServers{SERVER_INFO_101{}};
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrServers));
    EXPECT_TRUE(arrServers.empty());
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_ALL, "OFFICE", arrServers));
    // An empty workgroup would list the workgroups instead; it is never asked for.
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_ALL, "", arrServers));
    EXPECT_EQ((std::vector<std::string>{"smb://", "smb://OFFICE/"}), pBrowser->m_arrUrls);
}

TEST(ToolsSmbEnumeratorTest, WorkgroupNamesAreEncodedInTheUrl)
{
    const std::pair<const char*, const char*> arrCases[] = {
        {"OFFICE", "smb://OFFICE/"},
        {"MY GROUP", "smb://MY%20GROUP/"},
        {"A/B?C#D%", "smb://A%2FB%3FC%23D%25/"},
        {"user@x:1", "smb://user%40x%3A1/"},
        {"Gr\xC3\xBCn-1_2.3~", "smb://Gr%C3%BCn-1_2.3~/"},
    };
    for (const auto& [pszName, pszUrl] : arrCases)
        EXPECT_EQ(pszUrl, SmbWorkgroupUrl(pszName)) << pszName;
}

TEST(ToolsSmbEnumeratorTest, LibraryBrowserReportsWhyAListingFailed)
{
    // Not an smb URL: refused while parsing, before anything is sent.
    CLibSmbClientBrowser browser({}, 500);
    std::vector<CSmbBrowseEntry> arrEntries;
    std::string strError;
    int nResult = browser.List("file:///qv-not-smb", arrEntries, strError);
    if (!CLibSmbClientBrowser::IsAvailable())
        EXPECT_EQ(-1, nResult);
    else
        EXPECT_EQ(-3, nResult);
    EXPECT_FALSE(strError.empty());
    EXPECT_TRUE(arrEntries.empty());
}

// A scripted source for the combined enumerator.
class CScriptedSource : public IServerEnumerator
{
public:
    uint32_t NetServerEnum(uint32_t nServerType, const std::string& strDomain,
                           std::vector<SERVER_INFO_101>& arrServers) override
    {
        arrServers.clear();
        if (nServerType == SV_TYPE_DOMAIN_ENUM)
        {
            if (m_bFailDomains)
                return ERROR_NO_BROWSER_SERVERS_FOUND;
            for (const auto& [strName, arrComputers] : m_arrDomains)
                arrServers.push_back({PLATFORM_ID_NT, strName, 0, 0, SV_TYPE_DOMAIN_ENUM, {}});
            return NERR_Success;
        }
        m_arrAsked.push_back(strDomain);
        for (const auto& [strName, arrComputers] : m_arrDomains)
            if (strName == strDomain)
            {
                for (const std::string& strComputer : arrComputers)
                    arrServers.push_back({PLATFORM_ID_NT, strComputer, 0, 0, m_nType, m_strTag});
                return NERR_Success;
            }
        return ERROR_NO_BROWSER_SERVERS_FOUND;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> m_arrDomains;
    bool m_bFailDomains = false;
    uint32_t m_nType = 0;
    std::string m_strTag;
    std::vector<std::string> m_arrAsked;
};

std::vector<std::string> Names(const std::vector<SERVER_INFO_101>& arrServers)
{
    std::vector<std::string> arrNames;
    for (const SERVER_INFO_101& info : arrServers)
        arrNames.push_back(info.strName + (info.strComment.empty() ? "" : "/" + info.strComment));
    return arrNames;
}

TEST(ToolsCombinedEnumeratorTest, DomainsMergeAndEachIsAskedOnlyOfItsSources)
{
    CScriptedSource mdns;
    mdns.m_arrDomains = {{"local", {"nas", "pc"}}, {"SHARED", {"pc"}}};
    mdns.m_strTag = "mdns";
    CScriptedSource smb;
    smb.m_arrDomains = {{"OFFICE", {"FILESRV"}}, {"SHARED", {"PC", "pc"}}};
    smb.m_strTag = "smb";
    CCombinedServerEnumerator enumerator({&mdns, &smb});

    std::vector<SERVER_INFO_101> arrServers;
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrServers));
    EXPECT_EQ((std::vector<std::string>{"local", "SHARED", "OFFICE"}), Names(arrServers));

    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_ALL, "OFFICE", arrServers));
    EXPECT_EQ((std::vector<std::string>{"FILESRV/smb"}), Names(arrServers));
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_ALL, "local", arrServers));
    EXPECT_EQ((std::vector<std::string>{"nas/mdns", "pc/mdns"}), Names(arrServers));
    // Both sources know it: one list, the first source's record of a name kept.
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_ALL, "SHARED", arrServers));
    EXPECT_EQ((std::vector<std::string>{"pc/mdns", "PC/smb"}), Names(arrServers));
    EXPECT_EQ((std::vector<std::string>{"local", "SHARED"}), mdns.m_arrAsked);
    EXPECT_EQ((std::vector<std::string>{"OFFICE", "SHARED"}), smb.m_arrAsked);

    // Never reported by any source: not looked up anywhere.
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_ALL, "ELSEWHERE", arrServers));
    EXPECT_EQ(2u, mdns.m_arrAsked.size());
    EXPECT_EQ(2u, smb.m_arrAsked.size());
}

TEST(ToolsCombinedEnumeratorTest, OneFailingSourceDoesNotHideTheOther)
{
    CScriptedSource mdns;
    mdns.m_arrDomains = {{"local", {"nas"}}};
    CScriptedSource smb;
    smb.m_bFailDomains = true;
    CCombinedServerEnumerator enumerator({&mdns, &smb});
    std::vector<SERVER_INFO_101> arrServers;
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrServers));
    EXPECT_EQ((std::vector<std::string>{"local"}), Names(arrServers));

    // Every source failing is the failure of the whole.
    mdns.m_bFailDomains = true;
    EXPECT_EQ(ERROR_NO_BROWSER_SERVERS_FOUND,
              enumerator.NetServerEnum(SV_TYPE_DOMAIN_ENUM, {}, arrServers));
    EXPECT_TRUE(arrServers.empty());
    // A domain seen once stays with its source, so a running scan of it goes on.
    ASSERT_EQ(NERR_Success, enumerator.NetServerEnum(SV_TYPE_ALL, "local", arrServers));
    EXPECT_EQ((std::vector<std::string>{"nas"}), Names(arrServers));
}
} // namespace
} // namespace qv::platform
