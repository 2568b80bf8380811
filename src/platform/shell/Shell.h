#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::shell
{
// The user's XDG base folders. Tests build one pointing into a temporary folder, so the files of
// the machine's user are never touched.
struct CXdgDirs
{
    std::filesystem::path pathConfigHome; // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path pathDataHome;   // $XDG_DATA_HOME, else ~/.local/share

    static CXdgDirs FromEnvironment();
};

// The full path of the running program (the link /proc/self/exe); empty when unreadable.
std::string GetProgramPath();

// Runs a program with arguments (no shell; looked up in PATH) and waits at most nTimeoutMs.
// Returns its exit code, -1 when it could not be started, -2 when it was killed after the time
// ran out or died of a signal. Its standard output goes to *pOutput when given, else is
// discarded; standard error is discarded.
int RunProgram(const std::vector<std::string>& arrArgs, int nTimeoutMs,
               std::string* pOutput = nullptr);

// Opens a document, folder or address with the desktop's preferred application (xdg-open)
// without waiting for it. Returns 0, or -1 when xdg-open could not be started.
int ShellOpen(const std::string& strTarget);

// Replaces a file's content so that readers see the old or the new text, never a part: written
// to a temporary file beside it, flushed, renamed over it. The folder is created when missing.
// Returns 0, -1 when the folder cannot be made, -2 when writing fails, -3 when renaming fails.
int WriteFileAtomic(const std::filesystem::path& path, const std::string& strContent);
// The file's content; false when it cannot be read.
bool ReadTextFile(const std::filesystem::path& path, std::string& strContent);
} // namespace qv::shell
