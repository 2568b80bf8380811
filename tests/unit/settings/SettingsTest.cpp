/*
 * Checks that Settings loads defaults from an empty or damaged registry store, writes every value
 * to its own section key and reads it back, and follows the stored-type and record-age rules. It
 * also checks that the desktop autostart and file association are applied through the shell
 * helpers. kRows drives most tests: the Get and Set helpers reach each member through a member
 * pointer, so one loop covers booleans, integers and strings alike. The fixture points HOME and
 * the XDG folders at a temporary folder before any Settings is made. MakeSettings then ties each
 * Settings to the fixture's store, those folders and a program path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <variant>

#include "TestSupport.h"
#include "platform/registry/RegistryKey.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/FileAssociation.h"
#include "settings/PasswordScrambler.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::reg;

namespace
{
using Member = std::variant<std::atomic<bool> Settings::*, std::atomic<int32_t> Settings::*,
                            CSettingString Settings::*>;
using Value = std::variant<int32_t, std::string>;

// One stored value. valueOther always differs from valueDefault, so a round trip that silently
// kept the default would fail.
struct CRow
{
    const char* pszSection;
    const char* pszName;
    Member member;
    Value valueDefault;
    Value valueOther;
};

// Default speech text that Load must produce on an empty store; it compares equal only if the CRLF
// line breaks and every placeholder are kept exactly.
const std::string kTts = "Attention!\r\n\r\n#RESOURCETYPE# triggered on #HOSTNAME#, IP "
                         "#HOSTIP#.\r\nCurrent value is #CURRENTVALUE#.\r\nAverage value is "
                         "#AVERAGEVALUE#.\r\nRule is #RULE#.";
// Default mail body; its blank lines and CRLF breaks must survive unchanged.
const std::string kBody = "Triggered at #TRIGGERDATE# (#TRIGGERTIME#).\r\nConnected at "
                          "#CONNECTDATE# (#CONNECTTIME#).\r\n\r\nResource: #RESOURCENAME# (index "
                          "#RESOURCEINDEX#).\r\nCurrent Value: #CURRENTVALUE#.\r\nAverage Value: "
                          "#AVERAGEVALUE#.\r\n\r\nRule: #RULE#.";
// Password with bytes outside ASCII, quotes and a backslash, used to check that scrambling and
// unscrambling give back the exact bytes.
const std::string kBytes = "p\xc3\xa4ss\xff\x01\xa5 \"'\\%s";

// Every stored value: where it lives, its default, and another value for the round trip.
const CRow kRows[] = {
    {"Application", "BalloonTips", &Settings::BalloonTips, 1, 0},
    {"Application", "CheckUpdates", &Settings::CheckUpdates, 1, 0},
    {"Application", "MinimizeTray", &Settings::MinimizeTray, 1, 0},
    {"Application", "TooltipDelay", &Settings::TooltipDelay, 500, 1234},
    {"Application", "GridLines", &Settings::GridLines, 0, 1},
    {"Application", "WindowAlpha", &Settings::WindowAlpha, 0, 1},
    {"Application", "XbtnQuit", &Settings::XbtnQuit, 1, 0},
    {"Hosts", "ConnectAdd", &Settings::ConnectAdd, 1, 0},
    {"Hosts", "ConnectOpen", &Settings::ConnectOpen, 0, 1},
    {"Hosts", "DisableProcesses", &Settings::DisableProcesses, 0, 1},
    {"Hosts", "ReconnectFail", &Settings::ReconnectFail, 1, 0},
    {"Hosts", "ShowIP", &Settings::ShowIP, 0, 1},
    {"Logging", "NoDisabledWarning", &Settings::NoDisabledWarning, 0, 1},
    {"Logging", "RefreshDisplayed", &Settings::RefreshDisplayed, 0, 1},
    {"Logging", "RefreshMinute", &Settings::RefreshMinute, 0, 1},
    {"Logging", "LimitEntries", &Settings::LimitEntries, 0, 1},
    {"Logging", "LimitValue", &Settings::LimitValue, 5000, 77},
    {"Activity", "ActivityType", &Settings::ActivityType, 0, 1},
    {"Activity", "ActivityDsn", &Settings::ActivityDsn, "", "Quorvane Log \xc3\xa9"},
    {"Activity", "ActivityLevel", &Settings::ActivityLevel, 2, 3},
    {"Activity", "ActivityDisconnect", &Settings::ActivityDisconnect, 60, 61},
    {"Report", "ReportType", &Settings::ReportType, 0, 1},
    {"Report", "ReportDsn", &Settings::ReportDsn, "", "Reports"},
    {"Report", "ReportDisconnect", &Settings::ReportDisconnect, 60, 62},
    {"Report", "ReportInterval", &Settings::ReportInterval, 60, 300},
    {"Notification", "StopNotifications", &Settings::StopNotifications, 1, 0},
    {"Notification", "StopNotificationsValue", &Settings::StopNotificationsValue, 5, 999},
    {"Notification", "DisableNotifications", &Settings::DisableNotifications, 0, 1},
    {"Notification", "DisableNotificationsFrom", &Settings::DisableNotificationsFrom, 57600, 0},
    {"Notification", "DisableNotificationsTo", &Settings::DisableNotificationsTo, 28800, 86399},
    {"Notification", "SMTPServer", &Settings::SMTPServer, "localhost", "127.0.0.1"},
    {"Notification", "SMTPPort", &Settings::SMTPPort, 25, 2525},
    {"Notification", "SMTPLoginRequired", &Settings::SMTPLoginRequired, 0, 1},
    {"Notification", "SMTPLogin", &Settings::SMTPLogin, "", "admin@example.org"},
    {"Notification", "SMTPPassword", &Settings::SMTPPassword, "", kBytes},
    {"Notification", "SMTPSecurity", &Settings::SMTPSecurity, 1, 3},
    {"Audio", "AudioType", &Settings::AudioType, 1, 2},
    {"Audio", "WavFile", &Settings::WavFile, "", "/usr/share/sounds/alarm.wav"},
    {"Audio", "PCSpeakerDuration", &Settings::PCSpeakerDuration, 15, 3},
    {"Audio", "TTSText", &Settings::TTSText, kTts, std::string(3000, 'x')},
    {"Visual", "DialogBox", &Settings::DialogBox, 1, 0},
    {"Visual", "DisplayBalloon", &Settings::DisplayBalloon, 1, 0},
    {"Visual", "FlashTray", &Settings::FlashTray, 1, 0},
    {"Email", "EmailSubject", &Settings::EmailSubject, "Triggered event on #HOSTNAME# (#HOSTIP#)",
     "Subject \xe2\x82\xac"},
    {"Email", "EmailBody", &Settings::EmailBody, kBody, "line 1\r\nline 2"},
    {"Advanced", "ThreadPriority", &Settings::ThreadPriority, 0, -1},
    {"Advanced", "QueryInterval", &Settings::QueryInterval, 1, 3600},
    {"Advanced", "ScanNetworkHosts", &Settings::ScanNetworkHosts, 0, 1},
    {"Advanced", "IgnoreMinorErrors", &Settings::IgnoreMinorErrors, 1, 0},
    {"Advanced", "CustomHostCmd", &Settings::CustomHostCmd, 0, 1},
    {"Advanced", "CustomHostCmdName", &Settings::CustomHostCmdName, "Custom Command...", "Ping"},
    {"Advanced", "CustomHostCmdRun", &Settings::CustomHostCmdRun,
     "<yourprogram> #HOSTIP# <switches>", "ping -c 1 #HOSTIP#"},
};

// Booleans come back as 0 or 1 in an int32_t so they compare equal to the integer values in kRows.
// Strings are read through CSettingString::Get.
Value Get(const Settings& settings, const Member& member)
{
    if (auto* p = std::get_if<std::atomic<bool> Settings::*>(&member))
        return (settings.**p).load() ? 1 : 0;
    if (auto* p = std::get_if<std::atomic<int32_t> Settings::*>(&member))
        return (settings.**p).load();
    return (settings.*std::get<CSettingString Settings::*>(member)).Get();
}

// Boolean members take the table's int32_t, and any nonzero value sets them. std::get throws
// bad_variant_access if a row pairs a member with the wrong kind of Value.
void Set(Settings& settings, const Member& member, const Value& value)
{
    if (auto* p = std::get_if<std::atomic<bool> Settings::*>(&member))
        settings.** p = std::get<int32_t>(value) != 0;
    else if (auto* p = std::get_if<std::atomic<int32_t> Settings::*>(&member))
        settings.** p = std::get<int32_t>(value);
    else
        settings.*std::get<CSettingString Settings::*>(member) = std::get<std::string>(value);
}

class SettingsTest : public ::testing::Test
{
protected:
    // Runs before each test body, so every Settings the test makes later resolves its desktop
    // folders inside m_dir.
    void SetUp() override
    {
        // The desktop's files of this test live in its own folder.
        setenv("HOME", m_dir.Path().c_str(), 1);
        // Pointing the XDG variables at subfolders keeps autostart and association files out of
        // the real user's configuration.
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    }

    // The program path contains a space, so the desktop entries written by Save must quote or
    // escape it correctly.
    std::unique_ptr<Settings> MakeSettings()
    {
        auto pSettings = std::make_unique<Settings>();
        pSettings->m_pStore = &m_store;
        // Read from the environment only now, after SetUp has redirected it.
        pSettings->m_dirs = shell::CXdgDirs::FromEnvironment();
        pSettings->m_strProgramPath = "/opt/quorvane 1.4/bin/quorvane";
        return pSettings;
    }

    qv::test::CTempDir m_dir;
    // Declared after m_dir, so it is built once the temporary folder exists and destroyed before
    // the folder is removed.
    CRegistryStore m_store{m_dir / "registry.sqlite"};
};
} // namespace

TEST_F(SettingsTest, EmptyStoreYieldsExactlyTheDefaults)
{
    auto pSettings = MakeSettings();
    // A value set before Load must be replaced by the default, which shows that Load resets every
    // member rather than keeping what is in memory.
    Set(*pSettings, &Settings::QueryInterval, 99);
    EXPECT_EQ(pSettings->Load(), 0);
    for (const CRow& row : kRows)
        EXPECT_EQ(Get(*pSettings, row.member), row.valueDefault) << row.pszName;
    EXPECT_FALSE(pSettings->FileAssociation);
    EXPECT_FALSE(pSettings->RunAtStartup);
    // Loading creates the section keys.
    RegistryKey key(&m_store);
    // The Advanced key exists afterwards even though nothing was stored in it.
    EXPECT_EQ(key.Open(RootKey::CurrentUser, "Software\\Felmarch Software\\Quorvane\\Settings\\"
                                             "Advanced"),
              ERROR_SUCCESS);
}

// Settings stored before SMTPSecurity existed keep mailing as they did (0); a new record, or one
// that stores the value, gets what it says.
TEST_F(SettingsTest, SmtpSecurityDefaultsByTheRecordsAge)
{
    // One store layout and the SMTPSecurity that Load must produce from it.
    struct CCase
    {
        const char* pszName;
        bool bServerStored;
        int32_t nStored; // -1: not stored
        int32_t nLoaded;
    } const kCases[] = {
        {"new record", false, -1, 1},
        {"record from before the value", true, -1, 0},
        {"stored 1", true, 1, 1},
        {"stored 3", true, 3, 3},
        {"stored 0, no server", false, 0, 0},
    };
    // The rule traced through the cases: no stored value and no stored server means a new record,
    // which gets 1. A stored server without SMTPSecurity means an older record, which gets 0. A
    // stored value always wins.
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        // Each case gets its own folder and store, so values written for one case cannot leak into
        // the next.
        qv::test::CTempDir dir;
        CRegistryStore store(dir / "registry.sqlite");
        RegistryKey key(&store);
        ASSERT_EQ(key.Create(RootKey::CurrentUser,
                             "Software\\Felmarch Software\\Quorvane\\Settings\\Notification"),
                  ERROR_SUCCESS);
        if (c.bServerStored)
            key.WriteString("SMTPServer", "mail.example.org");
        if (c.nStored >= 0)
            key.WriteDword("SMTPSecurity", c.nStored);
        // Closed before Load so that Load opens the key itself.
        key.Close();
        Settings settings;
        settings.m_pStore = &store;
        settings.Load();
        EXPECT_EQ(settings.SMTPSecurity.load(), c.nLoaded);
    }
}

// Writes the non-default value of every row, then checks the raw store key by key before loading
// into a fresh Settings.
TEST_F(SettingsTest, EveryValueSurvivesSaveAndLoadInItsSection)
{
    auto pSaved = MakeSettings();
    for (const CRow& row : kRows)
        Set(*pSaved, row.member, row.valueOther);
    EXPECT_EQ(pSaved->Save(), 0);

    RegistryKey key(&m_store);
    for (const CRow& row : kRows)
    {
        // Open takes a printf-style path; the %s puts the row's section in, so a value written
        // under the wrong section fails here or on the read below.
        ASSERT_EQ(key.Open(RootKey::CurrentUser,
                           "Software\\Felmarch Software\\Quorvane\\"
                           "Settings\\%s",
                           row.pszSection),
                  ERROR_SUCCESS);
        if (std::holds_alternative<int32_t>(row.valueOther))
        {
            int32_t n = 0;
            // 12345 is the fallback if the value is missing, and no row uses it as valueOther, so
            // a missing value cannot pass the comparison on the next line.
            EXPECT_EQ(key.ReadDword(row.pszName, n, 12345), ERROR_SUCCESS) << row.pszName;
            EXPECT_EQ(n, std::get<int32_t>(row.valueOther)) << row.pszName;
            continue;
        }
        std::string str;
        EXPECT_EQ(key.ReadString(row.pszName, str, ""), ERROR_SUCCESS) << row.pszName;
        // The password is stored scrambled: the stored text must not contain the plain text's run
        // of s's, and unscrambling must restore every byte.
        if (std::string(row.pszName) == "SMTPPassword")
        {
            EXPECT_EQ(str.find("ss"), std::string::npos);
            EXPECT_EQ(UnscramblePassword(str), kBytes);
        }
        else
        {
            EXPECT_EQ(str, std::get<std::string>(row.valueOther)) << row.pszName;
        }
    }

    // A second Settings on the same store proves that Load reads what Save wrote, not values still
    // in memory.
    auto pLoaded = MakeSettings();
    pLoaded->Load();
    for (const CRow& row : kRows)
        EXPECT_EQ(Get(*pLoaded, row.member), row.valueOther) << row.pszName;
}

// Writes values whose types do not match the members. Load must read a DWORD flag as true for any
// nonzero value, and must keep the default when a flag is stored as a string or a text is stored
// as a DWORD.
TEST_F(SettingsTest, AnyNonzeroFlagIsSetAndMistypedValuesKeepTheirDefault)
{
    RegistryKey key(&m_store);
    ASSERT_EQ(
        key.Create(RootKey::CurrentUser, "Software\\Felmarch Software\\Quorvane\\Settings\\Hosts"),
        ERROR_SUCCESS);
    key.WriteDword("ShowIP", 7);
    // The string "0" is not read as a number, so ConnectAdd keeps its default of 1 and reads as
    // true.
    key.WriteString("ConnectAdd", "0");
    ASSERT_EQ(
        key.Create(RootKey::CurrentUser, "Software\\Felmarch Software\\Quorvane\\Settings\\Email"),
        ERROR_SUCCESS);
    key.WriteDword("EmailSubject", 3);
    auto pSettings = MakeSettings();
    pSettings->Load();
    EXPECT_TRUE(pSettings->ShowIP);
    EXPECT_TRUE(pSettings->ConnectAdd);
    EXPECT_EQ(pSettings->EmailSubject.Get(), "Triggered event on #HOSTNAME# (#HOSTIP#)");
}

// Load also copies some values into process-wide state, read back through GetTooltipDelay and
// IsWindowAlphaEnabled, which other code can use without a Settings object.
TEST_F(SettingsTest, LoadPublishesTheProcessWideCopies)
{
    auto pSettings = MakeSettings();
    pSettings->TooltipDelay = 900;
    pSettings->WindowAlpha = true;
    pSettings->Save();
    auto pLoaded = MakeSettings();
    pLoaded->Load();
    EXPECT_EQ(GetTooltipDelay(), 900);
    EXPECT_TRUE(IsWindowAlphaEnabled());
}

// RunAtStartup and FileAssociation are not stored as values. Save creates or removes the autostart
// entry and the MIME association, and Load sets the flags from whether those exist for this
// program path.
TEST_F(SettingsTest, SaveAppliesAutostartAndAssociationAndLoadReadsThemBack)
{
    auto pSettings = MakeSettings();
    pSettings->RunAtStartup = true;
    pSettings->FileAssociation = true;
    pSettings->Save();
    // Separate helpers built from the same folders and path look at what Save produced.
    shell::CAutostart autostart(pSettings->m_dirs, pSettings->m_strProgramPath);
    shell::CFileAssociation association(pSettings->m_dirs, pSettings->m_strProgramPath);
    EXPECT_TRUE(std::filesystem::exists(autostart.EntryPath()));
    EXPECT_TRUE(association.IsRegistered());

    auto pLoaded = MakeSettings();
    pLoaded->Load();
    EXPECT_TRUE(pLoaded->RunAtStartup);
    EXPECT_TRUE(pLoaded->FileAssociation);

    // Another program path is not this program's entry.
    auto pOther = MakeSettings();
    // The entries were written for the other path, so Load must not take them as belonging to this
    // program.
    pOther->m_strProgramPath = "/usr/bin/other";
    pOther->Load();
    EXPECT_FALSE(pOther->RunAtStartup);
    EXPECT_FALSE(pOther->FileAssociation);

    pLoaded->RunAtStartup = false;
    pLoaded->FileAssociation = false;
    pLoaded->Save();
    EXPECT_FALSE(std::filesystem::exists(autostart.EntryPath()));
    EXPECT_FALSE(association.IsRegistered());
}

// A file that is not a database must not stop Load. Load still returns 0 and fills in defaults,
// here QueryInterval goes from 50 to 1. Save reports -1, and the store keeps a failure notice for
// the user.
TEST_F(SettingsTest, DamagedStoreStillLoadsTheDefaults)
{
    qv::test::WriteFile(m_dir / "broken.sqlite", "this is not a database file at all........");
    CRegistryStore broken(m_dir / "broken.sqlite");
    auto pSettings = MakeSettings();
    pSettings->m_pStore = &broken;
    pSettings->QueryInterval = 50;
    EXPECT_EQ(pSettings->Load(), 0);
    EXPECT_EQ(pSettings->QueryInterval, 1);
    EXPECT_EQ(pSettings->Save(), -1);
    EXPECT_FALSE(broken.TakeFailureNotice().empty());
}

// Settings holds atomics, which cannot be copied by the language's default copy constructor. This
// checks that its copy constructor carries every row across.
TEST_F(SettingsTest, CopiesCarryEveryField)
{
    auto pSettings = MakeSettings();
    for (const CRow& row : kRows)
        Set(*pSettings, row.member, row.valueOther);
    Settings copy(*pSettings);
    for (const CRow& row : kRows)
        EXPECT_EQ(Get(copy, row.member), row.valueOther) << row.pszName;
}

// A reader thread copies SMTPServer while the main thread switches it between a 200-byte and a
// 300-byte text. Any copy equal to neither is a torn read and is counted in nBad.
TEST(SettingString, ReadersOnOtherThreadsSeeWholeTexts)
{
    const std::string strA(200, 'a');
    const std::string strB(300, 'b');
    Settings settings;
    settings.SMTPServer = strA;
    std::atomic<bool> bStop{false};
    std::atomic<int> nBad{0};
    std::thread reader(
        [&]
        {
            while (!bStop)
            {
                // The copy goes through CSettingString's conversion to std::string, the path the
                // other threads use.
                std::string str = settings.SMTPServer;
                if (str != strA && str != strB)
                    ++nBad;
            }
        });
    for (int i = 0; i < 2000; ++i)
        settings.SMTPServer = (i % 2) ? strA : strB;
    // Set only after the 2000 writes, so the reader runs alongside all of them.
    bStop = true;
    reader.join();
    EXPECT_EQ(nBad, 0);
}
