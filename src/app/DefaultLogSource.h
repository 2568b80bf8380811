#pragma once

#include <string>

#include "platform/registry/RegistryStore.h"
#include "settings/Settings.h"

namespace qv
{
// First run of a configuration: creates the embedded log database's user data source and names
// it for both logs where the record names none yet, so that switching a log on needs no other
// step; logging itself stays off. Runs once (the Info value DefaultDataSource remembers it), so
// a source the user removed later is not forced back. 0 created, 1 it existed, 2 done before,
// negative: the data source could not be written (strError says why; tried again next start).
int PrepareDefaultLogSource(Settings& settings, reg::CRegistryStore* pStore, std::string& strError);
} // namespace qv
