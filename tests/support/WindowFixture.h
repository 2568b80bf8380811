// The main window with everything it talks to, for tests that drive it offscreen.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <string>

#include "MessageBoxAnswer.h"
#include "common/UserInterface.h"
#include "gui/app/GuiBridge.h"
#include "gui/app/MainWindow.h"
#include "gui/common/ListModel.h"
#include "hosts/Session.h"

namespace qv::guitest
{
using namespace qv::gui;

inline QString ValueOfRow(const CListView* pView, int nRow)
{
    // Column 1 holds the row's value text, which HostValuesShown checks for a percent sign.
    return pView->model()->index(nRow, 1).data().toString();
}

// The window with everything it talks to, torn down in the program's order.
struct CWindowFixture
{
    // bridge and ui are declared first so that they exist when the window is built and are
    // destroyed after everything below them.
    CGuiBridge bridge;
    CQtUserInterface ui{bridge, nullptr};
    CSession session;
    std::unique_ptr<CQuorvaneDlg> pWindow;
    std::unique_ptr<CQtMessageTarget> pTarget;

    explicit CWindowFixture(CLogWriters* pWriters = nullptr)
    {
        session.m_pUi = &ui;
        pWindow = std::make_unique<CQuorvaneDlg>(session, nullptr, pWriters);
        ui.SetParentWindow(pWindow.get());
        // The callbacks reach the window through this, so the target must not deliver once pWindow
        // is gone; SetMainTarget registers it.
        pTarget = std::make_unique<CQtMessageTarget>(
            bridge, [this](const CMessage& msg) { return pWindow->HandleMessage(msg); },
            [this](const std::vector<CMessage>& arr) { pWindow->HandleMessages(arr); });
        SetMainTarget(pTarget.get());
    }
    ~CWindowFixture()
    {
        // The bridge closes and the main target is cleared before StopAll, so messages sent while
        // monitors stop reach no window; the window is reset last.
        bridge.Close();
        SetMainTarget(nullptr);
        session.StopAll();
        pWindow.reset();
    }
    CHost* AddLocalHost(int32_t nComboDisk = 0) { return AddHost("localhost", "", "", nComboDisk); }
    CHost* AddHost(const std::string& strName, const std::string& strUser,
                   const std::string& strPassword, int32_t nComboDisk = 0)
    {
        CHost host;
        // A non-empty user name sets the fourth Setup argument, so AddLocalHost passes false
        // there.
        host.Setup(strName, strUser, strPassword, !strUser.empty(), false);
        host.m_nComboDisk = nComboDisk;
        CHost* pHost = session.AddHost(host);
        pHost->StartMonitoring();
        // Rebuild makes the window take up the host just added before the caller inspects its
        // views.
        pWindow->Rebuild();
        return pHost;
    }
    bool HostValuesShown(int nRow = 0) const
    {
        return pWindow->HostView()->model()->rowCount() > nRow &&
               ValueOfRow(pWindow->HostView(), nRow).contains('%');
    }
};
} // namespace qv::guitest
