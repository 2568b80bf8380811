/*
 * Runs a test body in a forked child under a failing-disk condition, either a full private tmpfs
 * or a file size limit. The child's exit status becomes a ChildResult, and the parent process is
 * left unchanged.
 */
#include "FailingDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace qv::test
{
namespace
{
ChildResult RunInChild(const std::function<int()>& fnChild)
{
    const pid_t pid = fork();
    if (pid < 0)
        return kChildFailed;
    // _exit ends the child with fnChild's result as its exit status, without running the parent's
    // exit handlers.
    if (pid == 0)
        _exit(fnChild());
    int nStatus = 0;
    // waitpid is retried while it fails. A child ended by a signal counts as failed.
    while (waitpid(pid, &nStatus, 0) < 0)
    {
    }
    if (!WIFEXITED(nStatus))
        return kChildFailed;
    return static_cast<ChildResult>(WEXITSTATUS(nStatus));
}
} // namespace

ChildResult RunOnFullTmpfs(const std::filesystem::path& folder,
                           const std::function<void()>& fnPrepare,
                           const std::function<bool()>& fnTest)
{
    return RunInChild(
        [&]
        {
            // The recursive private remount keeps the tmpfs from propagating outside the child's
            // namespace. Any setup failure reports kChildSkipped.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
                return static_cast<int>(kChildSkipped);
            fnPrepare();
            const std::string strFiller = (folder / "filler").string();
            const int fd = open(strFiller.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                return static_cast<int>(kChildFailed);
            static const char s_arrBlock[4096] = {};
            // Writes 4096-byte blocks until one fails, then single bytes, so no space is left.
            while (write(fd, s_arrBlock, sizeof(s_arrBlock)) > 0)
            {
            }
            // Fill the last partial page too.
            while (write(fd, s_arrBlock, 1) > 0)
            {
            }
            close(fd);
            return static_cast<int>(fnTest() ? kChildPassed : kChildFailed);
        });
}

ChildResult RunWithFileSizeLimit(size_t nBytes, const std::function<bool()>& fnTest)
{
    return RunInChild(
        [&]
        {
            // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of killing the
            // child, which RunInChild would report as failed.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {nBytes, nBytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return static_cast<int>(kChildSkipped);
            return static_cast<int>(fnTest() ? kChildPassed : kChildFailed);
        });
}
} // namespace qv::test
