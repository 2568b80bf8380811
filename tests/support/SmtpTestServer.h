#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace qv::test
{
// The server script lives beside the SMTP client's tests.
inline const std::string kSmtpServerScript =
    std::string(QV_PROJECT_SOURCE_DIR) + "/tests/integration/smtp/smtp_server.py";

// The SMTP client's aiosmtpd test server (a real SMTP server on a free loopback port), which
// stores each message it accepts as msg-<n>.eml in a temporary folder, its envelope (with the
// TLS version, null for plain text) as msg-<n>.json.
enum class SmtpTestTls
{
    None,     // plain text only
    StartTls, // offers STARTTLS
    Implicit  // TLS from the first byte
};
class CSmtpTestServer
{
public:
    CSmtpTestServer() = default;
    CSmtpTestServer(const CSmtpTestServer&) = delete;
    CSmtpTestServer& operator=(const CSmtpTestServer&) = delete;

    // With TLS the server presents the certificate chain file and key (PEM).
    bool Start(std::string& strError, SmtpTestTls tls = SmtpTestTls::None,
               const std::string& strCertificate = "", const std::string& strKey = "")
    {
        int pipeIn[2];
        int pipeOut[2];
        if (pipe2(pipeIn, O_CLOEXEC) != 0 || pipe2(pipeOut, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeIn[0], 0);
        posix_spawn_file_actions_adddup2(&actions, pipeOut[1], 1);
        std::string strScript = kSmtpServerScript;
        std::string strFolder = m_folder.Path().string();
        const char* pszPython = "/usr/bin/python3";
        std::vector<std::string> arrArgs = {pszPython, strScript, strFolder};
        if (tls != SmtpTestTls::None)
            arrArgs.insert(arrArgs.end(), {tls == SmtpTestTls::StartTls ? "starttls" : "tls",
                                           strCertificate, strKey});
        std::vector<char*> argv;
        for (std::string& strArg : arrArgs)
            argv.push_back(strArg.data());
        argv.push_back(nullptr);
        int nSpawn = posix_spawn(&m_pid, pszPython, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeIn[0]);
        close(pipeOut[1]);
        m_hInput = pipeIn[1];
        if (nSpawn != 0)
        {
            close(pipeOut[0]);
            strError = "cannot start python3";
            return false;
        }
        std::string strLine;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (strLine.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
        {
            pollfd fd = {pipeOut[0], POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            char buffer[256];
            ssize_t nRead = read(pipeOut[0], buffer, sizeof(buffer));
            if (nRead <= 0)
                break;
            strLine.append(buffer, static_cast<size_t>(nRead));
        }
        close(pipeOut[0]);
        if (strLine.rfind("PORT ", 0) != 0)
        {
            strError = "SMTP server did not start: " + strLine;
            return false;
        }
        m_nPort = std::stoi(strLine.substr(5));
        return true;
    }

    ~CSmtpTestServer()
    {
        if (m_hInput >= 0)
            close(m_hInput); // the server ends when its input closes
        if (m_pid <= 0)
            return;
        int nStatus = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(m_pid, &nStatus, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &nStatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    int Port() const { return m_nPort; }
    // Where the server stores what it received (msg-<n>.eml and .json).
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

    // The messages received so far (raw text, soft line breaks of quoted-printable joined).
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> arr;
        for (int i = 1;; ++i)
        {
            std::filesystem::path path = m_folder.Path() / ("msg-" + std::to_string(i) + ".eml");
            if (!std::filesystem::exists(path))
                break;
            std::string str = ReadFile(path);
            for (size_t n; (n = str.find("=\r\n")) != std::string::npos;)
                str.erase(n, 3);
            arr.push_back(str);
        }
        return arr;
    }

    // Waits (bounded) until at least nCount messages arrived.
    bool WaitForMessages(size_t nCount, int nTimeoutMs) const
    {
        for (int i = 0; i < nTimeoutMs / 50; ++i)
        {
            if (Messages().size() >= nCount)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Messages().size() >= nCount;
    }

private:
    CTempDir m_folder;
    pid_t m_pid = 0;
    int m_hInput = -1;
    int m_nPort = 0;
};
} // namespace qv::test
