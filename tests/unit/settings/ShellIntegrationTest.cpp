/*
 * Runs the desktop integration helpers against real freedesktop tools in a temporary home. The
 * tools are desktop-file-validate, xdg-mime and, through CFileAssociation, update-mime-database.
 * CAutostart is checked for entry validity, path matching, the desktop's ways of switching an
 * entry off, and Disable with no entry. CFileAssociation is checked for registering as the default
 * handler, keeping the user's other defaults, and telling its entry apart from another program's.
 * RunProgram's exit, output, missing-program and timeout results are checked directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "common/StringFormat.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/FileAssociation.h"

using namespace qv::shell;

namespace
{
// Generous limit so that slow tool runs, such as update-mime-database, are not reported as
// timeouts.
constexpr int kToolTimeoutMs = 20000;

// The desktop's folders of each test point into its own temporary folder, and no desktop is
// detected, so xdg-mime reads the freedesktop files only.
class ShellIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("HOME", m_dir.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        // XDG_CONFIG_DIRS is redirected too, so system-wide defaults cannot decide what xdg-mime
        // reports.
        setenv("XDG_CONFIG_DIRS", (m_dir / "etc-xdg").c_str(), 1);
        for (const char* psz : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                "GNOME_DESKTOP_SESSION_ID", "XDG_MENU_PREFIX"})
            unsetenv(psz);
        // Must come after the environment changes above, because it reads them.
        m_dirs = CXdgDirs::FromEnvironment();
    }

    // desktop-file-validate's verdict: empty when the file is valid.
    static std::string Validate(const std::filesystem::path& path)
    {
        std::string strOutput;
        // The tool's output is treated as a failure if it mentions an error even when it exits
        // with 0. The message returned otherwise includes the exit code for the test report.
        int nRc = RunProgram({"desktop-file-validate", path.string()}, kToolTimeoutMs, &strOutput);
        return nRc == 0 && strOutput.find("error") == std::string::npos
                   ? std::string()
                   : qv::Format("exit %d: %s", nRc, strOutput.c_str());
    }

    static std::string QueryDefault()
    {
        std::string strOutput;
        RunProgram({"xdg-mime", "query", "default", CFileAssociation::kMimeType}, kToolTimeoutMs,
                   &strOutput);
        // Trimmed because xdg-mime ends its answer with a newline, which would spoil comparison
        // with kDesktopId.
        return qv::Trim(strOutput);
    }

    qv::test::CTempDir m_dir;
    CXdgDirs m_dirs;
    // Same path with a space as in the settings tests, so Exec quoting is validated by the real
    // tool.
    const std::string m_strProgram = "/opt/quorvane 1.4/bin/quorvane";
};
} // namespace

TEST_F(ShellIntegrationTest, AutostartEntryIsValidAndReadsBack)
{
    CAutostart autostart(m_dirs, m_strProgram);
    EXPECT_FALSE(autostart.IsEnabled());
    ASSERT_EQ(autostart.Enable(), 0);
    // The entry lives under XDG_CONFIG_HOME, which SetUp set to m_dir/config.
    EXPECT_EQ(autostart.EntryPath(), m_dir / "config" / "autostart" / "quorvane.desktop");
    EXPECT_EQ(Validate(autostart.EntryPath()), "");
    // A deliberately incomplete entry proves that Validate can return a non-empty verdict, so the
    // empty verdict above means something.
    qv::test::WriteFile(m_dir / "broken.desktop", "[Desktop Entry]\nExec=x\n");
    EXPECT_NE(Validate(m_dir / "broken.desktop"), "");
    EXPECT_TRUE(autostart.IsEnabled());
    // A different program path must not match this program's entry.
    EXPECT_FALSE(CAutostart(m_dirs, "/usr/bin/quorvane").IsEnabled());
    EXPECT_TRUE(CAutostart(m_dirs, "/opt/quorvane 1.4").IsEnabled()); // "contains" the path

    ASSERT_EQ(autostart.Disable(), 0);
    EXPECT_FALSE(autostart.IsEnabled());
    EXPECT_FALSE(std::filesystem::exists(autostart.EntryPath()));
    // Disable with no entry left still returns 0.
    EXPECT_EQ(autostart.Disable(), 0);
}

// A desktop can switch an entry off without deleting it. Each line below must make IsEnabled
// false, and Enable must then write a fresh entry.
TEST_F(ShellIntegrationTest, AutostartSwitchedOffByTheDesktopReadsAsOff)
{
    CAutostart autostart(m_dirs, m_strProgram);
    std::filesystem::create_directories(autostart.EntryPath().parent_path());
    for (const char* pszLine : {"Hidden=true", "X-GNOME-Autostart-enabled=false"})
    {
        std::string strText = CAutostart::EntryText(m_strProgram);
        if (std::string(pszLine).starts_with("X-GNOME"))
            strText.replace(strText.find("X-GNOME-Autostart-enabled=true"), 30, pszLine);
        else
            strText += std::string(pszLine) + "\n";
        qv::test::WriteFile(autostart.EntryPath(), strText);
        EXPECT_FALSE(autostart.IsEnabled()) << pszLine;
        // Switching it on again writes a fresh entry.
        ASSERT_EQ(autostart.Enable(), 0);
        EXPECT_TRUE(autostart.IsEnabled()) << pszLine;
    }
}

// Starts from a mimeapps.list that already holds another type's default, so the test also shows
// that Register and Unregister keep the user's other entries.
TEST_F(ShellIntegrationTest, AssociationIsValidAndNamedTheDefaultByXdgMime)
{
    CFileAssociation association(m_dirs, m_strProgram);
    std::filesystem::create_directories(m_dir / "config");
    qv::test::WriteFile(association.MimeAppsPath(),
                        "[Default Applications]\ntext/plain=editor.desktop\n");
    EXPECT_FALSE(association.IsRegistered());
    // The type has no default yet, so the query must not name this program.
    EXPECT_NE(QueryDefault(), CFileAssociation::kDesktopId);

    ASSERT_EQ(association.Register(), 0);
    EXPECT_TRUE(association.IsRegistered());
    EXPECT_EQ(Validate(association.DesktopEntryPath()), "");
    EXPECT_EQ(QueryDefault(), CFileAssociation::kDesktopId);
    // update-mime-database compiled the type with its glob.
    std::string strGlobs = qv::test::ReadFile(m_dir / "data" / "mime" / "globs2");
    // update-mime-database compiled the type and its *.qvf pattern into globs2 under
    // XDG_DATA_HOME.
    EXPECT_NE(strGlobs.find("application/x-quorvane-session:*.qvf"), std::string::npos) << strGlobs;
    // The user's other choices stay.
    std::string strList = qv::test::ReadFile(association.MimeAppsPath());
    EXPECT_NE(strList.find("text/plain=editor.desktop"), std::string::npos);

    ASSERT_EQ(association.Unregister(), 0);
    EXPECT_FALSE(association.IsRegistered());
    strList = qv::test::ReadFile(association.MimeAppsPath());
    EXPECT_NE(strList.find("text/plain=editor.desktop"), std::string::npos);
    // Unregister removes only the default choice and leaves the desktop entry file in place.
    EXPECT_TRUE(std::filesystem::exists(association.DesktopEntryPath()));

    // Switching it on again rewrites every file.
    std::filesystem::remove(association.DesktopEntryPath());
    std::filesystem::remove(association.MimePackagePath());
    // Register must rewrite both deleted files, not assume they are still present.
    ASSERT_EQ(association.Register(), 0);
    EXPECT_TRUE(std::filesystem::exists(association.MimePackagePath()));
    EXPECT_TRUE(association.IsRegistered());
    EXPECT_EQ(QueryDefault(), CFileAssociation::kDesktopId);
}

// IsRegistered looks at the program path and at which entry is the default, not only at whether
// files exist.
TEST_F(ShellIntegrationTest, AnotherProgramsDefaultIsNotOurAssociation)
{
    CFileAssociation association(m_dirs, m_strProgram);
    ASSERT_EQ(association.Register(), 0);
    CFileAssociation other(m_dirs, "/usr/bin/other");
    EXPECT_FALSE(other.IsRegistered());
    // Making another desktop entry the default for the same type must make this program's
    // association read as unregistered.
    qv::test::WriteFile(association.MimeAppsPath(),
                        "[Default Applications]\napplication/x-quorvane-session=other.desktop;\n");
    EXPECT_FALSE(association.IsRegistered());
}

// RunProgram returns the exit code and captures stdout. It returns -1 when the program cannot
// start and -2 when it outlives the timeout, here 200 ms against a 10 s sleep.
TEST(RunProgram, ReportsExitCodesOutputAndMissingPrograms)
{
    std::string strOut;
    EXPECT_EQ(RunProgram({"sh", "-c", "echo hello; exit 3"}, kToolTimeoutMs, &strOut), 3);
    EXPECT_EQ(strOut, "hello\n");
    EXPECT_EQ(RunProgram({"/nonexistent/program"}, kToolTimeoutMs), -1);
    EXPECT_EQ(RunProgram({"sleep", "10"}, 200), -2);
}
