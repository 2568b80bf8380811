/*
 * Tests the askpass helper at QV_ASKPASS_PATH. It takes the password on a given descriptor and an
 * ssh command line after "--". It then runs ssh with SSH_ASKPASS pointing back at itself and a
 * socket named in kAskpassSocketVar. When ssh calls it with a prompt, the helper answers only
 * password prompts, and only once. The fixture puts a temp bin folder alone on PATH, so a shell
 * script named ssh is what runs. That script records every answer, exit code, argument and its
 * environment into the out folder for the tests to read.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "RecordingProgram.h"
#include "TestSupport.h"
#include "platform/shell/Askpass.h"
#include "platform/shell/Spawn.h"

using namespace qv::shell;

namespace
{
// This is the longest wait for the spawned helper's exit status before RunWrapper gives up.
constexpr int kTimeoutMs = 20000;
// The space, semicolon, command substitution and both quote kinds would split the password or
// create a file X if any shell evaluated it. The tests check that neither happens.
const std::string kPassword = "pa ss;$(touch X)'\"";

// A stand-in for ssh: asks its askpass program the prompts it is given, in turn, and records
// each answer and exit code, then its arguments and environment.
void WriteFakeSsh(const std::filesystem::path& pathBin, const std::filesystem::path& pathOut,
                  const std::vector<std::string>& arrPrompts)
{
    // For prompt n, the script calls $SSH_ASKPASS with the prompt and stdin from /dev/null. It
    // stores the exit status in code<n> and the answer in answer<n>, using printf '%s' so that no
    // newline is added.
    std::string strScript = "#!/bin/sh\nn=0\n";
    for (const std::string& strPrompt : arrPrompts)
        strScript += "n=$((n+1)); a=$(\"$SSH_ASKPASS\" \"" + strPrompt +
                     "\" </dev/null); echo \"$?\" > '" + pathOut.string() +
                     "'/code$n; /usr/bin/printf '%s' \"$a\" > '" + pathOut.string() +
                     "'/answer$n\n";
    // The script then writes each argument on its own line to args and dumps its environment. It
    // exits with 7 so that a passed-through exit code is easy to tell apart.
    strScript += "for a in \"$@\"; do /usr/bin/printf '%s\\n' \"$a\" >> '" + pathOut.string() +
                 "/args'; done\n/usr/bin/env > '" + pathOut.string() + "/env'\nexit 7\n";
    qv::test::WriteFile(pathBin / "ssh", strScript);
    // The execute bit is required for the PATH lookup to find the script.
    chmod((pathBin / "ssh").c_str(), 0755);
}

class AskpassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* psz = std::getenv("PATH"))
            m_strOldPath = psz;
        std::filesystem::create_directories(m_dir / "bin");
        std::filesystem::create_directories(m_dir / "out");
        // PATH holds only the temp bin folder, so "ssh" resolves to the script, or to nothing in
        // the missing-program test.
        setenv("PATH", (m_dir / "bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_strOldPath.c_str(), 1); }

    // Runs the helper as the terminal would: password on descriptor 3. Its exit status.
    int RunWrapper()
    {
        std::mutex mutex;
        std::condition_variable cv;
        int nStatus = -100;
        CSpawnRequest request;
        // The helper's own options come before the first "--". The second "--" belongs to ssh and
        // must reach it unchanged, as the args check shows.
        request.arrArgs = {QV_ASKPASS_PATH, "--fd", "3",         "--",         "ssh", "-t", "-l",
                           "admin",         "--",   "10.77.0.2", "journalctl", "-e"};
        // The child gets the password on descriptor 3, the descriptor named after "--fd".
        request.nInputFd = 3;
        request.strFdInput = kPassword;
        // The callback runs on another thread, so the status is set under the mutex. -100 means no
        // exit yet, which is also what a timeout returns. -101 means the spawn failed.
        if (SpawnProgram(request,
                         [&](int n)
                         {
                             std::lock_guard lock(mutex);
                             nStatus = n;
                             cv.notify_all();
                         }) != SP_OK)
            return -101;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return nStatus != -100; });
        return nStatus;
    }
    // An absent file reads as "<missing>", so it is never confused with an empty answer.
    std::string Out(const std::string& strName) const
    {
        return std::filesystem::exists(m_dir / "out" / strName)
                   ? qv::test::ReadFile(m_dir / "out" / strName)
                   : std::string("<missing>");
    }

    qv::test::CTempDir m_dir;
    std::string m_strOldPath;
};
} // namespace

TEST(AskpassPromptTest, PasswordPromptsOnly)
{
    // Password prompts are recognized whatever their case. Host-key questions, key passphrases,
    // verification codes and the empty prompt are not.
    for (const char* psz : {"admin@10.77.0.2's password: ", "Password: ", "PASSWORD:"})
        EXPECT_TRUE(IsPasswordPrompt(psz)) << psz;
    for (const char* psz :
         {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
          "Enter passphrase for key '/root/.ssh/id_ed25519': ", "Verification code: ", ""})
        EXPECT_FALSE(IsPasswordPrompt(psz)) << psz;
}

TEST_F(AskpassTest, PasswordReachesSshThroughTheSocketOnce)
{
    WriteFakeSsh(m_dir / "bin", m_dir / "out",
                 {"admin@10.77.0.2's password: ", "admin@10.77.0.2's password: "});
    // ssh's exit code comes back through the wrapper.
    EXPECT_EQ(RunWrapper(), 7);
    // The first password prompt gets exit 0 and the exact password bytes.
    EXPECT_EQ(Out("code1"), "0\n");
    EXPECT_EQ(Out("answer1"), kPassword);
    // The second ask (a wrong password) goes to the terminal, which a test has not.
    EXPECT_EQ(Out("code2"), "1\n");
    EXPECT_EQ(Out("answer2"), "");
    // ssh receives its arguments verbatim, including its own "--".
    EXPECT_EQ(Out("args"), "-t\n-l\nadmin\n--\n10.77.0.2\njournalctl\n-e\n");
    const std::string strEnv = Out("env");
    // SSH_ASKPASS_REQUIRE=force makes ssh use the askpass program even when a terminal is present.
    EXPECT_NE(strEnv.find("SSH_ASKPASS_REQUIRE=force\n"), std::string::npos);
    EXPECT_NE(strEnv.find("SSH_ASKPASS=" + std::string(QV_ASKPASS_PATH) + "\n"), std::string::npos);
    EXPECT_NE(strEnv.find(std::string(kAskpassSocketVar) + "=quorvane-askpass-"),
              std::string::npos);
    // The password itself is never passed through the environment, only the socket name.
    EXPECT_EQ(strEnv.find("pa ss"), std::string::npos);
    // No file X means no shell ever evaluated the password.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "X"));
}

TEST_F(AskpassTest, OtherQuestionsNeverGetThePassword)
{
    WriteFakeSsh(m_dir / "bin", m_dir / "out",
                 {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
                  "admin@10.77.0.2's password: "});
    EXPECT_EQ(RunWrapper(), 7);
    // A non-password question is refused with exit 1 and no answer, without using up the one
    // password answer, which the later password prompt still gets.
    EXPECT_EQ(Out("code1"), "1\n");
    EXPECT_EQ(Out("answer1"), "");
    EXPECT_EQ(Out("answer2"), kPassword);
}

TEST_F(AskpassTest, MissingProgramAndBadArguments)
{
    // No ssh on PATH.
    EXPECT_EQ(RunWrapper(), 255);
    // No socket: the askpass run asks the terminal, which is not there.
    CSpawnRequest request;
    // Descriptor 2 is refused as the password source, and the run ends with status 254.
    request.arrArgs = {QV_ASKPASS_PATH, "--fd", "2", "--", "ssh"};
    std::mutex mutex;
    std::condition_variable cv;
    int nStatus = -100;
    ASSERT_EQ(SpawnProgram(request,
                           [&](int n)
                           {
                               std::lock_guard lock(mutex);
                               nStatus = n;
                               cv.notify_all();
                           }),
              SP_OK);
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return nStatus != -100; });
    EXPECT_EQ(nStatus, 254); // descriptors 0 to 2 are never the password's
}
