#pragma once

#include <filesystem>
#include <string>

#include "platform/shell/Shell.h"

namespace qv::shell
{
// Starting with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/quorvane.desktop, whose Exec starts the program with "/i".
class CAutostart
{
public:
    CAutostart(CXdgDirs dirs, std::string strProgramPath)
        : m_dirs(std::move(dirs)), m_strProgramPath(std::move(strProgramPath))
    {
    }

    std::filesystem::path EntryPath() const;
    // On when the entry exists, its Exec contains the program path and the desktop has not
    // switched it off (Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false).
    bool IsEnabled() const;
    // Writes the entry afresh (a switched-off entry is switched on again). 0 or the negative
    // code of WriteFileAtomic.
    int Enable() const;
    // Removes the entry; 0 also when there was none, -1 when it cannot be removed.
    int Disable() const;

    // The text of the entry written for a program path.
    static std::string EntryText(const std::string& strProgramPath);

private:
    CXdgDirs m_dirs;
    std::string m_strProgramPath;
};
} // namespace qv::shell
