/*
 * Shows the program's modal message boxes from MB_ style flags and turns the button pressed into
 * an ID answer. ShowMessageBox reads the low four bits for the buttons and the next four for the
 * icon. When exec returns no standard button, it falls back on ClosedBoxAnswer.
 */
#include "gui/common/MessageBox.h"

#include <QMessageBox>

namespace qv::gui
{
int ClosedBoxAnswer(unsigned nType)
{
    // Only the button bits count. MB_OKCANCEL, MB_YESNOCANCEL and any unknown value all give
    // Cancel.
    switch (nType & 0xF)
    {
    case MB_YESNO:
        return IDNO;
    case MB_OK:
        return IDOK;
    default:
        return IDCANCEL;
    }
}

int ShowMessageBox(QWidget* pParent, const std::string& strText, unsigned nType)
{
    QMessageBox box(pParent);
    box.setWindowTitle("Quorvane");
    box.setText(QString::fromStdString(strText));
    // An icon value not listed here leaves the box without an icon.
    switch (nType & 0xF0)
    {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // Any button value not listed, MB_OK included, gets a single OK button.
    switch (nType & 0xF)
    {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.setObjectName("QuorvaneMessageBox");
    // exec blocks until the box closes and returns the standard button that was pressed.
    switch (box.exec())
    {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Ok:
        return IDOK;
    default:
        // For any other result the answer is the one a closed box of this style gives, e.g. IDNO
        // for MB_YESNO.
        return ClosedBoxAnswer(nType);
    }
}
} // namespace qv::gui
