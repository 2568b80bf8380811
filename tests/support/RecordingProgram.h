#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace qv::test
{
// Stand-in programs for the tools Quorvane starts (a terminal, an RDP client, xdg-open): each
// records its arguments, environment, standard input and descriptor 3 into a folder of its own
// per run, writes "done" last and exits with the given code. They live in one bin folder that a
// test puts on PATH alone, so the real programs are never found.
class CRecordingPrograms
{
public:
    explicit CRecordingPrograms(const std::filesystem::path& pathRoot)
        : m_pathBin(pathRoot / "bin"), m_pathRuns(pathRoot / "runs")
    {
        std::filesystem::create_directories(m_pathBin);
        std::filesystem::create_directories(m_pathRuns);
    }

    const std::filesystem::path& Bin() const { return m_pathBin; }

    // A recording program named strName that exits with nExitCode.
    void Add(const std::string& strName, int nExitCode = 0) const
    {
        // Absolute paths only: PATH holds nothing but the stand-ins.
        const std::string strScript =
            "#!/bin/sh\n"
            "d=$(/bin/mktemp -d '" +
            m_pathRuns.string() + "/" + strName +
            ".XXXXXX')\n"
            "for a in \"$@\"; do /usr/bin/printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
            "/usr/bin/env > \"$d/env\"\n"
            "/bin/cat > \"$d/stdin\"\n"
            "if [ -e /proc/$$/fd/3 ]; then /bin/cat <&3 > \"$d/fd3\"; fi\n"
            ": > \"$d/done\"\n"
            "exit " +
            std::to_string(nExitCode) + "\n";
        const std::filesystem::path path = m_pathBin / strName;
        WriteFile(path, strScript);
        chmod(path.c_str(), 0755);
    }

    // The folders of the finished runs of strName (empty name: of every program).
    std::vector<std::filesystem::path> Runs(const std::string& strName = {}) const
    {
        std::vector<std::filesystem::path> arr;
        for (const auto& entry : std::filesystem::directory_iterator(m_pathRuns))
        {
            const std::string strFile = entry.path().filename().string();
            if ((strName.empty() || strFile.rfind(strName + ".", 0) == 0) &&
                std::filesystem::exists(entry.path() / "done"))
                arr.push_back(entry.path());
        }
        return arr;
    }
    // Runs started, finished or not (their folder exists).
    size_t Started() const
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_pathRuns))
            ++n;
        return n;
    }
    // Waits until strName has finished nCount runs, at most nTimeoutMs.
    bool WaitForRuns(const std::string& strName, size_t nCount, int nTimeoutMs) const
    {
        for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 20)
        {
            if (Runs(strName).size() >= nCount)
                return true;
            usleep(20 * 1000);
        }
        return false;
    }
    // A run's arguments, one per element (an argument with a line break would show as two).
    static std::vector<std::string> Args(const std::filesystem::path& pathRun)
    {
        std::vector<std::string> arr;
        std::string strAll =
            std::filesystem::exists(pathRun / "args") ? ReadFile(pathRun / "args") : std::string();
        size_t nStart = 0;
        for (size_t n; (n = strAll.find('\n', nStart)) != std::string::npos; nStart = n + 1)
            arr.push_back(strAll.substr(nStart, n - nStart));
        return arr;
    }

private:
    std::filesystem::path m_pathBin;
    std::filesystem::path m_pathRuns;
};
} // namespace qv::test
