#pragma once

#include "app/PlatformFacts.h"
#include "common/UserInterface.h"

namespace qv
{
// The oldest kernel the program runs on: the one Debian 12's C library itself needs.
inline constexpr uint32_t kMinKernelMajor = 3;
inline constexpr uint32_t kMinKernelMinor = 2;

// The texts of the start-up refusals (resource ids beside them).
inline constexpr const char* kMsgPlatformTooOld =
    "This software requires Linux 3.2 or later to run."; // 57360
inline constexpr const char* kMsgHomeEdition =
    "This edition of the system is not supported."; // 57410
inline constexpr const char* kMsgNotAdministrator =
    "You need to have administrator privileges to run this software."; // 57403
inline constexpr const char* kMsgNoCounters =
    "Failed to read the performance counters of this computer (/proc/stat). They are required "
    "to run this software.";                                                  // 57361
inline constexpr const char* kMsgNoSockets = "Failed to initialize sockets."; // 57362
inline constexpr const char* kMsgAssociate =
    "Do you want files of type .QVF to be assigned to Quorvane (recommended)?"; // 57357
inline constexpr const char* kMsgSettingsUnreadable =
    "The settings could not be read:\n%s\n\nQuorvane runs with its default settings; changes "
    "cannot be kept until the settings file is repaired or removed.";
inline constexpr const char* kMsgSettingsMadePrivate =
    "The settings were readable by other users of this computer and are now private:\n%s";

enum StartupCheck
{
    STARTUP_OK = 0,
    STARTUP_PLATFORM_TOO_OLD = -1,
    STARTUP_HOME_EDITION = -2,
    STARTUP_NOT_ADMINISTRATOR = -3,
    STARTUP_NO_COUNTERS = -4,
    STARTUP_NO_SOCKETS = -5,
};

// The checks before anything else runs, in order; the first that fails shows its message (error
// icon) and its code is returned.
int CheckPlatform(const CPlatformFacts& facts, IUserInterface& ui);
} // namespace qv
