/*
 * Runs start-up: platform checks, command-line parsing, the single-instance lock and hand-over to
 * a running copy, the first-run question and the settings load. It then runs the caller-supplied
 * workers and main window. Each service comes from CAppServices when given, else from the
 * process-wide default. PublishInstance, called by the window, starts accepting hand-overs from
 * later copies.
 */
#include "app/QuorvaneApp.h"

#include "app/AppInfo.h"
#include "app/Startup.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "common/StringFormat.h"
#include "platform/shell/FileAssociation.h"

namespace qv
{
CQuorvaneApp::CQuorvaneApp(CAppServices services)
    : m_services(std::move(services)),
      m_pSettings(m_services.pSettings ? m_services.pSettings : &GetSettings()),
      m_instance(m_services.pathInstanceFolder)
{
}

int CQuorvaneApp::InitInstance(const std::vector<std::string>& arrArgs)
{
    // Facts handed in replace gathering, so checks can be tested.
    m_facts = m_services.facts ? *m_services.facts : GatherPlatformFacts();
    if (CheckPlatform(m_facts, Ui()) != STARTUP_OK)
        return EXIT_REFUSED;

    const CCommandLine cmd = ParseCommandLine(arrArgs);
    // The first copy runs in another working folder.
    std::optional<std::string> strHandOver = cmd.strHandOver;
    // The argument is made absolute against this copy's working folder so the first copy resolves
    // the same file. If that fails, it is passed on as given.
    if (strHandOver)
    {
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(*strHandOver, ec);
        if (!ec)
            strHandOver = path.lexically_normal().string();
    }
    // Waits here while a first copy is still starting.
    if (m_instance.Lock() != 0)
    {
        Ui().MessageBox(Format("Failed to lock %s.",
                               (m_instance.Folder() / CInstanceChecker::kLockName).c_str()),
                        MB_OK | MB_ICONERROR);
        return EXIT_LOCK_FAILED;
    }
    if (m_instance.IsPreviousInstanceRunning())
    {
        m_bHandedOver = true;
        return m_instance.ActivatePrevious(strHandOver) == 0 ? EXIT_OK : EXIT_HANDOVER_FAILED;
    }

    // Settings that already have a store keep it; only a missing one takes the services' store.
    if (m_pSettings->m_pStore == nullptr)
        m_pSettings->m_pStore = m_services.pStore;
    AskFirstRunQuestion(Ui());
    m_pSettings->Load();
    TellOnceIfSettingsUnreadable();

    if (m_services.fnStartWorkers)
        m_services.fnStartWorkers(*this);
    int nExit = EXIT_OK;
    if (m_services.fnRunMainWindow)
        nExit = m_services.fnRunMainWindow(*this, cmd);
    // A window that ended without publishing must not leave later copies waiting.
    m_instance.Unlock();
    return nExit;
}

bool CQuorvaneApp::AskFirstRunQuestion(IUserInterface& ui)
{
    return HandleFirstRun(
        ui,
        [this]
        { shell::CFileAssociation(m_pSettings->m_dirs, m_pSettings->m_strProgramPath).Register(); },
        m_services.pStore);
}

int CQuorvaneApp::PublishInstance()
{
    // With no hand-over function, the default Sends WM_COPYDATA to the main target. The third
    // field is 1 only when an argument exists, so an empty argument differs from none. Without a
    // main target, the argument is dropped.
    CInstanceChecker::HandOverFn fn = m_services.fnHandOver;
    if (!fn)
    {
        fn = [](const std::optional<std::string>& strArgument)
        {
            if (IMessageTarget* pTarget = GetMainTarget())
                pTarget->Send(
                    {WM_COPYDATA, 1, strArgument ? 1 : 0, strArgument.value_or(""), nullptr});
        };
    }
    return m_instance.TrackFirstInstance(std::move(fn));
}

void CQuorvaneApp::TellOnceIfSettingsUnreadable()
{
    // This is the same store choice start-up makes: the services' store, else the default one.
    reg::CRegistryStore& store = m_services.pStore ? *m_services.pStore : reg::GetDefaultStore();
    std::string strNotice = store.TakeFailureNotice();
    if (!strNotice.empty())
        Ui().MessageBox(Format(kMsgSettingsUnreadable, strNotice.c_str()), MB_OK | MB_ICONWARNING);
    strNotice = store.TakeModeNotice();
    if (!strNotice.empty())
        Ui().MessageBox(Format(kMsgSettingsMadePrivate, strNotice.c_str()),
                        MB_OK | MB_ICONINFORMATION);
}
} // namespace qv
