// Where the helper runs: on the workstation as a child process, or on a host over an SSH exec
// channel of a session of its own. Both take the same request bytes on standard input and give
// the same output, so everything above them is one code path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ssh/SshShell.h"

namespace qv::wmi
{
struct CHelperRun
{
    bool bStarted = false; // the helper was started: after a failure it may have done its work
    bool bExitStatus = false;
    int nExitStatus = -1;
    std::string strStderr; // its first kilobytes
};

class IHelperRunner
{
public:
    virtual ~IHelperRunner() = default;
    // Runs the helper to its end. Output goes to fnStdout as it arrives. pCancel ends the helper
    // (its whole process group is told TERM) and the call within about 100 ms; nTimeoutMs < 0
    // waits for as long as it runs. Returns an ssh::SshResult code (the local runner uses the
    // same ones).
    virtual int Run(const std::string& strRequest,
                    const std::function<void(const char*, size_t)>& fnStdout,
                    const std::atomic<int32_t>* pCancel, int nTimeoutMs, CHelperRun& run) = 0;
    virtual std::string LastError() const = 0;
};

// The helper as a child of this process, in a process group of its own.
class CLocalHelperRunner : public IHelperRunner
{
public:
    int Run(const std::string& strRequest, const std::function<void(const char*, size_t)>& fnStdout,
            const std::atomic<int32_t>* pCancel, int nTimeoutMs, CHelperRun& run) override;
    std::string LastError() const override { return m_strLastError; }

private:
    std::string m_strLastError;
};

// The helper on an exec channel of an open session (CSshShell::OpenSession).
class CSshHelperRunner : public IHelperRunner
{
public:
    explicit CSshHelperRunner(std::unique_ptr<ssh::CSshShell> pShell);
    ~CSshHelperRunner() override;
    int Run(const std::string& strRequest, const std::function<void(const char*, size_t)>& fnStdout,
            const std::atomic<int32_t>* pCancel, int nTimeoutMs, CHelperRun& run) override;
    std::string LastError() const override;

private:
    std::unique_ptr<ssh::CSshShell> m_pShell;
};
} // namespace qv::wmi
