// The SSH transport against the namespace hosts of scripts/testhosts (real sshd, real network).
#include "platform/ssh/SshShell.h"

#include "common/Workstation.h"

#include "TestHosts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace qv::ssh
{
namespace
{
using qv::test::ReadFile;
using qv::test::WriteFile;
using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock since timeStart, truncated.
long long ElapsedMs(Clock::time_point timeStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - timeStart).count();
}

// Second field of an OpenSSH public key line: the base64 key blob.
std::string KeyBlob(const std::string& strPubKeyLine)
{
    // The key blob is the text between the first space and the next space or newline. If neither
    // follows, npos makes substr run to the end of the string.
    size_t nStart = strPubKeyLine.find(' ');
    size_t nEnd = strPubKeyLine.find_first_of(" \n", nStart + 1);
    return strPubKeyLine.substr(nStart + 1, nEnd - nStart - 1);
}

// Each test has its own temp dir with an owner-only ssh dir. known_hosts, keys and config there
// start empty and are written only by the test.
class SshTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(qv::test::LoadTestHosts(m_hosts, strError)) << strError;
        // The agent of whoever runs the tests must not log us in.
        unsetenv("SSH_AUTH_SOCK");
        m_pathSshDir = m_tmp / "ssh";
        std::filesystem::create_directory(m_pathSshDir);
        chmod(m_pathSshDir.c_str(), 0700);
    }

    // An empty password selects the hosts' own password, so a test cannot ask for an empty one
    // this way. The "no key" case instead turns bUsePassword off.
    CSshTarget PasswordTarget(const std::string& strHost, const std::string& strPassword = "") const
    {
        CSshTarget target;
        target.strHost = strHost;
        target.strUser = m_hosts.strUser;
        target.strPassword = strPassword.empty() ? m_hosts.strPassword : strPassword;
        target.bUsePassword = true;
        target.nTimeoutMs = 5000;
        target.strSshDir = m_pathSshDir.string();
        return target;
    }

    void InstallKey(const std::string& strName) const
    {
        // copy_file without options throws if the target exists, so each name can be installed
        // only once per test.
        std::filesystem::copy_file(m_hosts.strKeyPath, m_pathSshDir / strName);
        chmod((m_pathSshDir / strName).c_str(), 0600);
    }

    std::filesystem::path KnownHosts() const { return m_pathSshDir / "known_hosts"; }

    // The text in OpenSSH's hashed form (HashKnownHosts yes, Debian's default).
    std::string Hashed(const std::string& strKnownHosts) const
    {
        const std::filesystem::path path = m_tmp / "to_hash";
        WriteFile(path, strKnownHosts);
        // `ssh-keygen -H` rewrites the file in place with hashed host names and keeps the original
        // as a .old file. The exit code is checked with EXPECT, so the caller still gets the
        // file's text.
        const std::string strCommand = "ssh-keygen -q -H -f " + path.string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(strCommand.c_str()), 0);
        return ReadFile(path);
    }

    qv::test::CTestHosts m_hosts;
    qv::test::CTempDir m_tmp;
    std::filesystem::path m_pathSshDir;
};

