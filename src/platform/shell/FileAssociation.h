#pragma once

#include <filesystem>
#include <string>

#include "platform/shell/Shell.h"

namespace qv::shell
{
// The association of session files (*.qvf) with the program, the XDG way: the MIME type
// application/x-quorvane-session (a shared-mime-info package), a desktop entry that opens it,
// and the user's default application for the type in mimeapps.list.
class CFileAssociation
{
public:
    static constexpr const char* kMimeType = "application/x-quorvane-session";
    static constexpr const char* kDesktopId = "quorvane.desktop";

    CFileAssociation(CXdgDirs dirs, std::string strProgramPath)
        : m_dirs(std::move(dirs)), m_strProgramPath(std::move(strProgramPath))
    {
    }

    std::filesystem::path MimePackagePath() const;
    std::filesystem::path DesktopEntryPath() const;
    std::filesystem::path MimeAppsPath() const;

    // On when the user's default application for the type is a desktop entry of the user's
    // whose Exec contains the program path.
    bool IsRegistered() const;
    // Writes the MIME type, the desktop entry and the default, then tells the desktop (updates
    // the MIME and desktop databases). 0, or -1 MIME package, -2 desktop entry, -3 mimeapps.list
    // could not be written. A missing update tool is no failure: the files alone are valid.
    int Register() const;
    // Removes only the default application of the type; the type and the entry stay.
    int Unregister() const;

    static std::string MimePackageText();
    static std::string DesktopEntryText(const std::string& strProgramPath);

private:
    void NotifyChanged() const;

    CXdgDirs m_dirs;
    std::string m_strProgramPath;
};
} // namespace qv::shell
