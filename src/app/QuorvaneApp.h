#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/InstanceChecker.h"
#include "app/PlatformFacts.h"
#include "common/UserInterface.h"
#include "platform/registry/RegistryStore.h"
#include "settings/Settings.h"

namespace qv
{
class CQuorvaneApp;

// What start-up works with. Each part left empty is the process-wide one, so tests hand in
// their own facts, user interface, store, settings and instance folder.
struct CAppServices
{
    std::optional<CPlatformFacts> facts; // empty: GatherPlatformFacts()
    IUserInterface* pUi = nullptr;
    reg::CRegistryStore* pStore = nullptr;
    Settings* pSettings = nullptr;
    std::filesystem::path pathInstanceFolder;
    // The log writers and the background scan; started after the settings are loaded.
    std::function<void(CQuorvaneApp& app)> fnStartWorkers;
    // The main window: runs until it is closed and returns the exit code. Its initialisation
    // calls app.PublishInstance() once it can take hand-overs.
    std::function<int(CQuorvaneApp& app, const CCommandLine& cmd)> fnRunMainWindow;
    // What the running copy does with a second copy's argument (on the listener thread; the
    // second copy waits until it returns). Empty: sent to the main target as WM_COPYDATA.
    CInstanceChecker::HandOverFn fnHandOver;
};

// The application object: owns the process from the start-up checks to the end of the main
// window.
class CQuorvaneApp
{
public:
    enum ExitCode
    {
        EXIT_OK = 0,
        EXIT_REFUSED = 1,         // a start-up check failed (the user was told)
        EXIT_HANDOVER_FAILED = 3, // a running copy did not take the argument
        EXIT_LOCK_FAILED = 4,     // the execution lock could not be taken
    };

    explicit CQuorvaneApp(CAppServices services);
    CQuorvaneApp(const CQuorvaneApp&) = delete;
    CQuorvaneApp& operator=(const CQuorvaneApp&) = delete;

    // The start-up sequence; returns the process's exit code once the main window has ended
    // (or at once for a refused start or a second copy).
    int InitInstance(const std::vector<std::string>& arrArgs);

    // Called from the main window's initialisation: from now on second copies hand their
    // argument to this one. 0, or -1 when the socket cannot be made.
    int PublishInstance();
    // The first-run question (HandleFirstRun) put to ui; start-up puts it to its service, and a
    // service that cannot ask leaves it for a later run.
    bool AskFirstRunQuestion(IUserInterface& ui);

    Settings& GetAppSettings() { return *m_pSettings; }
    IUserInterface& Ui() { return m_services.pUi ? *m_services.pUi : GetUserInterface(); }
    reg::CRegistryStore* Store() const { return m_services.pStore; }
    const CPlatformFacts& Facts() const { return m_facts; }
    // True when this process became the second copy and handed over.
    bool HandedOver() const { return m_bHandedOver; }

private:
    void TellOnceIfSettingsUnreadable();

    CAppServices m_services;
    CPlatformFacts m_facts;
    Settings* m_pSettings;
    CInstanceChecker m_instance;
    bool m_bHandedOver = false;
};
} // namespace qv
