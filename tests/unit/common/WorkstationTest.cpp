/*
 * Tests IsWorkstation, which decides whether a name or address means the local machine given an
 * identity of a host name and its addresses. Accepted forms include an empty name, ".", localhost
 * forms, the whole 127 range and its short form, IPv6 loopback and IPv4-mapped forms, brackets,
 * zone suffixes, leading backslashes, the machine's own addresses, and the host name or its first
 * label. Near misses, trailing text and other domains are rejected. The second test gathers the
 * real identity and checks it against gethostname.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "common/Workstation.h"

using namespace qv;

namespace
{
TEST(Workstation, NamesAndAddresses)
{
    // A fully qualified name in mixed case, with loopback, private and link-local addresses, for
    // matching that ignores case.
    const CWorkstationIdentity qualified{
        "WS7.Example.LAN", {"127.0.0.1", "::1", "10.77.0.1", "fe80::a00:27ff:fe4e:66a1"}};
    // Only a short host name, so a qualified form of it cannot be matched.
    const CWorkstationIdentity shortName{"ws7", {"10.77.0.1"}};
    const struct
    {
        const CWorkstationIdentity& identity;
        const char* pszName;
        bool bWorkstation;
    } arrCases[] = {
        {qualified, "", true},
        {qualified, ".", true},
        {qualified, "  localhost ", true},
        {qualified, "LocalHost", true},
        {qualified, "localhost.", true},
        {qualified, "localhost.localdomain", true},
        {qualified, "ip6-localhost", true},
        {qualified, "127.0.0.1", true},
        {qualified, "127.1.2.3", true},
        {qualified, "127.1", true}, // the resolver reads it as 127.0.0.1
        {qualified, "::1", true},
        {qualified, "[::1]", true},
        {qualified, "::ffff:127.0.0.1", true},
        {qualified, "\\\\127.0.0.1", true}, // counter-path form
        {qualified, "10.77.0.1", true},     // an interface of its own
        {qualified, "::ffff:10.77.0.1", true},
        {qualified, "FE80::A00:27FF:FE4E:66A1%eth0", true},
        {qualified, "ws7.example.lan", true},
        {qualified, "ws7", true}, // the first label of the qualified host name
        {qualified, "\\\\WS7", true},
        {qualified, "ws7.other.lan", false},
        {qualified, "ws", false},
        {qualified, "ws70", false},
        {qualified, "10.77.1.10", false},
        {qualified, "10.77.0.10", false},
        {qualified, "128.0.0.1", false},
        {qualified, "127.0.0.1 junk", false},
        {qualified, "::2", false},
        {qualified, "0.0.0.0", false},
        {qualified, "localhost.example.lan", false},
        {qualified, "db01\n2026-12-12 13:00:00 ERROR db01: forged line", false},
        {shortName, "WS7", true},
        {shortName, "ws7.example.lan", false}, // never guessed without a lookup
        {shortName, "10.77.0.1", true},
        {shortName, "::1", true},
        {CWorkstationIdentity{}, "ws7", false},
        {CWorkstationIdentity{}, "127.0.0.1", true},
        {CWorkstationIdentity{}, "", true},
    };
    for (const auto& c : arrCases)
    {
        SCOPED_TRACE(testing::Message() << '"' << c.pszName << "\" on " << c.identity.strHostName);
        // The case is decided against the identity given, not against the real machine.
        EXPECT_EQ(IsWorkstation(c.pszName, c.identity), c.bWorkstation);
    }
}

// The identity gathered from this machine holds its host name and a loopback address.
TEST(Workstation, ThisMachine)
{
    const CWorkstationIdentity identity = CWorkstationIdentity::Current();
    char szName[256] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so the name stays terminated
    // even if cut short.
    ASSERT_EQ(gethostname(szName, sizeof(szName) - 1), 0);
    EXPECT_EQ(identity.strHostName, szName);
    EXPECT_NE(std::find(identity.arrAddresses.begin(), identity.arrAddresses.end(), "127.0.0.1"),
              identity.arrAddresses.end());
    // The one-argument form uses the machine's own identity, so its host name and each of its
    // addresses must match.
    EXPECT_TRUE(IsWorkstation(szName));
    for (const std::string& strAddress : identity.arrAddresses)
        EXPECT_TRUE(IsWorkstation(strAddress)) << strAddress;
    EXPECT_FALSE(IsWorkstation("192.0.2.1")); // TEST-NET-1, never an address of a real host
}
} // namespace
