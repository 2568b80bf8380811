#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv
{
// What start-up needs to know of the machine, gathered once.
struct CPlatformFacts
{
    uint32_t nMajorVersion = 0; // kernel release, "6.1.0-13-amd64" is 6.1
    uint32_t nMinorVersion = 0;
    bool bHomeEdition = false;     // no Linux counterpart; kept for the check's order
    bool bInternetProbe = true;    // the connected-state probe (libcurl) is linked in
    bool bCountersLibrary = false; // the local counters (/proc/stat) can be read
    bool bSockets = false;         // a TCP socket can be made
    bool bAdministrator = false;
};

CPlatformFacts GatherPlatformFacts();

// Major and minor number of a kernel release text; false when it does not start with them.
bool ParseKernelRelease(const std::string& strRelease, uint32_t& nMajor, uint32_t& nMinor);

// Administrator: root, or a member of one of the groups through which a distribution grants
// administration (sudo on Debian, wheel on Fedora and Arch, admin on older Ubuntu).
bool IsAdministratorAccount(uid_t uid, const std::vector<std::string>& arrGroupNames);
// The test for the calling process: its effective user and all its groups.
bool IsAdministrator();
} // namespace qv
