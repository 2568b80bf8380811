#pragma once

#include <string>

namespace qv
{
struct CHostSnapshot;

// The Status cell of the console tables. The monitor's status text stays "Querying..." while
// values flow, and the window shows the values instead of it; the table says what a reader needs:
// "Up" while the values are valid, the failure text (with its retry sentence) while the run has
// failed, else the monitor's status text ("Connecting...", "Disconnected").
std::string ConsoleStatusText(const CHostSnapshot& host);
} // namespace qv
