#include "platform/ssh/SshShell.h"

#include <libssh/libssh.h>

namespace qv::ssh
{

struct CSshShell::CImpl
{
    std::string strLastError;
};

CSshShell::CSshShell() : m_pImpl(std::make_unique<CImpl>()) {}
CSshShell::~CSshShell()
{
    Close();
}

int CSshShell::Open(const CSshTarget&)
{
    return SSH_E_NOT_OPEN;
}
int CSshShell::Run(const std::string&, std::string& strOutput)
{
    strOutput.clear();
    return SSH_E_NOT_OPEN;
}
int CSshShell::Exec(const std::string&, std::string& strStdout, int& nExitStatus)
{
    strStdout.clear();
    nExitStatus = -1;
    return SSH_E_NOT_OPEN;
}
void CSshShell::Close() {}
bool CSshShell::IsOpen() const
{
    return false;
}
std::string CSshShell::LastError() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pImpl->strLastError;
}

int ProbeTcpPort(const std::string&, int, int)
{
    return SSH_E_CONNECT;
}

std::string ShellQuote(const std::string& str)
{
    std::string strQuoted = "'";
    for (char c : str)
    {
        if (c == '\'')
            strQuoted += "'\\''";
        else
            strQuoted += c;
    }
    strQuoted += '\'';
    return strQuoted;
}

} // namespace qv::ssh
