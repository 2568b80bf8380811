#include "common/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv
{
int SetCurrentThreadPriority(int nPriority)
{
    // On Linux the nice value is per thread when addressed by thread id.
    int nNice = nPriority < 0 ? 5 : (nPriority > 0 ? -5 : 0);
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nNice) == 0 ? 0 : -1;
}
} // namespace qv
