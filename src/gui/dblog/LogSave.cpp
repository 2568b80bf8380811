/*
 * Holds the save steps and the level icons shared by the log windows. AskListFileName gets a name
 * from a save dialog. SaveListTo then checks for a read-only file, asks before replacing, runs the
 * writer and reports each failure in a message box. LogLevelIcon maps event levels to standard
 * style icons.
 */
#include "gui/dblog/LogSave.h"

#include <QApplication>
#include <QFileDialog>
#include <QStyle>

#include "common/ReplacingFile.h"
#include "common/StringFormat.h"
#include "common/UserInterface.h"
#include "dblog/LogQuery.h"
#include "gui/common/MessageBox.h"

namespace qv::gui
{
QString AskListFileName(QWidget* pParent)
{
    QFileDialog dialog(pParent, "Save Displayed List Entries", {}, "Text Files (*.txt)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets .txt.
    dialog.setDefaultSuffix("txt");
    // The replace question is ours (57353), asked after the read-only test.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

bool SaveListTo(QWidget* pParent, const std::string& strPath, const ListWriter& fnWrite)
{
    bool bExists = false;
    // The read-only test comes first, so the user is never asked to replace a file that cannot be
    // written.
    if (IsReadOnlyFile(strPath, bExists))
    {
        ShowMessageBox(pParent, Format(dblog::kMsgFileReadOnly, strPath.c_str()),
                       MB_OK | MB_ICONWARNING);
        return false;
    }
    if (bExists && ShowMessageBox(pParent, Format(dblog::kMsgFileReplace, strPath.c_str()),
                                  MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    std::string strError;
    if (fnWrite(strPath, strError) != 0)
    {
        ShowMessageBox(pParent, Format(dblog::kMsgSaveFailed, strPath.c_str()),
                       MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

QIcon LogLevelIcon(int nLevel)
{
    static constexpr QStyle::StandardPixmap kIcons[] = {
        QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning,
        QStyle::SP_MessageBoxInformation, QStyle::SP_FileDialogInfoView};
    // Levels 0 to 3 index kIcons; any other level gets an empty icon.
    if (nLevel < 0 || nLevel > 3)
        return {};
    return QApplication::style()->standardIcon(kIcons[nLevel]);
}
} // namespace qv::gui
