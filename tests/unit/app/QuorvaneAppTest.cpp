/*
 * Tests CQuorvaneApp::InitInstance start-up against a temporary home, config and data folder and a
 * file-backed registry store. It covers refusal without administrator rights, a one-time
 * association question, loading settings before the main window runs, a warning for an unreadable
 * store, and a second copy handing its session path to the running one. fnRunMainWindow only
 * records the command-line action and the query interval seen at run time, so no window opens. The
 * recording user interface answers message boxes with m_nAnswer and keeps every request.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/AppInfo.h"
#include "app/QuorvaneApp.h"
#include "app/Startup.h"
#include "common/MessageTarget.h"
#include "common/Messages.h"
#include "platform/registry/RegistryKey.h"

using namespace qv;

namespace
{
class QuorvaneAppTest : public ::testing::Test
{
protected:
    // The XDG variables point under the temp folder, so settings land there. The facts describe a
    // platform where start-up is allowed, and a test clears one of them to be refused.
    void SetUp() override
    {
        setenv("HOME", m_dir.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        m_settings.m_dirs = shell::CXdgDirs::FromEnvironment();
        m_settings.m_strProgramPath = "/opt/quorvane/bin/quorvane";
        m_facts.nMajorVersion = 6;
        m_facts.bCountersLibrary = m_facts.bSockets = m_facts.bAdministrator = true;
    }

    CAppServices Services(reg::CRegistryStore* pStore)
    {
        CAppServices services;
        services.facts = m_facts;
        services.pUi = &m_ui;
        services.pStore = pStore;
        services.pSettings = &m_settings;
        // Every app built from this fixture shares this instance folder, so a second app can find
        // the first.
        services.pathInstanceFolder = m_dir / "run";
        services.fnRunMainWindow = [this](CQuorvaneApp& app, const CCommandLine& cmd)
        {
            m_arrActions.push_back(cmd.action);
            m_nQueryIntervalAtRun = app.GetAppSettings().QueryInterval;
            return 0;
        };
        return services;
    }

    qv::test::CTempDir m_dir;
    // Members are built in order, so m_dir exists before the store file is placed in it.
    reg::CRegistryStore m_store{m_dir / "registry.sqlite"};
    Settings m_settings;
    CPlatformFacts m_facts;
    CRecordingUserInterface m_ui;
    std::vector<CCommandLine::Action> m_arrActions;
    int m_nQueryIntervalAtRun = 0;
};
} // namespace

TEST_F(QuorvaneAppTest, RefusedStartShowsTheMessageAndRunsNothing)
{
    m_facts.bAdministrator = false;
    CQuorvaneApp app(Services(&m_store));
    EXPECT_EQ(app.InitInstance({"site.qvf"}), CQuorvaneApp::EXIT_REFUSED);
    ASSERT_EQ(m_ui.Requests().size(), 1u);
    EXPECT_EQ(m_ui.Requests()[0].strText, kMsgNotAdministrator);
    EXPECT_TRUE(m_arrActions.empty());
    // Nothing was written before the refusal.
    reg::RegistryKey key(&m_store);
    EXPECT_NE(key.Open(reg::RootKey::CurrentUser, "Software\\Felmarch Software"),
              reg::ERROR_SUCCESS);
}

TEST_F(QuorvaneAppTest, FirstStartAsksOnceLoadsSettingsAndRunsTheWindow)
{
    reg::RegistryKey key(&m_store);
    ASSERT_EQ(key.Create(reg::RootKey::CurrentUser,
                         "Software\\Felmarch Software\\Quorvane\\Settings\\Advanced"),
              reg::ERROR_SUCCESS);
    // The stored interval of 7 must be loaded before the window runs, where it is captured in
    // m_nQueryIntervalAtRun.
    key.WriteDword("QueryInterval", 7);
    m_ui.m_nAnswer = IDNO;
    {
        CQuorvaneApp app(Services(&m_store));
        EXPECT_EQ(app.InitInstance({"/I"}), CQuorvaneApp::EXIT_OK);
    }
    {
        CQuorvaneApp app(Services(&m_store));
        EXPECT_EQ(app.InitInstance({}), CQuorvaneApp::EXIT_OK);
    }
    EXPECT_EQ(m_arrActions,
              (std::vector<CCommandLine::Action>{CCommandLine::StartHidden, CCommandLine::None}));
    EXPECT_EQ(m_nQueryIntervalAtRun, 7);
    // Two starts but only one question: the No answer is remembered, and association stays off.
    ASSERT_EQ(m_ui.Requests().size(), 1u);
    EXPECT_EQ(m_ui.Requests()[0].strText, kMsgAssociate);
    EXPECT_FALSE(m_settings.FileAssociation);
}

TEST_F(QuorvaneAppTest, YesToTheQuestionAssociatesSessionFiles)
{
    m_ui.m_nAnswer = IDYES;
    CQuorvaneApp app(Services(&m_store));
    EXPECT_EQ(app.InitInstance({}), CQuorvaneApp::EXIT_OK);
    EXPECT_TRUE(m_settings.FileAssociation);
}

TEST_F(QuorvaneAppTest, UnreadableSettingsAreToldOnceAndStartUpGoesOn)
{
    // 4096 bytes of one repeated value are not a readable store file, so loading the settings
    // fails.
    qv::test::WriteFile(m_dir / "broken.sqlite", std::string(4096, '\x7f'));
    reg::CRegistryStore broken(m_dir / "broken.sqlite");
    m_ui.m_nAnswer = IDNO;
    CQuorvaneApp app(Services(&broken));
    EXPECT_EQ(app.InitInstance({}), CQuorvaneApp::EXIT_OK);
    EXPECT_EQ(m_arrActions.size(), 1u);
    // QueryInterval stays at 1 because nothing could be read.
    EXPECT_EQ(m_settings.QueryInterval, 1);
    int nWarnings = 0;
    for (const auto& request : m_ui.Requests())
    {
        // Only warning boxes are counted here, because the association question is asked as well.
        if (request.nType == (MB_OK | MB_ICONWARNING))
        {
            ++nWarnings;
            EXPECT_NE(request.strText.find("broken.sqlite"), std::string::npos);
        }
    }
    EXPECT_EQ(nWarnings, 1);
}

TEST_F(QuorvaneAppTest, RunningCopyPassesHandOversToTheMainTargetAsCopyData)
{
    CRecordingMessageTarget target;
    SetMainTarget(&target);
    CAppServices services = Services(&m_store);
    int nSecondExit = -1;
    // The second copy is made inside the first's window run, after PublishInstance, so the first
    // is already published. The second's window would return 99, so its EXIT_OK shows that it
    // handed over instead of running.
    services.fnRunMainWindow = [&](CQuorvaneApp& app, const CCommandLine&)
    {
        EXPECT_EQ(app.PublishInstance(), 0);
        // A second copy, started from another working folder.
        CAppServices second = Services(&m_store);
        second.fnRunMainWindow = [](CQuorvaneApp&, const CCommandLine&) { return 99; };
        CQuorvaneApp secondApp(std::move(second));
        nSecondExit = secondApp.InitInstance({"sessions/lab.qvf"});
        EXPECT_TRUE(secondApp.HandedOver());
        return 0;
    };
    CQuorvaneApp app(std::move(services));
    EXPECT_EQ(app.InitInstance({}), CQuorvaneApp::EXIT_OK);
    EXPECT_TRUE(target.WaitFor(WM_COPYDATA, 5000));
    // The target is cleared before it goes out of scope.
    SetMainTarget(nullptr);
    EXPECT_EQ(nSecondExit, CQuorvaneApp::EXIT_OK);
    auto arr = target.MessagesWithId(WM_COPYDATA);
    ASSERT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[0].nWParam, 1);
    EXPECT_EQ(arr[0].nLParam, 1);
    // The relative argument reaches the main target as an absolute path, resolved against the
    // sending copy's current folder.
    EXPECT_EQ(arr[0].strText, (std::filesystem::current_path() / "sessions/lab.qvf").string());
}
