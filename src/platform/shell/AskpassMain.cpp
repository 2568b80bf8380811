// quorvane-askpass: hands a host's password from a pipe to ssh (see Askpass.h).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/Askpass.h"
#include "platform/shell/Shell.h"

int main(int argc, char** argv)
{
    // The wrapper form is "--fd N -- program [args]", which needs at least five arguments.
    if (argc >= 5 && std::strcmp(argv[1], "--fd") == 0 && std::strcmp(argv[3], "--") == 0)
    {
        char* pszEnd = nullptr;
        const long nFd = std::strtol(argv[2], &pszEnd, 10);
        // The number must fill the whole argument and lie from 3 to 1024, above the standard
        // streams.
        if (*pszEnd != 0 || nFd < 3 || nFd > 1024)
            return 254;
        std::string strSelf = qv::shell::GetProgramPath();
        if (strSelf.empty())
            strSelf = argv[0];
        return qv::shell::RunAskpassWrapper(static_cast<int>(nFd), strSelf,
                                            std::vector<std::string>(argv + 4, argv + argc));
    }
    // Anything else is an askpass run, whose prompt is the first argument or empty.
    return qv::shell::RunAskpassClient(argc >= 2 ? argv[1] : "");
}
