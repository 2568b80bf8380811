#pragma once

#include <string>

namespace qv
{
// An account's user rights on a machine. On Linux there is no rights database: an account that
// passes the administrator test (root, sudo, wheel, admin) holds every right, others none, and
// granting a right is left to the system's own tools (adding the user to the sudo group).
class CLsaPolicy
{
public:
    static constexpr int ERROR_SUCCESS = 0;
    static constexpr int ERROR_INVALID_HANDLE = 6;
    static constexpr int ERROR_NOT_SUPPORTED = 50;
    static constexpr int ERROR_NONE_MAPPED = 1332;

    // Machine empty or a name of this machine (IsWorkstation): the local policy; account empty: the
    // current user. Returns 0 or a platform error code; another machine is ERROR_NOT_SUPPORTED.
    int Open(const std::string& strMachine = {}, const std::string& strAccount = {});
    bool HasRight(const std::string& strRight) const;
    int AddRight(const std::string& strRight);
    void Close();

    const std::string& Account() const { return m_strAccount; }

private:
    bool m_bOpen = false;
    bool m_bAdministrator = false;
    std::string m_strAccount;
};
} // namespace qv
