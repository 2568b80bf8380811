/*
 * Checks FindKnownHostLines against a fixed known_hosts text holding comments, markers, wildcards,
 * negation, bracketed ports and hashed names, comparing the numbered lines it returns for each
 * host and port.
 */
#include "platform/ssh/KnownHosts.h"

#include <gtest/gtest.h>

using namespace qv::ssh;

namespace
{
// Entries as OpenSSH writes them; the hashed ones were made with ssh-keygen -H from
// "10.77.1.10 ..." and "[10.77.1.10]:2200 ...".
const char* const kKnownHosts =
    "# comment naming 10.77.1.10 ssh-rsa x\n"                                      // 1
    "10.77.1.11 ssh-ed25519 AAAAother\n"                                           // 2
    "qv-host1,10.77.1.10 ecdsa-sha2-nistp256 AAAAecdsa\n"                          // 3
    "@revoked 10.77.1.10 ssh-ed25519 AAAArevoked\n"                                // 4
    "[10.77.1.10]:2200 ssh-ed25519 AAAAalt\r\n"                                    // 5
    "10.77.1.* ssh-rsa AAAArsa\n"                                                  // 6
    "10.77.*,!10.77.1.12 ssh-dss AAAAdss\n"                                        // 7
    "|1|9pOkOoftatFAiPoVEtc8/FElgFI=|FM2PVswV+/zVN6rp4N/SqhHV1CM= ssh-ed25519 A\n" // 8
    "|1|NPD9NxDnoESVx64telZaBJgAhBA=|r71leBrEfuZtIxgsk1LhV2As/TM= ssh-ed25519 A\n" // 9
    "\n"
    "10.77.1.10\n"; // 11: no key, not an entry

std::string Lines(const std::vector<CKnownHostLine>& arr)
{
    std::string str;
    for (const CKnownHostLine& line : arr)
        str += std::to_string(line.nLine) + " " + line.strKeyType + ";";
    return str;
}
} // namespace

TEST(KnownHosts, FindsEveryLineThatNamesTheHostAtItsPort)
{
    const struct
    {
        const char* pszHost;
        int nPort;
        const char* pszLines;
    } arrCases[] = {
        {"10.77.1.10", 22, "3 ecdsa-sha2-nistp256;6 ssh-rsa;7 ssh-dss;8 ssh-ed25519;"},
        {"10.77.1.10", 2200, "5 ssh-ed25519;9 ssh-ed25519;"},
        {"QV-HOST1", 22, "3 ecdsa-sha2-nistp256;"},
        {"10.77.1.11", 22, "2 ssh-ed25519;6 ssh-rsa;7 ssh-dss;"},
        // Negated in line 7.
        {"10.77.1.12", 22, "6 ssh-rsa;"},
        {"10.78.0.1", 22, ""},
    };
    for (const auto& c : arrCases)
        EXPECT_EQ(Lines(FindKnownHostLines(kKnownHosts, c.pszHost, c.nPort)), c.pszLines)
            << c.pszHost << ":" << c.nPort;
}