size_t OpenFileCount()
{
    size_t n = 0;
    // The directory iterator's own descriptor is counted too. Both counts in a test are taken the
    // same way, so it cancels out.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(SshTransportTest, PasswordLoginRecordsNewHostKeyAndRunsScripts)
{
    // The baseline is taken before any session exists, so a leak from Open, Close or the second
    // Open shows up at the end.
    const size_t nFilesBefore = OpenFileCount();
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    EXPECT_TRUE(shell.IsOpen());
    std::string strOutput;
    // $LC_ALL is expanded by the remote shell, so "C" on the second line shows that the session's
    // shell runs with LC_ALL=C.
    ASSERT_EQ(shell.Run("id -un; echo \"$LC_ALL\"", strOutput), SSHR_OK) << shell.LastError();
    EXPECT_EQ(strOutput, m_hosts.strUser + "\nC\n");

    // The first contact recorded the host's own key; a second contact accepts it as is.
    const std::string strKnown = ReadFile(KnownHosts());
    // The first contact must add a plain "<address> ssh-ed25519 <blob>" entry whose blob matches
    // the host's own public key file.
    EXPECT_NE(strKnown.find(m_hosts.strHost1 + " ssh-ed25519 " +
                            KeyBlob(ReadFile(m_hosts.strHost1PubKey))),
              std::string::npos)
        << strKnown;
    shell.Close();
    EXPECT_FALSE(shell.IsOpen());
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    // Meeting a known key must not rewrite known_hosts, not even byte for byte.
    EXPECT_EQ(ReadFile(KnownHosts()), strKnown);
    shell.Close();
    EXPECT_EQ(OpenFileCount(), nFilesBefore) << "sockets must not leak";
}

TEST_F(SshTransportTest, HashedKnownHostEntryIsAcceptedAsIs)
{
    // The public key file holds "type blob comment". With the address in front, it forms a
    // known_hosts line, which is then hashed.
    const std::string strKnown = Hashed(m_hosts.strHost1 + " " + ReadFile(m_hosts.strHost1PubKey));
    // "|1|" starts every hashed entry, so this shows ssh-keygen did hash it.
    ASSERT_EQ(strKnown.rfind("|1|", 0), 0u) << strKnown;
    WriteFile(KnownHosts(), strKnown);
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    // A matching hashed entry is accepted without being rewritten in plain form or added again.
    EXPECT_EQ(ReadFile(KnownHosts()), strKnown);
}

TEST_F(SshTransportTest, KeyLoginUsesTheSshDirIdentity)
{
    // Only the default identity name in the ssh dir is offered. No password is set, so the key
    // alone logs in.
    InstallKey("id_ed25519");
    CSshTarget target = PasswordTarget(m_hosts.strHost2);
    target.bUsePassword = false;
    target.strPassword.clear();
    CSshShell shell;
    ASSERT_EQ(shell.Open(target), SSHR_OK) << shell.LastError();
    std::string strOutput;
    ASSERT_EQ(shell.Run("id -un", strOutput), SSHR_OK);
    EXPECT_EQ(strOutput, m_hosts.strUser + "\n");
}

TEST_F(SshTransportTest, RefusedCredentialsAreAuthErrors)
{
    struct
    {
        const char* pszCase;
        bool bUsePassword;
        std::string strPassword;
        std::string strUser;
    } cases[] = {
        {"wrong password", true, "not-the-password", m_hosts.strUser},
        {"unknown user", true, m_hosts.strPassword, "qv-nobody"},
        {"no key in ssh dir", false, "", m_hosts.strUser},
    };
    // Each case must fail as an auth error, with no half-open shell left behind. The error names
    // "<host>:22: " and never contains the password.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        CSshTarget target = PasswordTarget(m_hosts.strHost1, c.strPassword);
        target.bUsePassword = c.bUsePassword;
        target.strUser = c.strUser;
        CSshShell shell;
        EXPECT_EQ(shell.Open(target), SSHR_E_AUTH);
        EXPECT_FALSE(shell.IsOpen());
        EXPECT_NE(shell.LastError().find(m_hosts.strHost1 + ":22: "), std::string::npos)
            << shell.LastError();
        EXPECT_EQ(shell.LastError().find(m_hosts.strPassword), std::string::npos);
    }
}

// Every refusal happens before authentication and leaves the file exactly as it was.
TEST_F(SshTransportTest, HostKeyStatesThatAreRefused)
{
    // A fresh ECDSA key stands for a host key of a type other than the host's own ed25519 key.
    ssh_key hEcdsa = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ECDSA_P256, 256, &hEcdsa), SSH_OK);
    char* pszEcdsa = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(hEcdsa, &pszEcdsa), SSH_OK);
    const std::string strEcdsaLine = m_hosts.strHost1 + " ecdsa-sha2-nistp256 " + pszEcdsa + "\n";
    // The exported base64 string and the key are libssh allocations, freed once the line is built.
    ssh_string_free_char(pszEcdsa);
    ssh_key_free(hEcdsa);
    // Another host's ed25519 key under host1's address: the same type, a different key.
    const std::string strChangedLine =
        "# kept as is\n" + m_hosts.strHost1 + " " + ReadFile(m_hosts.strHost2PubKey);

    const std::string strFile = KnownHosts().string();
    struct
    {
        const char* pszCase;
        std::string strContent;
        int nExpected;
        // Besides this, every error must show the key the host presented, as an ed25519 SHA256
        // fingerprint.
        std::string strWhere; // the recorded key the error points at
    } cases[] = {
        {"changed key", strChangedLine, SSHR_E_HOSTKEY_CHANGED,
         "offending ssh-ed25519 key in " + strFile + ":2"},
        {"changed key, hashed entry", Hashed(strChangedLine), SSHR_E_HOSTKEY_CHANGED,
         "offending ssh-ed25519 key in " + strFile + ":2"},
        {"key of another type", strEcdsaLine, SSHR_E_HOSTKEY_OTHER_TYPE,
         "offending ecdsa-sha2-nistp256 key in " + strFile + ":1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        WriteFile(KnownHosts(), c.strContent);
        CSshShell shell;
        EXPECT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), c.nExpected) << shell.LastError();
        EXPECT_NE(shell.LastError().find("ssh-ed25519 SHA256:"), std::string::npos)
            << shell.LastError();
        EXPECT_NE(shell.LastError().find(c.strWhere), std::string::npos) << shell.LastError();
        std::string strOutput;
        // A failed Open leaves no session. Run must fail too and clear its output, which is why
        // the expected text is empty.
        EXPECT_NE(shell.Run("echo reached", strOutput), SSHR_OK)
            << "Run() must not get past the refusal";
        EXPECT_EQ(strOutput, "");
        // A refused key leaves known_hosts exactly as it was, including the hashed and commented
        // forms.
        EXPECT_EQ(ReadFile(KnownHosts()), c.strContent);
    }

    // Root reads any mode, so unreadable means a directory or a symlink loop here.
    std::filesystem::remove(KnownHosts());
    std::filesystem::create_directory(KnownHosts());
    CSshShell shell;
    EXPECT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_E_KNOWNHOSTS_UNREADABLE)
        << shell.LastError();
    // The directory is still empty: nothing was written into it.
    EXPECT_TRUE(std::filesystem::is_empty(KnownHosts()));
    std::filesystem::remove(KnownHosts());
    // The relative link target is the link's own name, so opening it loops.
    std::filesystem::create_symlink("known_hosts", KnownHosts());
    EXPECT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_E_KNOWNHOSTS_UNREADABLE)
        << shell.LastError();
    // The link itself must not be replaced by a new file.
    EXPECT_TRUE(std::filesystem::is_symlink(KnownHosts()));
}

