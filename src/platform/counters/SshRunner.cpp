/*
 * Adapts the SSH shell to the shell-runner interface. Each call forwards to the one CSshShell held
 * by the runner and copies the shell's last error text only on failure. The transport's result
 * code is then turned into a PDH status through StatusOf. Open must connect the shell to the
 * stored target before Run or Read can use it.
 */
#include "platform/counters/SshRunner.h"

namespace qv::pdh
{

CSshRunner::CSshRunner(ssh::CSshTarget target) : m_target(std::move(target)) {}

PDH_STATUS CSshRunner::StatusOf(int nSshResult)
{
    switch (nSshResult)
    {
    case ssh::SSHR_OK:
        return ERROR_SUCCESS;
    case ssh::SSHR_E_AUTH:
        return PDH_ACCESS_DENIED;
    // A host whose key changed, or whose known-hosts file cannot be read, is reachable but
    // must not be talked to.
    case ssh::SSHR_E_HOSTKEY_CHANGED:
    case ssh::SSHR_E_HOSTKEY_OTHER_TYPE:
    case ssh::SSHR_E_KNOWNHOSTS_UNREADABLE:
        return PDH_CANNOT_CONNECT_MACHINE;
    // Every other transport result, including an unreachable or refused connection, is reported as
    // a machine that is not there.
    default:
        return PDH_CSTATUS_NO_MACHINE;
    }
}

PDH_STATUS CSshRunner::Open(std::string& strError)
{
    const int nResult = m_shell.Open(m_target);
    if (nResult != ssh::SSHR_OK)
        strError = m_shell.LastError();
    return StatusOf(nResult);
}

PDH_STATUS CSshRunner::Run(const std::string& strScript, std::string& strOutput,
                           std::string& strError)
{
    const int nResult = m_shell.Run(strScript, strOutput);
    if (nResult != ssh::SSHR_OK)
        strError = m_shell.LastError();
    return StatusOf(nResult);
}

bool CSshRunner::Read(const std::string& strItems, std::string& strOutput, PDH_STATUS& nStatus,
                      std::string& strError)
{
    const int nResult = m_shell.Read(strItems, strOutput);
    // A shell with no reader returns false here and leaves nStatus and strError untouched, so the
    // caller falls back to running the script.
    if (nResult == ssh::SSHR_E_NO_READER)
        return false;
    if (nResult != ssh::SSHR_OK)
        strError = m_shell.LastError();
    nStatus = StatusOf(nResult);
    return true;
}

} // namespace qv::pdh
