/*
 * Manages the autostart entry that starts the program with the desktop session. EntryText builds
 * the entry, and its Exec runs the quoted program path with "/i". Enable writes it atomically to
 * EntryPath and Disable deletes it. IsEnabled reads it back through the DesktopEntry parsers.
 */
#include "platform/shell/Autostart.h"

#include "common/StringFormat.h"
#include "platform/shell/DesktopEntry.h"

namespace qv::shell
{
namespace
{
constexpr const char* kGroup = "Desktop Entry";
}

std::filesystem::path CAutostart::EntryPath() const
{
    return m_dirs.pathConfigHome / "autostart" / "quorvane.desktop";
}

std::string CAutostart::EntryText(const std::string& strProgramPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvane\n"
           "Comment=Watch and manage the computers of the local network\n"
           "Exec=" +
           QuoteExecArgument(strProgramPath) +
           " /i\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool CAutostart::IsEnabled() const
{
    std::string strText;
    if (m_strProgramPath.empty() || !ReadTextFile(EntryPath(), strText))
        return false;
    // Either switch-off counts and is compared without case; a missing key reads as empty and
    // switches nothing off.
    if (EqualsNoCase(FindKey(strText, kGroup, "Hidden").value_or(""), "true") ||
        EqualsNoCase(FindKey(strText, kGroup, "X-GNOME-Autostart-enabled").value_or(""), "false"))
        return false;
    for (const std::string& strArg : SplitExec(FindKey(strText, kGroup, "Exec").value_or("")))
    {
        // A substring match on each argument, so an argument that merely contains the program path
        // also counts.
        if (strArg.find(m_strProgramPath) != std::string::npos)
            return true;
    }
    return false;
}

int CAutostart::Enable() const
{
    return WriteFileAtomic(EntryPath(), EntryText(m_strProgramPath));
}

int CAutostart::Disable() const
{
    std::error_code ec;
    // remove with an error_code reports a missing file as no error, so disabling twice still
    // returns 0.
    std::filesystem::remove(EntryPath(), ec);
    return ec ? -1 : 0;
}
} // namespace qv::shell
