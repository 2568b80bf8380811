#pragma once

#include <cstdio>

namespace qv
{
// Prints, once per process, what the settings store had to say when the settings were loaded
// (a damaged or unreadable store, a file whose mode was made private), one line each.
void PrintSettingsNotices(FILE* err);
} // namespace qv