TEST_F(SshTransportTest, ConfigAliasPortUserAndIdentityAreHonoured)
{
    InstallKey("alias_key");
    // The config sets the host name, port, user and identity under an alias. The target gives only
    // the alias, so every setting must come from the file.
    WriteFile(m_pathSshDir / "config", "Host qvalias\n    HostName " + m_hosts.strHost1 +
                                           "\n    Port " + std::to_string(m_hosts.nAltPort) +
                                           "\n    User " + m_hosts.strUser + "\n    IdentityFile " +
                                           (m_pathSshDir / "alias_key").string() + "\n");
    CSshTarget target;
    target.strHost = "qvalias";
    target.strSshDir = m_pathSshDir.string();
    target.nTimeoutMs = 5000;
    CSshShell shell;
    ASSERT_EQ(shell.Open(target), SSHR_OK) << shell.LastError();
    std::string strOutput;
    // $SSH_CONNECTION holds the client address, client port, server address and server port.
    // Fields 3 onward give the server address and port actually reached.
    ASSERT_EQ(shell.Run("id -un; echo $SSH_CONNECTION | cut -d' ' -f3-", strOutput), SSHR_OK);
    EXPECT_EQ(strOutput, m_hosts.strUser + "\n" + m_hosts.strHost1 + " " +
                             std::to_string(m_hosts.nAltPort) + "\n");
    // A host on a port other than 22 is recorded in known_hosts as "[address]:port ", not under
    // the alias.
    EXPECT_NE(ReadFile(KnownHosts())
                  .find("[" + m_hosts.strHost1 + "]:" + std::to_string(m_hosts.nAltPort) + " "),
              std::string::npos);
}

TEST_F(SshTransportTest, QuorvaneUserAndPortWinOverTheConfigFile)
{
    // The file names a port with no listener and a user that does not exist. Success can only come
    // from the target's own port and user.
    WriteFile(m_pathSshDir / "config",
              "Host " + m_hosts.strHost1 + "\n    Port 2201\n    User qv-nobody\n");
    CSshShell shell;
    CSshTarget target = PasswordTarget(m_hosts.strHost1);
    target.nPort = m_hosts.nAltPort;
    ASSERT_EQ(shell.Open(target), SSHR_OK) << shell.LastError();
    std::string strOutput;
    // Field 4 of $SSH_CONNECTION is the server port.
    ASSERT_EQ(shell.Run("id -un; echo $SSH_CONNECTION | cut -d' ' -f4", strOutput), SSHR_OK);
    EXPECT_EQ(strOutput, m_hosts.strUser + "\n" + std::to_string(m_hosts.nAltPort) + "\n");
    // Without values of its own the file's settings apply (port 2201 has no listener).
    target.strUser.clear();
    target.nPort = 0;
    // With the user cleared and port 0, the file's values apply, and the connect fails on 2201.
    EXPECT_EQ(shell.Open(target), SSHR_E_CONNECT);
    EXPECT_NE(shell.LastError().find(":2201: "), std::string::npos) << shell.LastError();
}

TEST_F(SshTransportTest, RunReturnsTheExactOutput)
{
    std::string strNumbers;
    // Builds the exact text of `seq 1 100000`, one number per line.
    for (int i = 1; i <= 100000; ++i)
        strNumbers += std::to_string(i) + "\n";
    // The cases cover output without a final newline, NUL and 0xFF bytes, CR, text shaped like an
    // end marker, stderr, a command that reads stdin, a syntax error and very long output. Each
    // must come back byte for byte.
    struct
    {
        const char* pszCase;
        std::string strScript;
        std::string strExpected;
    } cases[] = {
        {"empty", "true", ""},
        {"no final newline", "printf abc", "abc"},
        {"blank lines", "printf '\\n\\n'", "\n\n"},
        {"binary bytes", "printf 'a\\000b\\377\\r\\n'", std::string("a\0b\377\r\n", 6)},
        {"marker look-alike", "printf '\\nQV-END-0-1\\n'", "\nQV-END-0-1\n"},
        {"stderr is kept apart", "echo out; echo err >&2", "out\n"},
        {"stdin is not the request stream", "cat; echo after", "after\n"},
        {"syntax error keeps the shell", "if then", ""},
        {"large output", "seq 1 100000", strNumbers},
        {"600 KB in one line", "head -c 600000 /dev/zero | tr '\\000' x", std::string(600000, 'x')},
    };
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    std::string strPid;
    // The shell's PID, compared at the end to show that no case made Run open a new shell.
    ASSERT_EQ(shell.Run("echo $$", strPid), SSHR_OK);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        // Twice: the second run calls the copy the shell kept of the script.
        for (int nRun = 0; nRun < 2; ++nRun)
        {
            // Starting with "stale" shows that Run replaces the output and never appends to it.
            std::string strOutput = "stale";
            ASSERT_EQ(shell.Run(c.strScript, strOutput), SSHR_OK) << shell.LastError();
            EXPECT_EQ(strOutput.size(), c.strExpected.size());
            // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both strings,
            // which can be 600 KB, while the size check above still reports the lengths.
            EXPECT_TRUE(strOutput == c.strExpected);
        }
    }
    // All of it ran in one shell: nothing made it reopen.
    std::string strPidAfter;
    ASSERT_EQ(shell.Run("echo $$", strPidAfter), SSHR_OK);
    EXPECT_EQ(strPidAfter, strPid);
}

