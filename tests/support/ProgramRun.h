#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace qv::test
{
// One run of a program of the project with its own home, configuration and runtime folders, so
// nothing of the machine's user is touched. Standard output and error go to one file, standard
// input is empty.
class CProgramRun
{
public:
    CProgramRun(const std::string& strExe, const std::filesystem::path& pathHome,
                const std::vector<std::string>& arrArgs, const std::filesystem::path& pathOutput,
                const std::filesystem::path& pathCwd,
                const std::vector<std::string>& arrExtraEnv = {})
    {
        std::vector<std::string> arrEnv = {
            "HOME=" + pathHome.string(),
            "XDG_CONFIG_HOME=" + (pathHome / "config").string(),
            "XDG_DATA_HOME=" + (pathHome / "data").string(),
            "XDG_RUNTIME_DIR=" + (pathHome / "run").string(),
            "QUORVANE_CONFIG_DIR=" + (pathHome / "qv").string(),
            "PATH=/usr/local/bin:/usr/bin:/bin",
        };
        for (const char* pszName : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        {
            if (const char* psz = std::getenv(pszName))
                arrEnv.push_back(std::string(pszName) + "=" + psz);
        }
        arrEnv.insert(arrEnv.end(), arrExtraEnv.begin(), arrExtraEnv.end());
        std::vector<std::string> arrArgv = {strExe};
        arrArgv.insert(arrArgv.end(), arrArgs.begin(), arrArgs.end());
        std::vector<char*> argv, envp;
        for (auto& str : arrArgv)
            argv.push_back(str.data());
        argv.push_back(nullptr);
        for (auto& str : arrEnv)
            envp.push_back(str.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, pathOutput.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, pathCwd.c_str());
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CProgramRun()
    {
        if (m_pid > 0 && !m_bEnded)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CProgramRun(const CProgramRun&) = delete;
    CProgramRun& operator=(const CProgramRun&) = delete;

    bool Started() const { return m_pid > 0; }
    bool IsRunning() { return !m_bEnded && waitpid(m_pid, &m_nStatus, WNOHANG) == 0; }
    // Its exit code once it ended within nTimeoutMs; -1 when it had to be killed or crashed.
    int Wait(int nTimeoutMs)
    {
        for (int nWaited = 0; nWaited < nTimeoutMs && !m_bEnded; nWaited += 20)
        {
            if (waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid)
                m_bEnded = true;
            else
                usleep(20 * 1000);
        }
        if (!m_bEnded)
            return -1;
        return WIFEXITED(m_nStatus) ? WEXITSTATUS(m_nStatus) : -1;
    }
    void Terminate() { kill(m_pid, SIGTERM); }

private:
    pid_t m_pid = -1;
    int m_nStatus = 0;
    bool m_bEnded = false;
};

// Waits until the file holds what fn looks for, at most nTimeoutMs; true when it does.
template <typename Fn> bool WaitForFile(const std::filesystem::path& path, Fn fn, int nTimeoutMs)
{
    for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 50)
    {
        std::string str;
        try
        {
            str = ReadFile(path);
        }
        catch (const std::exception&)
        {
        }
        if (fn(str))
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// Waits until the file holds the text, at most nTimeoutMs.
inline bool WaitForText(const std::filesystem::path& path, const std::string& strText,
                        int nTimeoutMs)
{
    return WaitForFile(
        path, [&](const std::string& str) { return str.find(strText) != std::string::npos; },
        nTimeoutMs);
}
} // namespace qv::test
