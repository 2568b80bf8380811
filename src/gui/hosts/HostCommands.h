#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/HostTools.h"
#include "gui/hosts/BoxFunction.h"

class QDialog;
class QWidget;

namespace qv
{
class CHost;
class CSession;
namespace gui
{
// Command ids of the host menu's entries that run here (the tools use their HostTool ids).
inline constexpr int kIdEditTriggers = 32810;
inline constexpr int kIdHostSettings = 32926;
inline constexpr int kIdCustomCommand = 57397;

inline constexpr const char* kMsgConnectingToHost = "Connecting to host...";     // 57345
inline constexpr const char* kMsgFailedToConnect = "Failed to connect to host."; // 57348

// The host menu's commands that open a dialog of this folder or start a tool, for the host with
// a monitor identity (CPDH::GetId). Each finds its host again by that identity after every wait,
// since the host may be removed meanwhile.
struct CHostCommandContext
{
    CSession& session;
    QWidget* pParent;
    BoxFunction fnBox;
    // Gets each modal dialog (the wait dialog, Triggers, Host Settings) before it runs; tests
    // drive them from here.
    std::function<void(QDialog*)> fnBeforeDialog;
};

// The wait step: a copy of the host that knows its CPUs, disks and network adapters. When the
// host has no values, the copy runs an inventory under the wait dialog. Null when cancelled (the
// copy is then handed to its own thread, which destroys it) or failed (after the message).
std::unique_ptr<CHost> LearnResources(const CHostCommandContext& context, uint64_t nHostId);
// Edit triggers: true when the host took the dialog's triggers and notifications.
bool EditTriggers(const CHostCommandContext& context, uint64_t nHostId);
// Host Settings: true when the host took the report positions.
bool EditHostSettings(const CHostCommandContext& context, uint64_t nHostId);
// A remote tool, or the custom command with the settings' template; failures in a box.
void RunHostTool(const CHostCommandContext& context, uint64_t nHostId, HostTool tool);
void RunCustomCommand(const CHostCommandContext& context, uint64_t nHostId);
// The host's credentials and names for a tool, taken under its lock.
CToolHost ToolHostOf(const CHost& host);
} // namespace gui
} // namespace qv