TEST_F(SshTransportTest, QvCatPrintsFilesLikeCat)
{
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    // A vanished file in the middle (a process that ended) must not repeat its neighbour.
    const std::string strFiles = "/etc/passwd /qv-no-such-file /etc/os-release /etc/passwd";
    std::string strCat;
    std::string strQvCat;
    // The same file list goes through `cat` and through the shell's qv_cat. The missing file's
    // message goes to stderr, so only stdout is compared.
    ASSERT_EQ(shell.Run("cat " + strFiles, strCat), SSHR_OK);
    ASSERT_EQ(shell.Run("qv_cat " + strFiles, strQvCat), SSHR_OK);
    ASSERT_FALSE(strCat.empty());
    EXPECT_EQ(strQvCat, strCat);
    ASSERT_EQ(shell.Run("qv_cat /proc/uptime", strQvCat), SSHR_OK);
    // /proc/uptime is a single line, so exactly one newline shows its content is printed once.
    EXPECT_EQ(std::count(strQvCat.begin(), strQvCat.end(), '\n'), 1) << strQvCat;
}

// The file reader answers as a script with qv_cat would, and one that died is started again.
TEST_F(SshTransportTest, ReaderAnswersLikeTheShellAndComesBackWhenKilled)
{
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    const std::string strFiles = "/etc/passwd /qv-no-such-file /etc/os-release";
    std::string strShell, strRead;
    // The loop builds the expected reader format: for each readable file, "\n==> path <==\n"
    // followed by its contents. The missing file is left out entirely.
    ASSERT_EQ(shell.Run("for f in " + strFiles +
                            "; do [ -r $f ] && { printf '\\n==> %s <==\\n' $f; qv_cat $f; }; done",
                        strShell),
              SSHR_OK);
    ASSERT_EQ(shell.Read(strFiles, strRead), SSHR_OK) << shell.LastError();
    // The last file's header must be present, so the comparison below is not between two empty
    // strings.
    ASSERT_NE(strShell.find("==> /etc/os-release <=="), std::string::npos) << strShell;
    EXPECT_EQ(strRead, strShell);

    // /proc/self is the reader itself.
    auto ReaderPid = [&]
    {
        std::string strOutput;
        EXPECT_EQ(shell.Read("/proc/self/stat", strOutput), SSHR_OK) << shell.LastError();
        const std::string strHeader = "\n==> /proc/self/stat <==\n";
        EXPECT_TRUE(strOutput.starts_with(strHeader)) << strOutput;
        return std::atoi(strOutput.c_str() + strHeader.size());
    };
    const int nPid = ReaderPid();
    ASSERT_GT(nPid, 1);
    std::string strStdout;
    int nExit = -1;
    // The kill runs on its own exec channel, so the reader dies while no Read is in progress.
    ASSERT_EQ(shell.Exec("kill -9 " + std::to_string(nPid), strStdout, nExit), SSHR_OK);
    ASSERT_EQ(nExit, 0);
    const int nNewPid = ReaderPid();
    EXPECT_GT(nNewPid, 1);
    // The next Read starts a new reader, with a different PID, instead of failing.
    EXPECT_NE(nNewPid, nPid);
}

TEST_F(SshTransportTest, HostWithoutTheReadersPerlKeepsItsShell)
{
    CSshTarget target = PasswordTarget(m_hosts.strHost1);
    // A perl that does not exist means the reader cannot start on this host.
    target.strPerl = "qv-no-such-perl";
    CSshShell shell;
    ASSERT_EQ(shell.Open(target), SSHR_OK) << shell.LastError();
    std::string strOutput = "stale";
    for (int i = 0; i < 2; ++i)
    {
        // Both attempts report SSHR_E_NO_READER and clear the output. After each, the persistent
        // shell still runs commands, and it stays open at the end.
        EXPECT_EQ(shell.Read("/proc/uptime", strOutput), SSHR_E_NO_READER);
        EXPECT_EQ(strOutput, "");
        ASSERT_EQ(shell.Run("echo hi", strOutput), SSHR_OK) << shell.LastError();
        EXPECT_EQ(strOutput, "hi\n");
    }
    EXPECT_TRUE(shell.IsOpen());
}

