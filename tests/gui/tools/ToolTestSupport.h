#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "gui/app/MainWindow.h"
#include "gui/common/ListModel.h"

namespace qv::test
{
// Answers message boxes as they open (each is modal: the answer runs from the box's own event
// loop) and keeps their texts.
class CBoxAnswerer
{
public:
    explicit CBoxAnswerer(QMessageBox::StandardButton nButton = QMessageBox::Ok)
        : m_nButton(nButton)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             auto* pBox =
                                 qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             if (!pBox)
                                 return;
                             m_arrTexts.push_back(pBox->text().toStdString());
                             QAbstractButton* pButton = pBox->button(m_nButton);
                             if (!pButton)
                                 pButton = pBox->buttons().value(0);
                             pButton->click();
                         });
        m_timer.start();
    }
    void SetButton(QMessageBox::StandardButton nButton) { m_nButton = nButton; }
    const std::vector<std::string>& Texts() const { return m_arrTexts; }

private:
    QMessageBox::StandardButton m_nButton;
    QTimer m_timer;
    std::vector<std::string> m_arrTexts;
};

// Runs fnDrive on the next modal dialog of type T that opens (the dialog's own loop runs it).
template <typename T, typename Fn> void DriveNextDialog(Fn fnDrive)
{
    auto* pTimer = new QTimer;
    pTimer->setInterval(10);
    QObject::connect(pTimer, &QTimer::timeout,
                     [pTimer, fnDrive]
                     {
                         auto* pDialog = qobject_cast<T*>(QApplication::activeModalWidget());
                         if (!pDialog)
                             return;
                         pTimer->stop();
                         pTimer->deleteLater();
                         fnDrive(pDialog);
                     });
    pTimer->start();
}

inline QString CellText(const QAbstractItemView* pView, int nRow, int nColumn)
{
    return pView->model()->index(nRow, nColumn).data().toString();
}

// The main window fixture with a way to its menus' entries.
struct CMainFixture : guitest::CWindowFixture
{
    QAction* MenuAction(const QString& strMenu, const QString& strText) const
    {
        for (QAction* pMenu : pWindow->menuBar()->actions())
            if (pMenu->text() == strMenu && pMenu->menu())
                for (QAction* p : pMenu->menu()->actions())
                    if (p->text() == strText)
                        return p;
        return nullptr;
    }
};
} // namespace qv::test
