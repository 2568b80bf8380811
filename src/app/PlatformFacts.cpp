/*
 * Gathers start-up facts about the machine. These are the kernel version from uname, whether
 * /proc/stat opens, whether a TCP socket can be made over IPv4 or else IPv6, and whether the
 * effective user passes the administrator test. IsAdministrator resolves the process's group ids
 * to names and gives them, with the effective uid, to IsAdministratorAccount, which
 * CLsaPolicy::Open also uses for named accounts.
 */
#include "app/PlatformFacts.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace qv
{
bool ParseKernelRelease(const std::string& strRelease, uint32_t& nMajor, uint32_t& nMinor)
{
    unsigned nMaj = 0, nMin = 0;
    // The scan stops after the minor number, so "6.1.0-13-amd64" gives 6 and 1. On failure, the
    // outputs are left unchanged.
    if (std::sscanf(strRelease.c_str(), "%u.%u", &nMaj, &nMin) != 2)
        return false;
    nMajor = nMaj;
    nMinor = nMin;
    return true;
}

bool IsAdministratorAccount(uid_t uid, const std::vector<std::string>& arrGroupNames)
{
    if (uid == 0)
        return true;
    for (const std::string& strGroup : arrGroupNames)
    {
        if (strGroup == "sudo" || strGroup == "wheel" || strGroup == "admin")
            return true;
    }
    return false;
}

bool IsAdministrator()
{
    std::vector<gid_t> arrGids;
    // A count of 0 asks only for the size. The second call may return fewer ids or -1, so the
    // vector is resized to what was filled.
    int nCount = getgroups(0, nullptr);
    if (nCount > 0)
    {
        arrGids.resize(static_cast<size_t>(nCount));
        nCount = getgroups(nCount, arrGids.data());
        arrGids.resize(static_cast<size_t>(nCount > 0 ? nCount : 0));
    }
    // The effective group is added because the supplementary list need not contain it.
    arrGids.push_back(getegid());
    std::vector<std::string> arrNames;
    for (gid_t gid : arrGids)
    {
        group grp{};
        group* pResult = nullptr;
        std::vector<char> buf(16384);
        if (getgrgid_r(gid, &grp, buf.data(), buf.size(), &pResult) == 0 && pResult)
            arrNames.emplace_back(grp.gr_name);
    }
    return IsAdministratorAccount(geteuid(), arrNames);
}

CPlatformFacts GatherPlatformFacts()
{
    CPlatformFacts facts;
    utsname name{};
    if (uname(&name) == 0)
        ParseKernelRelease(name.release, facts.nMajorVersion, facts.nMinorVersion);
    facts.bCountersLibrary = std::ifstream("/proc/stat").good();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    facts.bSockets = fd >= 0;
    // The socket is only a probe and is closed at once.
    if (fd >= 0)
        close(fd);
    facts.bAdministrator = IsAdministrator();
    return facts;
}
} // namespace qv