TEST_F(SshTransportTest, RunReopensAKilledShellTransparently)
{
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    std::string strPid;
    // printf %s without a newline makes strPid exactly the number, so it can go straight into the
    // kill command.
    ASSERT_EQ(shell.Run("printf %s $$", strPid), SSHR_OK);
    std::string strStdout;
    int nExit = -1;
    ASSERT_EQ(shell.Exec("kill -9 " + strPid, strStdout, nExit), SSHR_OK) << shell.LastError();
    ASSERT_EQ(nExit, 0);
    std::string strOutput;
    ASSERT_EQ(shell.Run("printf %s $$", strOutput), SSHR_OK) << shell.LastError();
    // A different PID shows that a new shell answered, and Run returned SSHR_OK without reporting
    // the kill.
    EXPECT_NE(strOutput, strPid);
    EXPECT_FALSE(strOutput.empty());
    EXPECT_TRUE(shell.IsOpen());
}

TEST_F(SshTransportTest, LostSessionReconnectsOnceSshdIsBack)
{
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost2)), SSHR_OK) << shell.LastError();
    // Killing sshd ends the open session. The next Run must notice within 5 s and leave the shell
    // closed.
    ASSERT_EQ(qv::test::RunTestHostsScript("sshd-kill qv-host2"), 0);
    std::string strOutput;
    auto timeStart = Clock::now();
    EXPECT_EQ(shell.Run("echo hi", strOutput), SSHR_E_CONNECT) << shell.LastError();
    EXPECT_LT(ElapsedMs(timeStart), 5000);
    EXPECT_FALSE(shell.IsOpen());
    ASSERT_EQ(qv::test::RunTestHostsScript("sshd-start qv-host2"), 0);
    // Once sshd is back, the same object reconnects on the next Run without an explicit Open.
    EXPECT_EQ(shell.Run("echo hi", strOutput), SSHR_OK) << shell.LastError();
    EXPECT_EQ(strOutput, "hi\n");
}

TEST_F(SshTransportTest, StoppedSshdIsAConnectError)
{
    ASSERT_EQ(qv::test::RunTestHostsScript("sshd-stop qv-host2"), 0);
    CSshShell shell;
    auto timeStart = Clock::now();
    int nRc = shell.Open(PasswordTarget(m_hosts.strHost2));
    long long nMs = ElapsedMs(timeStart);
    // sshd is restarted before the checks, so a failed EXPECT still leaves host 2 up for the next
    // test.
    ASSERT_EQ(qv::test::RunTestHostsScript("sshd-start qv-host2"), 0);
    EXPECT_EQ(nRc, SSHR_E_CONNECT) << shell.LastError();
    EXPECT_NE(shell.LastError().find("refused"), std::string::npos) << shell.LastError();
    EXPECT_LT(nMs, 5000);
}

// No answer at all must never hold the caller longer than its time-out (plus scheduling slack).
TEST_F(SshTransportTest, SilenceIsBoundedByTheTimeout)
{
    constexpr int kTimeoutMs = 1500;
    CSshShell shell;
    CSshTarget target = PasswordTarget(m_hosts.strUnused);
    target.nTimeoutMs = kTimeoutMs;
    auto timeStart = Clock::now();
    EXPECT_EQ(shell.Open(target), SSHR_E_CONNECT);
    // The allowance is the time-out plus 1.5 s of scheduling slack, the same in every bound of
    // this test.
    EXPECT_LT(ElapsedMs(timeStart), kTimeoutMs + 1500);

    // Opening first means the link goes down under an established session rather than before the
    // connect.
    target = PasswordTarget(m_hosts.strHost2);
    target.nTimeoutMs = kTimeoutMs;
    ASSERT_EQ(shell.Open(target), SSHR_OK) << shell.LastError();
    ASSERT_EQ(qv::test::RunTestHostsScript("link-down qv-host2"), 0);
    std::string strOutput;
    timeStart = Clock::now();
    int nRc = shell.Run("echo hi", strOutput);
    long long nMs = ElapsedMs(timeStart);
    std::string strStdout;
    int nExit = 0;
    timeStart = Clock::now();
    // Exec is timed separately. It only has to fail (negative code) within the same bound.
    int nExecRc = shell.Exec("true", strStdout, nExit);
    long long nExecMs = ElapsedMs(timeStart);
    // The link comes back before any EXPECT, so failures here cannot leave host 2 cut off.
    ASSERT_EQ(qv::test::RunTestHostsScript("link-up qv-host2"), 0);
    EXPECT_EQ(nRc, SSHR_E_TIMEOUT) << shell.LastError();
    EXPECT_LT(nMs, kTimeoutMs + 1500);
    EXPECT_LT(nExecRc, 0);
    EXPECT_LT(nExecMs, kTimeoutMs + 1500);
    // The link is back: the next collections work again on the same object (TCP's retransmission
    // back-off may still hold the first one past its time-out).
    for (int nTry = 0; nTry < 3 && nRc != SSHR_OK; ++nTry)
        nRc = shell.Run("echo hi", strOutput);
    EXPECT_EQ(nRc, SSHR_OK) << shell.LastError();
    EXPECT_EQ(strOutput, "hi\n");
}

