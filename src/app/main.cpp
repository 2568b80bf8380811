// The quorvane command. Console and headless runs stay in this Qt-free program; everything that
// may open a window is handed to the window program, which replaces this process (same pid, so
// signals, hand-overs and service managers see one program).
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ConsoleMode.h"
#include "dblog/DataSourceSetup.h"

namespace
{
// Next to this program in a build tree; under libexec when installed.
std::filesystem::path FindWindowProgram()
{
    std::error_code ec;
    const std::filesystem::path pathSelf = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    const std::filesystem::path dir = pathSelf.parent_path();
    for (const std::filesystem::path& path :
         {dir / "quorvane-window", dir / ".." / "libexec" / "quorvane" / "quorvane-window"})
    {
        if (access(path.c_str(), X_OK) == 0)
            return path.lexically_normal();
    }
    return {};
}
} // namespace

int main(int argc, char** argv)
{
    // Times and short dates follow the user's locale.
    std::setlocale(LC_ALL, "");
    qv::dblog::FollowHomeForUserDataSources();
    std::vector<std::string> arrArgs(argv + 1, argv + argc);
    int nConsole = qv::RunConsoleMode(arrArgs, stdout, stderr);
    if (nConsole != qv::kNotConsoleMode)
        return nConsole;

    const std::filesystem::path pathWindow = FindWindowProgram();
    if (pathWindow.empty())
    {
        std::fprintf(stderr, "quorvane: the window program (quorvane-window) is not installed; the "
                             "console modes work without it (quorvane --help)\n");
        return 1;
    }
    std::string strWindow = pathWindow.string();
    argv[0] = strWindow.data();
    execv(strWindow.c_str(), argv);
    std::fprintf(stderr, "quorvane: cannot start %s: %s\n", strWindow.c_str(),
                 std::strerror(errno));
    return 1;
}
