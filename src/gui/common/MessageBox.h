#pragma once

#include <string>

#include "common/UserInterface.h"

class QWidget;

namespace qv::gui
{
// The program's message box: captioned "Quorvane", icon and buttons from the MB_ style, modal
// to pParent (or to the application when null). Returns the answer (IDOK, IDYES, ...).
int ShowMessageBox(QWidget* pParent, const std::string& strText, unsigned nType);
// A box's answer when it could not be shown or was closed without a button: No where there is
// no Cancel, OK for a plain box, else Cancel.
int ClosedBoxAnswer(unsigned nType);

// Boxes for a core function that asks through an IUserInterface, shown modal to one window on
// the GUI thread that calls it. Balloons are not this window's to show and are dropped.
class CWindowBoxes : public IUserInterface
{
public:
    explicit CWindowBoxes(QWidget* pParent) : m_pParent(pParent) {}
    int MessageBox(const std::string& strText, unsigned nType) override
    {
        return ShowMessageBox(m_pParent, strText, nType);
    }
    void Balloon(const std::string&, const std::string&, BalloonIcon, unsigned) override {}

private:
    QWidget* m_pParent;
};
} // namespace qv::gui