TEST_F(SshTransportTest, RemovedHostIsBoundedAndRecoversWhenRebuilt)
{
    constexpr int kTimeoutMs = 1500;
    CSshShell shell;
    CSshTarget target = PasswordTarget(m_hosts.strHost2);
    target.nTimeoutMs = kTimeoutMs;
    ASSERT_EQ(shell.Open(target), SSHR_OK) << shell.LastError();
    // Host 2 is removed entirely under an open session, then rebuilt by "up".
    ASSERT_EQ(qv::test::RunTestHostsScript("remove qv-host2"), 0);
    std::string strOutput;
    auto timeStart = Clock::now();
    int nRc = shell.Run("echo hi", strOutput);
    long long nMs = ElapsedMs(timeStart);
    ASSERT_EQ(qv::test::RunTestHostsScript("up"), 0);
    EXPECT_EQ(nRc, SSHR_E_TIMEOUT) << shell.LastError();
    EXPECT_LT(nMs, kTimeoutMs + 1500);
    // The rebuilt host keeps its address and key: the monitor's next collections replace the dead
    // connection (the router may need a few seconds to learn the new link's address).
    for (int nTry = 0; nTry < 6 && nRc != SSHR_OK; ++nTry)
        nRc = shell.Run("echo hi", strOutput);
    // Up to six further runs on the same object may be needed before one succeeds.
    EXPECT_EQ(nRc, SSHR_OK) << shell.LastError();
    EXPECT_EQ(strOutput, "hi\n");
}

TEST_F(SshTransportTest, ShellQuoteSurvivesTheRemoteShell)
{
    // The set covers the empty string, quote runs, expansions, backslash, glob and tilde, newline,
    // option look-alikes, history and format characters, whitespace, non-ASCII text and shell
    // operators.
    const std::string arrNasty[] = {
        "",         "'",         "''",      "a b  c",     "$(id -un)",
        "`id -un`", "\"$HOME\"", "\\",      "*",          "~",
        "a\nb",     "-n",        "--",      "!",          "x;exit 1",
        "%s%d",     "\t tab ",   "Grüße 😀", "it's \"q\"", "$((1+1)) ${X:-y} &&|| > <",
    };
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    for (const std::string& str : arrNasty)
    {
        SCOPED_TRACE(str);
        std::string strOutput;
        // printf '%s' prints its argument as is, so the output equals the input only if the
        // quoting survived the remote shell. Both Run and Exec are checked.
        ASSERT_EQ(shell.Run("printf '%s' " + ShellQuote(str), strOutput), SSHR_OK);
        EXPECT_EQ(strOutput, str);
        int nExit = -1;
        ASSERT_EQ(shell.Exec("printf '%s' " + ShellQuote(str), strOutput, nExit), SSHR_OK);
        EXPECT_EQ(strOutput, str);
        EXPECT_EQ(nExit, 0);
    }
}

TEST_F(SshTransportTest, ExecReportsOutputAndExitStatus)
{
    struct
    {
        const char* pszCommand;
        std::string strStdout;
        int nExit;
    } cases[] = {
        {"true", "", 0},
        {"echo hi; echo err >&2", "hi\n", 0},
        {"exit 3", "", 3},
        {"qv-no-such-command", "", 127},
        {"seq 1 3; false", "1\n2\n3\n", 1},
    };
    CSshShell shell;
    std::string strStdout;
    int nExit = 0;
    // Exec on an object that has never been opened is refused without any network contact.
    EXPECT_EQ(shell.Exec("true", strStdout, nExit), SSHR_E_NOT_OPEN);
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost2)), SSHR_OK) << shell.LastError();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCommand);
        ASSERT_EQ(shell.Exec(c.pszCommand, strStdout, nExit), SSHR_OK) << shell.LastError();
        EXPECT_EQ(strStdout, c.strStdout);
        EXPECT_EQ(nExit, c.nExit);
    }
    // The persistent shell is untouched by the exec channels.
    std::string strOutput;
    // The exec channels leave the persistent shell working.
    ASSERT_EQ(shell.Run("echo still", strOutput), SSHR_OK);
    EXPECT_EQ(strOutput, "still\n");
}

// A command that ends at once can have its output, end of file, exit status and close arrive in
// one read with the answer to the exec request: the status must not be lost to the close.
TEST_F(SshTransportTest, QuickCommandsAlwaysReportTheirExitStatus)
{
    CSshShell shell;
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost2)), SSHR_OK) << shell.LastError();
    int nMissing = 0, nWrong = 0;
    // The case in the comment above is timing-dependent, so it is repeated 200 times. Missing and
    // wrong statuses are counted apart.
    for (int i = 0; i < 200; ++i)
    {
        CExecRequest request;
        request.strCommand = "exit 3";
        CExecResult result;
        ASSERT_EQ(shell.Exec(request, result), SSHR_OK) << shell.LastError();
        nMissing += result.bExitStatus ? 0 : 1;
        nWrong += result.bExitStatus && result.nExitStatus != 3 ? 1 : 0;
    }
    EXPECT_EQ(nMissing, 0);
    EXPECT_EQ(nWrong, 0);
}

