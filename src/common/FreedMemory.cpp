/*
 * Rate-limits glibc's malloc_trim to once a minute; the compare-exchange lets only one of several
 * concurrent callers win a given minute, and the first call never trims.
 */
#include "common/FreedMemory.h"

#include <atomic>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv
{
void ReleaseFreedMemoryPeriodically()
{
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> s_nLast{Clock::now().time_since_epoch().count()};
    const Clock::rep nNow = Clock::now().time_since_epoch().count();
    Clock::rep nLast = s_nLast.load();
    if (Clock::duration(nNow - nLast) < std::chrono::minutes(1) ||
        !s_nLast.compare_exchange_strong(nLast, nNow))
        return;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace qv
