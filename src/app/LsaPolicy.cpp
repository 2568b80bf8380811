/*
 * Answers user-rights questions for a local account. Open resolves the account, collects its group
 * names, applies the administrator test and caches the result. HasRight and AddRight only read
 * that cached state, and Close resets it.
 */
#include "app/LsaPolicy.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "app/PlatformFacts.h"
#include "common/Workstation.h"

namespace qv
{
int CLsaPolicy::Open(const std::string& strMachine, const std::string& strAccount)
{
    // Closing first means a failed Open leaves the object closed, not holding the previous
    // account.
    Close();
    if (!IsWorkstation(strMachine))
        return ERROR_NOT_SUPPORTED;
    std::vector<char> buf(16384);
    passwd pwd{};
    passwd* pResult = nullptr;
    int nRc = strAccount.empty()
                  ? getpwuid_r(geteuid(), &pwd, buf.data(), buf.size(), &pResult)
                  : getpwnam_r(strAccount.c_str(), &pwd, buf.data(), buf.size(), &pResult);
    // A lookup that fails, including an entry too large for the 16384-byte buffer, or an unknown
    // account gives ERROR_NONE_MAPPED.
    if (nRc != 0 || !pResult)
        return ERROR_NONE_MAPPED;
    m_strAccount = pwd.pw_name;
    // The account's groups, as the login would give them.
    int nGroups = 64;
    std::vector<gid_t> arrGids(static_cast<size_t>(nGroups));
    // With more than 64 groups, getgrouplist returns -1 and sets nGroups to the needed count. The
    // retry then uses the enlarged vector.
    if (getgrouplist(pwd.pw_name, pwd.pw_gid, arrGids.data(), &nGroups) < 0)
    {
        arrGids.resize(static_cast<size_t>(nGroups));
        getgrouplist(pwd.pw_name, pwd.pw_gid, arrGids.data(), &nGroups);
    }
    // Trims the vector to the count actually stored.
    arrGids.resize(static_cast<size_t>(nGroups));
    std::vector<std::string> arrNames;
    for (gid_t gid : arrGids)
    {
        group grp{};
        group* pGroup = nullptr;
        std::vector<char> bufGroup(16384);
        // Group ids with no group entry are skipped.
        if (getgrgid_r(gid, &grp, bufGroup.data(), bufGroup.size(), &pGroup) == 0 && pGroup)
            arrNames.emplace_back(grp.gr_name);
    }
    m_bAdministrator = IsAdministratorAccount(pwd.pw_uid, arrNames);
    m_bOpen = true;
    return ERROR_SUCCESS;
}

bool CLsaPolicy::HasRight(const std::string& strRight) const
{
    // Every non-empty right name is held exactly when the account passed the administrator test.
    return m_bOpen && !strRight.empty() && m_bAdministrator;
}

int CLsaPolicy::AddRight(const std::string& strRight)
{
    if (!m_bOpen)
        return ERROR_INVALID_HANDLE;
    // Nothing is granted here: the call succeeds only for a right that is already held.
    return HasRight(strRight) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

void CLsaPolicy::Close()
{
    m_bOpen = false;
    m_bAdministrator = false;
    m_strAccount.clear();
}
} // namespace qv
