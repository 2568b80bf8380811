#pragma once

#include <QIcon>
#include <vector>

namespace qv::gui
{
// The program's own icons, drawn here so that nothing is taken from elsewhere.

// The program and tray icon: a monitor with a rising graph.
QIcon AppIcon();
// A host's list image (0 to 8): the screen's colour says valid values (green), a run still
// connecting (amber) or no monitor (grey); a red mark says a notification fired, a blue one
// that the host has triggers.
QIcon HostListImage(int nImage);
std::vector<QIcon> HostListImages();
// A resource kind's icon (CPU, disk, network adapter, memory, connection, by the kind's code).
QIcon ResourceKindIcon(int nKind);
// The images of the Find Computers list: 0 a domain being searched, 1 a computer, 2 a computer
// already in the host list.
std::vector<QIcon> FindComputersImages();
// The frames of the tray's alert animation.
std::vector<QIcon> AlertFrames();
} // namespace qv::gui