// What remote actions need of an exec channel: input, stderr apart, and an exit status told from
// its absence.
TEST_F(SshTransportTest, ExecTakesInputAndTellsHowTheCommandEnded)
{
    const struct
    {
        const char* pszCommand;
        std::string strStdin;
        std::string strStdout;
        std::string strStderr;
        bool bExitStatus;
        int nExit;
        const char* pszSignal;
    } cases[] = {
        {"cat; echo oops >&2; exit 3", std::string("a\0b\nno newline", 15),
         std::string("a\0b\nno newline", 15), "oops\n", true, 3, ""},
        {"true", "", "", "", true, 0, ""},
        {"kill -TERM $$", "", "", "", false, -1, "TERM"},
    };
    CSshShell shell;
    ASSERT_EQ(shell.OpenSession(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    // OpenSession starts no persistent shell, so IsOpen() stays false while Exec still works.
    EXPECT_FALSE(shell.IsOpen()) << "no persistent shell on an exec-only session";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCommand);
        CExecRequest request;
        request.strCommand = c.pszCommand;
        request.strStdin = c.strStdin;
        CExecResult result;
        ASSERT_EQ(shell.Exec(request, result), SSHR_OK) << shell.LastError();
        EXPECT_TRUE(result.bStarted);
        EXPECT_EQ(result.strStdout, c.strStdout);
        EXPECT_EQ(result.strStderr, c.strStderr);
        EXPECT_EQ(result.bExitStatus, c.bExitStatus);
        EXPECT_EQ(result.nExitStatus, c.nExit);
        EXPECT_EQ(result.strExitSignal, c.pszSignal);
    }

    // The session's own process killed under the command: no status comes, and none is made up.
    CExecRequest request;
    // $PPID is the host-side parent of the command's shell. Killing it ends the session under the
    // running command.
    request.strCommand = "kill -KILL $PPID";
    CExecResult result;
    const int nRc = shell.Exec(request, result);
    EXPECT_TRUE(nRc == SSHR_OK || nRc == SSHR_E_IO) << nRc << " " << shell.LastError();
    EXPECT_TRUE(result.bStarted);
    EXPECT_FALSE(result.bExitStatus);
    // The next command gets a new session.
    std::string strStdout;
    int nExit = -1;
    // The next Exec has to succeed on the same object, which means it set up a session of its own.
    ASSERT_EQ(shell.Exec("echo again", strStdout, nExit), SSHR_OK) << shell.LastError();
    EXPECT_EQ(strStdout, "again\n");
}

TEST_F(SshTransportTest, ExecStreamsOutputAndCancelEndsTheRemoteCommand)
{
    // A name no other process of this machine has: the hosts share its process table.
    const std::string strMark = "31." + std::to_string(getpid() % 1000 + 1000);
    // The bracket keeps the pattern from matching the shell that runs pgrep.
    auto fnRunning = [&]
    { return std::system(("pgrep -f 'slee[p] " + strMark + "' >/dev/null").c_str()) == 0; };
    CSshShell shell;
    ASSERT_EQ(shell.OpenSession(PasswordTarget(m_hosts.strHost2)), SSHR_OK) << shell.LastError();
    // Cancel is signalled through this flag. The canceller thread sets it while Exec blocks on the
    // main thread.
    std::atomic<int32_t> bCancel{0};
    std::vector<std::string> arrChunks;
    CExecRequest request;
    request.strCommand = "echo first; sleep " + strMark + "; echo never";
    request.nTimeoutMs = -1;
    request.pCancel = &bCancel;
    std::atomic<bool> bFirst{false};
    // Streamed chunks are collected here instead of in result.strStdout. bFirst tells the
    // canceller that output has arrived.
    request.fnStdout = [&](const char* p, size_t n)
    {
        arrChunks.emplace_back(p, n);
        bFirst = true;
    };
    Clock::time_point timeCancel;
    std::thread canceller(
        [&]
        {
            while (!bFirst)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The output came while the command still runs: it is streamed, not collected.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The command must still be running after its first output, which shows the output was
            // passed on before the command ended.
            EXPECT_TRUE(fnRunning());
            timeCancel = Clock::now();
            bCancel = 1;
        });
    CExecResult result;
    const int nRc = shell.Exec(request, result);
    const long long nMs = ElapsedMs(timeCancel);
    canceller.join();
    EXPECT_EQ(nRc, SSHR_E_CANCELLED);
    // Measured from the moment of cancel: Exec must return within a second of it.
    EXPECT_LT(nMs, 1000);
    ASSERT_FALSE(arrChunks.empty());
    EXPECT_EQ(arrChunks.front(), "first\n");
    EXPECT_TRUE(result.strStdout.empty()) << "streamed output is not collected as well";
    // The remote command was told to end, not left behind.
    for (int i = 0; i < 50 && fnRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fnRunning());
    std::string strStdout;
    int nExit = -1;
    // A cancelled Exec leaves the session usable for the next command.
    ASSERT_EQ(shell.Exec("echo after", strStdout, nExit), SSHR_OK) << shell.LastError();
    EXPECT_EQ(strStdout, "after\n");
}

