/*
 * Keeps the process-wide user-interface service and supplies two implementations. One writes to
 * standard error and answers by itself; the other records every request for inspection. Callers
 * reach the service through GetUserInterface; an installed implementation is used when present,
 * otherwise the console one.
 */
#include "common/UserInterface.h"

#include <atomic>
#include <cstdio>

#include "common/Version.h"

namespace qv
{
namespace
{
CConsoleUserInterface g_consoleUi;
std::atomic<IUserInterface*> g_pUi{nullptr};
} // namespace

IUserInterface& GetUserInterface()
{
    IUserInterface* pUi = g_pUi.load();
    // The atomic lets one thread install an implementation while others read it; only the pointer
    // is stored, so the installed object must outlive its installation, and storing null returns
    // to the console fallback.
    return pUi ? *pUi : g_consoleUi;
}

void SetUserInterface(IUserInterface* pUi)
{
    g_pUi.store(pUi);
}

int CConsoleUserInterface::MessageBox(const std::string& strText, unsigned nType)
{
    std::fprintf(stderr, "%s: %s\n", kAppTitle, strText.c_str());
    // Only the low four bits select the buttons, the icon flags lying above them: MB_YESNO |
    // MB_ICONQUESTION is 0x24, giving 4 and the answer IDYES.
    unsigned nButtons = nType & 0xF;
    return (nButtons == MB_YESNO || nButtons == MB_YESNOCANCEL) ? IDYES : IDOK;
}

void CConsoleUserInterface::Balloon(const std::string& strTitle, const std::string& strText,
                                    BalloonIcon, unsigned)
{
    std::fprintf(stderr, "%s: %s\n", strTitle.c_str(), strText.c_str());
}

int CRecordingUserInterface::MessageBox(const std::string& strText, unsigned nType)
{
    std::lock_guard lock(m_mutex);
    // A box is recorded with the application title, as the shown box would be captioned; a
    // balloon's icon is kept in nType, and neither keeps the timeout.
    m_arrRequests.push_back({false, kAppTitle, strText, nType});
    return m_nAnswer;
}

void CRecordingUserInterface::Balloon(const std::string& strTitle, const std::string& strText,
                                      BalloonIcon icon, unsigned)
{
    std::lock_guard lock(m_mutex);
    m_arrRequests.push_back({true, strTitle, strText, static_cast<unsigned>(icon)});
}

void CRecordingUserInterface::AnimateTray(unsigned nDurationMs)
{
    std::lock_guard lock(m_mutex);
    CRequest request;
    request.bTrayAnimation = true;
    request.nDurationMs = nDurationMs;
    m_arrRequests.push_back(request);
}

std::vector<CRecordingUserInterface::CRequest> CRecordingUserInterface::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_arrRequests;
}
} // namespace qv
