#include <cstdio>
#include <cstring>

#include "common/Version.h"

namespace
{
void PrintUsage()
{
    std::printf("Usage: quorvane [SESSION.qvf | /i]\n"
                "       quorvane --version | --help\n"
                "\n"
                "Watches and manages the computers of a local network.\n"
                "  SESSION.qvf  open this session file\n"
                "  /i           start hidden in the tray with the last session\n");
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--version") == 0)
        {
            std::printf("%s %s\n", qv::kAppTitle, qv::kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            PrintUsage();
            return 0;
        }
    }
    std::fprintf(stderr, "quorvane: the main window is not available in this build yet\n");
    PrintUsage();
    return 2;
}
