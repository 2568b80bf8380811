// Runs the session console on a thread of its own with its output in temporary files that the
// test may read while it runs.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/SessionConsole.h"

namespace qv::test
{
class CConsoleRun
{
public:
    explicit CConsoleRun(std::vector<std::string> args)
        : m_out(std::tmpfile()), m_err(std::tmpfile()),
          m_thread(
              [this, args = std::move(args)]
              {
                  m_nResult = RunSessionConsole(args, m_out, m_err);
                  m_bReturned = true;
              })
    {
    }
    ~CConsoleRun()
    {
        // The console runs until a signal: a test that gave up early (a failed assertion) ends
        // it here, so the failure is reported instead of the join hanging to the time limit.
        if (m_thread.joinable() && !m_bReturned)
            kill(getpid(), SIGTERM);
        Wait();
        std::fclose(m_out);
        std::fclose(m_err);
    }
    CConsoleRun(const CConsoleRun&) = delete;
    CConsoleRun& operator=(const CConsoleRun&) = delete;

    // The exit code, once the console returned.
    int Wait()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_nResult;
    }
    // What was written so far (the console flushes every line).
    std::string Out() const { return Slurp(m_out); }
    std::string Err() const { return Slurp(m_err); }

    // Waits until fnDone holds for the output, polling; bounded.
    bool WaitForOutput(const std::function<bool(const std::string&)>& fnDone, int nTimeoutMs) const
    {
        auto timeEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (!fnDone(Out()))
        {
            if (std::chrono::steady_clock::now() >= timeEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

private:
    static std::string Slurp(FILE* f)
    {
        // pread leaves the stream's own position alone while the console writes.
        std::fflush(f);
        std::string str;
        char buffer[4096];
        for (ssize_t n;
             (n = pread(fileno(f), buffer, sizeof(buffer), static_cast<off_t>(str.size()))) > 0;)
            str.append(buffer, static_cast<size_t>(n));
        return str;
    }

    FILE* m_out;
    FILE* m_err;
    int m_nResult = -1;
    std::atomic<bool> m_bReturned{false};
    std::thread m_thread;
};
} // namespace qv::test
