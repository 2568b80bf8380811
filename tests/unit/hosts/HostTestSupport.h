#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/Host.h"

namespace qv
{
namespace test
{
// A host that looks connected: its instance lists and flags set, no monitor thread.
inline void MakeConnected(CHost& host, const std::string& strName,
                          std::vector<std::string> arrCpus = {"All", "0", "1"},
                          std::vector<std::string> arrDisks = {"All", "C:"},
                          std::vector<std::string> arrNets = {"All", "eth0"})
{
    host.Setup(strName, "", "", false, false);
    {
        std::lock_guard lock(host.m_cs);
        host.m_strAddress = "10.0.0.1";
        host.m_arrCpus = std::move(arrCpus);
        host.m_arrDisks = std::move(arrDisks);
        host.m_arrNets = std::move(arrNets);
    }
    host.m_timeQueryStart = 1119630000;
    host.m_bRunning = 1;
    host.m_bValuesValid = 1;
}
} // namespace test
} // namespace qv