TEST_F(SshTransportTest, CancelEndsTheWaitForASilentHost)
{
    // With host 1's link dropping packets, OpenSession gets no answer. The 20 s time-out leaves
    // the 300 ms cancel as the only quick way out.
    ASSERT_EQ(qv::test::RunTestHostsScript("link-down qv-host1"), 0);
    std::atomic<int32_t> bCancel{0};
    CSshTarget target = PasswordTarget(m_hosts.strHost1);
    target.nTimeoutMs = 20000;
    target.pCancel = &bCancel;
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            bCancel = 1;
        });
    const Clock::time_point timeStart = Clock::now();
    CSshShell shell;
    const int nRc = shell.OpenSession(target);
    const long long nMs = ElapsedMs(timeStart);
    canceller.join();
    ASSERT_EQ(qv::test::RunTestHostsScript("link-up qv-host1"), 0);
    EXPECT_EQ(nRc, SSHR_E_CANCELLED) << shell.LastError();
    // 1300 ms allows 300 ms before the cancel plus up to a second to return.
    EXPECT_LT(nMs, 1300);
    // A cancel flag that stays clear changes nothing.
    bCancel = 0;
    // Once the link is back, the same target, cancel pointer included, opens normally.
    ASSERT_EQ(shell.OpenSession(target), SSHR_OK) << shell.LastError();
}

TEST_F(SshTransportTest, CallsWithoutAnOpenSessionAreRefused)
{
    CSshShell shell;
    std::string strOutput = "stale";
    // Run without a session clears the stale output and reports SSHR_E_NOT_OPEN.
    EXPECT_EQ(shell.Run("true", strOutput), SSHR_E_NOT_OPEN);
    EXPECT_EQ(strOutput, "");
    // An empty host name fails at name resolution.
    EXPECT_EQ(shell.Open(PasswordTarget("")), SSHR_E_RESOLVE);
    ASSERT_EQ(shell.Open(PasswordTarget(m_hosts.strHost1)), SSHR_OK) << shell.LastError();
    shell.Close();
    // After Close, Run is refused again and does not reopen the shell by itself.
    EXPECT_EQ(shell.Run("true", strOutput), SSHR_E_NOT_OPEN);
}

TEST_F(SshTransportTest, ManyThreadsEachWithItsOwnSession)
{
    constexpr int kThreads = 8;
    constexpr int kRuns = 20;
    std::atomic<int> nFailures{0};
    std::vector<std::thread> arrThreads;
    for (int t = 0; t < kThreads; ++t)
    {
        arrThreads.emplace_back(
            [&, t]
            {
                CSshShell shell;
                // Odd thread numbers use host 2 and even ones host 1, so both hosts carry four
                // parallel sessions.
                if (shell.Open(PasswordTarget(t % 2 ? m_hosts.strHost2 : m_hosts.strHost1)) !=
                    SSHR_OK)
                {
                    ++nFailures;
                    return;
                }
                for (int i = 0; i < kRuns; ++i)
                {
                    std::string strOutput;
                    // Each run echoes its own "thread-run" tag, so output going to the wrong
                    // session or run counts as a failure.
                    const std::string strExpected = std::to_string(t) + "-" + std::to_string(i);
                    if (shell.Run("echo " + strExpected + "; head -c 4000 /proc/stat >/dev/null",
                                  strOutput) != SSHR_OK ||
                        strOutput != strExpected + "\n")
                        ++nFailures;
                }
            });
    }
    for (auto& thread : arrThreads)
        thread.join();
    EXPECT_EQ(nFailures.load(), 0);
}

TEST_F(SshTransportTest, ProbeTcpPort)
{
    // 0 means the port accepted a connection.
    EXPECT_EQ(ProbeTcpPort(m_hosts.strHost1, m_hosts.nPort, 2000), 0);
    EXPECT_EQ(ProbeTcpPort(m_hosts.strHost1, 2201, 2000), SSHR_E_CONNECT);
    EXPECT_EQ(ProbeTcpPort("127.0.0.1", 1, 2000), SSHR_E_CONNECT);
    // Port 0 is refused as a connect error even on a host that is up.
    EXPECT_EQ(ProbeTcpPort(m_hosts.strHost1, 0, 2000), SSHR_E_CONNECT);
    auto timeStart = Clock::now();
    // An address where nothing answers must fail within 1.5 s under a 300 ms time-out.
    EXPECT_LT(ProbeTcpPort(m_hosts.strUnused, m_hosts.nPort, 300), 0);
    EXPECT_LT(ElapsedMs(timeStart), 1500);
}
TEST_F(SshTransportTest, WorkstationNeedsNoProbe)
{
    // The namespace hosts are other machines; the root end of their link is the workstation's.
    EXPECT_FALSE(qv::IsWorkstation(m_hosts.strHost1));
    EXPECT_FALSE(qv::IsWorkstation(m_hosts.strUnused));
    // Nothing listens on port 1 there: only the shortcut can succeed.
    EXPECT_EQ(ProbeTcpPort("10.77.0.1", 1, 1000), SSHR_E_CONNECT);
    EXPECT_EQ(ProbeSshReachable("10.77.0.1", 1, 1000), SSHR_OK);
    EXPECT_EQ(ProbeSshReachable("localhost", 1, 1000), SSHR_OK);
    // Port 0 succeeds here although ProbeTcpPort refused it above, so ProbeSshReachable does not
    // pass port 0 on as is. Port 2201 still fails like the TCP probe.
    EXPECT_EQ(ProbeSshReachable(m_hosts.strHost1, 0, 1000), SSHR_OK);
    EXPECT_EQ(ProbeSshReachable(m_hosts.strHost1, 2201, 1000), SSHR_E_CONNECT);
}
} // namespace
} // namespace qv::ssh
