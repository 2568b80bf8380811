// The SSH transport as the shell runner of a remote machine's source.
#pragma once

#include "platform/counters/ShellSource.h"
#include "platform/ssh/SshShell.h"

namespace qv::pdh
{

class CSshRunner : public IShellRunner
{
public:
    explicit CSshRunner(ssh::CSshTarget target);
    PDH_STATUS Open(std::string& strError) override;
    PDH_STATUS Run(const std::string& strScript, std::string& strOutput,
                   std::string& strError) override;
    bool Read(const std::string& strItems, std::string& strOutput, PDH_STATUS& nStatus,
              std::string& strError) override;

    // The counter status of a transport result.
    static PDH_STATUS StatusOf(int nSshResult);

private:
    ssh::CSshTarget m_target;
    ssh::CSshShell m_shell;
};

} // namespace qv::pdh
