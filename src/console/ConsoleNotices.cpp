/*
 * Prints to err the settings store's failure and mode notices, taken from the loaded settings;
 * each one is printed only when it is non-empty.
 */
#include "console/ConsoleNotices.h"

#include <string>

#include "settings/Settings.h"

namespace qv
{
void PrintSettingsNotices(FILE* err)
{
    std::string strFailure;
    std::string strMode;
    // Both strings come back empty when the store has nothing to report, so then nothing is
    // printed.
    GetSettings().TakeStoreNotices(strFailure, strMode);
    if (!strFailure.empty())
        std::fprintf(err,
                     "quorvane: the settings could not be read (%s); running with the "
                     "default settings.\n",
                     strFailure.c_str());
    if (!strMode.empty())
        std::fprintf(err, "quorvane: %s\n", strMode.c_str());
}
} // namespace qv
