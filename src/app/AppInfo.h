#pragma once

#include <functional>
#include <string>

#include "common/UserInterface.h"
#include "platform/registry/RegistryStore.h"

namespace qv
{
// The Info key: the version that last ran, the last session. pStore null: the process-wide one.
std::string ReadLastSession(reg::CRegistryStore* pStore = nullptr);
// Stored when the main window closes; an untitled session stores "".
long StoreLastSession(const std::string& strPath, reg::CRegistryStore* pStore = nullptr);

// First-run handling: when the stored Version differs from this program's, stores the version
// and asks once whether .qvf files should be associated; fnAssociate runs on Yes. A ui that
// cannot ask (no window) leaves both for a later run. Write failures are ignored. Returns true
// when it was a first run and the question was asked.
bool HandleFirstRun(IUserInterface& ui, const std::function<void()>& fnAssociate,
                    reg::CRegistryStore* pStore = nullptr);
} // namespace qv
