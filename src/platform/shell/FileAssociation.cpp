/*
 * Registers the program as the handler of its session-file MIME type in the user's XDG folders.
 * Register writes the shared-mime-info package and then a desktop entry whose Exec runs the
 * program with %f. It then edits mimeapps.list through SetKey and finally runs the database tools.
 * IsRegistered follows the default id from mimeapps.list to its entry and checks that entry's
 * Exec. Unregister removes only the default.
 */
#include "platform/shell/FileAssociation.h"

#include "common/StringFormat.h"
#include "platform/shell/DesktopEntry.h"

namespace qv::shell
{
namespace
{
constexpr const char* kDefaultsGroup = "Default Applications";
constexpr const char* kAddedGroup = "Added Associations";
// The database tools finish in well under a second; a hung one must not hold the settings.
constexpr int kToolTimeoutMs = 10000;
} // namespace

std::filesystem::path CFileAssociation::MimePackagePath() const
{
    return m_dirs.pathDataHome / "mime" / "packages" / "quorvane.xml";
}

std::filesystem::path CFileAssociation::DesktopEntryPath() const
{
    return m_dirs.pathDataHome / "applications" / kDesktopId;
}

std::filesystem::path CFileAssociation::MimeAppsPath() const
{
    return m_dirs.pathConfigHome / "mimeapps.list";
}

std::string CFileAssociation::MimePackageText()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-quorvane-session\">\n"
           "    <comment>Quorvane File</comment>\n"
           "    <sub-class-of type=\"application/xml\"/>\n"
           "    <glob pattern=\"*.qvf\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string CFileAssociation::DesktopEntryText(const std::string& strProgramPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvane\n"
           "GenericName=Network Monitor\n"
           "Comment=Watch and manage the computers of the local network\n"
           "Exec=" +
           QuoteExecArgument(strProgramPath) +
           " %f\n"
           "Terminal=false\n"
           "Categories=System;Monitor;\n"
           "MimeType=application/x-quorvane-session;\n";
}

bool CFileAssociation::IsRegistered() const
{
    std::string strList;
    if (m_strProgramPath.empty() || !ReadTextFile(MimeAppsPath(), strList))
        return false;
    std::string strDefault = FindKey(strList, kDefaultsGroup, kMimeType).value_or("");
    // Values in mimeapps.list are ';'-separated lists of desktop ids, and only the first id is
    // taken as the default.
    std::string strId = Trim(Split(strDefault, ";").front());
    // An id holding a '/' is not looked up, so the path built below names a file directly in the
    // applications folder.
    if (strId.empty() || strId.find('/') != std::string::npos)
        return false;
    std::string strEntry;
    // Only the user's data folder is searched, so a default that names a system-wide entry reads
    // as not registered.
    if (!ReadTextFile(m_dirs.pathDataHome / "applications" / strId, strEntry))
        return false;
    for (const std::string& strArg :
         SplitExec(FindKey(strEntry, "Desktop Entry", "Exec").value_or("")))
    {
        if (strArg.find(m_strProgramPath) != std::string::npos)
            return true;
    }
    return false;
}

int CFileAssociation::Register() const
{
    if (WriteFileAtomic(MimePackagePath(), MimePackageText()) != 0)
        return -1;
    if (WriteFileAtomic(DesktopEntryPath(), DesktopEntryText(m_strProgramPath)) != 0)
        return -2;
    std::string strList;
    // A missing mimeapps.list is no error; strList stays empty and SetKey creates both groups.
    ReadTextFile(MimeAppsPath(), strList);
    // Replaces the whole default list with this single id, so any other default for the type is
    // dropped.
    strList = SetKey(strList, kDefaultsGroup, kMimeType, std::string(kDesktopId) + ";");
    // Listed as added too, so file managers offer it in "Open With" even after the default
    // changes to another program.
    std::string strAdded = FindKey(strList, kAddedGroup, kMimeType).value_or("");
    // A substring test. When the id is absent it is put first and the earlier ids stay after it,
    // so "other.desktop;" becomes "quorvane.desktop;other.desktop;".
    if (strAdded.find(kDesktopId) == std::string::npos)
        strList = SetKey(strList, kAddedGroup, kMimeType, std::string(kDesktopId) + ";" + strAdded);
    if (WriteFileAtomic(MimeAppsPath(), strList) != 0)
        return -3;
    // The tools' results are ignored; the return value reflects only the files written.
    NotifyChanged();
    return 0;
}

int CFileAssociation::Unregister() const
{
    std::string strList;
    // With no list, or no default for the type, there is nothing to remove; the function returns 0
    // without running the tools.
    if (!ReadTextFile(MimeAppsPath(), strList))
        return 0;
    if (!FindKey(strList, kDefaultsGroup, kMimeType))
        return 0;
    // Removes every line of the key in the defaults group and leaves the Added Associations line
    // in place.
    strList = SetKey(strList, kDefaultsGroup, kMimeType, std::nullopt);
    if (WriteFileAtomic(MimeAppsPath(), strList) != 0)
        return -3;
    NotifyChanged();
    return 0;
}

void CFileAssociation::NotifyChanged() const
{
    // The counterpart of the associations-changed notification: file managers watch these
    // caches.
    RunProgram({"update-mime-database", (m_dirs.pathDataHome / "mime").string()}, kToolTimeoutMs);
    RunProgram({"update-desktop-database", (m_dirs.pathDataHome / "applications").string()},
               kToolTimeoutMs);
}
} // namespace qv::shell
