/*
 * Decides whether the program may start from platform facts gathered beforehand: a table pairs
 * each failing condition with its message and code, and the first true entry in table order shows
 * its message in an error box and returns its negative code; 0 means every check passed.
 */
#include "app/Startup.h"

namespace qv
{
int CheckPlatform(const CPlatformFacts& facts, IUserInterface& ui)
{
    struct CCheck
    {
        bool bFails;
        const char* pszMessage;
        int nCode;
    } const kChecks[] = {
        {facts.nMajorVersion < kMinKernelMajor ||
             (facts.nMajorVersion == kMinKernelMajor && facts.nMinorVersion < kMinKernelMinor),
         kMsgPlatformTooOld, STARTUP_PLATFORM_TOO_OLD},
        {facts.bHomeEdition, kMsgHomeEdition, STARTUP_HOME_EDITION},
        {!facts.bAdministrator, kMsgNotAdministrator, STARTUP_NOT_ADMINISTRATOR},
        {!facts.bCountersLibrary, kMsgNoCounters, STARTUP_NO_COUNTERS},
        {!facts.bSockets, kMsgNoSockets, STARTUP_NO_SOCKETS},
    };
    for (const CCheck& check : kChecks)
    {
        if (check.bFails)
        {
            ui.MessageBox(check.pszMessage, MB_OK | MB_ICONERROR);
            return check.nCode;
        }
    }
    return STARTUP_OK;
}
} // namespace qv
