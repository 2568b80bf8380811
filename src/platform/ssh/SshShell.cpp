#include "platform/ssh/SshShell.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "common/SmallFile.h"
#include "common/Workstation.h"
#include "platform/ssh/KnownHosts.h"

namespace qv::ssh
{

namespace
{

using Clock = std::chrono::steady_clock;

// All waiting in this file is sliced so that no single call can overrun the caller's time-out.
constexpr int kSliceMs = 100;
constexpr size_t kStderrKeep = 2048;
constexpr size_t kReadChunk = 64 * 1024;
// Far above any real known_hosts; beyond it the line of a refused key is not looked up.
constexpr size_t kMaxKnownHostsSize = 16 * 1024 * 1024;
// Scripts a shell channel keeps as functions (see CImpl::m_arrDefined).
constexpr size_t kDefinedScripts = 8;

// A time-out that a caller's cancel flag can also end: every wait here is sliced, so a set flag is
// seen within one slice.
class CDeadline
{
public:
    explicit CDeadline(int nTimeoutMs, const std::atomic<int32_t>* pCancel = nullptr)
        : m_timeEnd(Clock::now() + std::chrono::milliseconds(std::max(nTimeoutMs, 1))),
          m_pCancel(pCancel)
    {
    }
    int RemainingMs() const
    {
        if (Cancelled())
            return 0;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_timeEnd - Clock::now());
        return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
    }
    int SliceMs() const { return std::min(RemainingMs(), kSliceMs); }
    bool Expired() const { return Cancelled() || Clock::now() >= m_timeEnd; }
    bool Cancelled() const { return m_pCancel && m_pCancel->load() != 0; }

private:
    Clock::time_point m_timeEnd;
    const std::atomic<int32_t>* m_pCancel;
};

// libssh writes to the socket with plain send(): a peer that reset the connection would raise
// SIGPIPE and end the whole program. The signal is blocked in the calling thread for the call and
// a SIGPIPE raised meanwhile is consumed, leaving the program's own handling untouched.
class CSigPipeGuard
{
public:
    CSigPipeGuard()
    {
        sigset_t setPipe;
        sigemptyset(&setPipe);
        sigaddset(&setPipe, SIGPIPE);
        sigset_t setPending;
        sigemptyset(&setPending);
        sigpending(&setPending);
        m_bWasPending = sigismember(&setPending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &setPipe, &m_setOld);
    }
    ~CSigPipeGuard()
    {
        if (!m_bWasPending)
        {
            sigset_t setPending;
            sigemptyset(&setPending);
            sigpending(&setPending);
            if (sigismember(&setPending, SIGPIPE) == 1)
            {
                sigset_t setPipe;
                sigemptyset(&setPipe);
                sigaddset(&setPipe, SIGPIPE);
                const timespec tsZero{};
                while (sigtimedwait(&setPipe, nullptr, &tsZero) < 0 && errno == EINTR)
                {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_setOld, nullptr);
    }
    CSigPipeGuard(const CSigPipeGuard&) = delete;
    CSigPipeGuard& operator=(const CSigPipeGuard&) = delete;

private:
    sigset_t m_setOld;
    bool m_bWasPending = false;
};

void EnsureLibraryInitialised()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { ssh_init(); });
}

std::string ErrnoText(int nErr)
{
    char szBuf[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* psz = strerror_r(nErr, szBuf, sizeof(szBuf));
    return psz ? psz : "unknown error";
}

// Resolves and connects with a non-blocking socket, trying each address until the deadline.
// On success nFd is a connected, non-blocking, close-on-exec socket.
int ConnectTcp(const std::string& strHost, int nPort, const CDeadline& deadline, int& nFd,
               std::string& strError)
{
    nFd = -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const std::string strPort = std::to_string(nPort);
    int nGai = getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pList);
    if (nGai != 0)
    {
        strError = std::string("cannot resolve host name: ") +
                   (nGai == EAI_SYSTEM ? ErrnoText(errno) : gai_strerror(nGai));
        return SSHR_E_RESOLVE;
    }
    int nResult = SSHR_E_CONNECT;
    strError = "no address";
    for (addrinfo* p = pList; p; p = p->ai_next)
    {
        int fd =
            socket(p->ai_family, p->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, p->ai_protocol);
        if (fd < 0)
        {
            strError = "socket: " + ErrnoText(errno);
            continue;
        }
        int nRc = connect(fd, p->ai_addr, p->ai_addrlen);
        if (nRc != 0 && errno == EINPROGRESS)
        {
            pollfd pfd{fd, POLLOUT, 0};
            do
            {
                nRc = poll(&pfd, 1, deadline.SliceMs());
            } while ((nRc < 0 && errno == EINTR) || (nRc == 0 && !deadline.Expired()));
            if (nRc == 0)
            {
                close(fd);
                strError = deadline.Cancelled() ? "cancelled" : "connect timed out";
                nResult = deadline.Cancelled() ? SSHR_E_CANCELLED : SSHR_E_CONNECT;
                break;
            }
            int nErr = 0;
            socklen_t nLen = sizeof(nErr);
            if (nRc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &nErr, &nLen) != 0)
                nErr = errno;
            nRc = nErr == 0 ? 0 : -1;
            errno = nErr;
        }
        if (nRc == 0)
        {
            nFd = fd;
            nResult = SSHR_OK;
            break;
        }
        strError = ErrnoText(errno);
        close(fd);
        if (deadline.Expired())
            break;
    }
    freeaddrinfo(pList);
    return nResult;
}

std::string HomeDirectory()
{
    if (const char* psz = getenv("HOME"); psz && *psz)
        return psz;
    passwd pw{};
    passwd* pResult = nullptr;
    char szBuf[4096];
    if (getpwuid_r(getuid(), &pw, szBuf, sizeof(szBuf), &pResult) == 0 && pResult)
        return pw.pw_dir;
    return "/";
}

std::string SessionOption(ssh_session hSession, ssh_options_e eOption)
{
    char* psz = nullptr;
    if (ssh_options_get(hSession, eOption, &psz) != SSH_OK || !psz)
        return {};
    std::string str = psz;
    ssh_string_free_char(psz);
    return str;
}

// "ssh-ed25519 SHA256:..." of the key the server offered, for error texts.
std::string ServerKeyText(ssh_session hSession)
{
    ssh_key hKey = nullptr;
    if (ssh_get_server_publickey(hSession, &hKey) != SSH_OK)
        return "unknown key";
    std::string strText = ssh_key_type_to_char(ssh_key_type(hKey));
    unsigned char* pHash = nullptr;
    size_t nHashLen = 0;
    if (ssh_get_publickey_hash(hKey, SSH_PUBLICKEY_HASH_SHA256, &pHash, &nHashLen) == 0)
    {
        if (char* pszFp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, pHash, nHashLen))
        {
            strText += std::string(" ") + pszFp;
            ssh_string_free_char(pszFp);
        }
        ssh_clean_pubkey_hash(&pHash);
    }
    ssh_key_free(hKey);
    return strText;
}

std::string RandomToken()
{
    std::random_device rd;
    std::uniform_int_distribution<unsigned long long> dist;
    char szBuf[40];
    snprintf(szBuf, sizeof(szBuf), "%016llx", dist(rd));
    return szBuf;
}

} // namespace

// A POSIX shell without login or rc files, in the C locale so that tool output does not depend on
// the account's. bash in POSIX mode where the host has it: its builtins read files without a fork
// (qv_cat below), which is most of the host's cost of a collection.
constexpr const char* kShellCommand =
    "exec env -u BASH_ENV -u ENV LC_ALL=C LANG=C /bin/sh -c "
    "'command -v bash >/dev/null 2>&1 && exec bash --posix --norc --noprofile; exec /bin/sh'";

// qv_cat FILE...: the files' text like cat. Resetting x keeps a vanished file from repeating the
// previous one's text.
constexpr const char* kShellPrelude = "if [ -n \"$BASH_VERSION\" ]; then\n"
                                      "qv_cat() { local f x; for f in \"$@\"; do x=; IFS= read -r "
                                      "-d '' x <\"$f\"; printf '%s' \"$x\"; done; }\n"
                                      "else\n"
                                      "qv_cat() { cat \"$@\"; }\n"
                                      "fi\n";

// The file reader, sent as the first line of its standard input so that the command line stays
// constant. sysopen and opendir take the items as paths only: no shell, no two-argument open. Globs
// are matched per component like sh does (sorted, never a dot name); the answer is
// written in one piece, so sshd sends it in as few packets as its size allows. A key filter is one
// pattern matched over the whole text, compiled once per session.
constexpr const char* kReaderProgram =
    "$|=1;my %c;"
    "sub rd{sysopen(my $h,$_[0],0)or return undef;my $x='';"
    "1 while sysread($h,$x,65536,length $x)>0;close $h;$x}"
    "sub ls{opendir(my $d,$_[0])or return();my @a=grep{!/^\\./}readdir $d;closedir $d;@a}"
    "sub gl{my($p)=@_;return($p)unless $p=~m{^(.*?)/([^/]*[*?\\[][^/]*)(/.*)?$};"
    "my($d,$g,$r)=($1,$2,$3//'');"
    "my $e=join'',map{$_ eq'*'?'.*':$_ eq'?'?'.':/^\\[./?$_:quotemeta}($g=~/(\\[[^\\]]*\\]|.)/gs);"
    "map{gl(\"$d/$_$r\")}sort grep{/\\A(?:$e)\\z/s}ls($d eq''?'/':$d)}"
    "while(defined(my $l=<STDIN>)){chomp $l;my($id,@i)=split / /,$l;my $o='';"
    "for my $t(@i){"
    "if($t eq'@count'){my $n=0;"
    "if(opendir(my $d,'/proc')){$n=grep{/^[0-9]/}readdir $d;closedir $d}"
    "$o.=\"\\n==> \\@count <==\\n$n\\n\"}"
    "elsif($t eq'@block'){my @b=gl('/sys/block/*');"
    "$o.=\"\\n==> \\@block <==\\n\".(@b?join(' ',@b):'/sys/block/*').\"\\n\"}"
    "elsif($t=~/^\\@fd=(.*)/){$o.=\"\\n==> \\@fd <==\\n\";"
    "for my $d(map{/[*?\\[]/?grep{-d}gl($_):$_}split/,/,$1){"
    "(my $p=$d)=~s{/fd$}{};my $n=()=ls($d);$o.=\"$p $n\\n\"}}"
    "else{my($p,$k)=split/=/,$t,2;my $re;if(defined $k){$re=$c{$k}//=do{"
    "my $a=join'|',map{join'\\S*',map{quotemeta($_)}split/\\*/,$_,-1}split/,/,$k;"
    "qr/^(?:$a)[ \\t].*\\n?/m}}"
    "for my $f(gl($p)){my $x=rd($f);next unless defined $x;"
    "$x=join'',$x=~/$re/g if $re;$o.=\"\\n==> $f <==\\n$x\"}}}"
    "$o.=\"\\n$id\\n\";my $w=0;"
    "while($w<length $o){my $n=syswrite(STDOUT,$o,length($o)-$w,$w);last unless $n;$w+=$n}}";

// The reader's perl without the account's perl settings, in the C locale; where the host has no
// perl, env fails and the channel ends before the first answer.
std::string ReaderCommand(const std::string& strPerl)
{
    return "exec env -u PERL5OPT -u PERL5LIB -u PERLLIB -u PERL5DB -u PERL_UNICODE LC_ALL=C "
           "LANG=C " +
           ShellQuote(strPerl) + " -e 'eval <STDIN>'";
}

struct CSshShell::CImpl
{
    CSshTarget m_target; // kept for reconnecting; the password never leaves this object
    bool m_bHaveTarget = false;
    ssh_session m_hSession = nullptr;
    ssh_channel m_hShell = nullptr;
    ssh_channel m_hReader = nullptr;
    bool m_bNoReader = false; // the session's host cannot run the file reader
    int m_nSocket = -1;       // handed to libssh, which does not always close it
    ino_t m_nSocketInode = 0; // tells our socket from a later file that reuses the number
    std::string m_strWhere;   // "host:port" as effectively used
    std::string m_strLastError;
    std::string m_strStderrTail;
    std::string m_strMarkerBase;
    unsigned long long m_nRequest = 0;
    // Scripts defined as shell functions in the current channel (slot i is qv_rI), most recently
    // used last: a script that repeats (every collection) is sent once, and each later request
    // is a function call of a few bytes, which the shell, reading its standard input one byte
    // at a time, parses at a fraction of the cost.
    std::vector<std::string> m_arrDefined;
    std::vector<size_t> m_arrSlotOrder;
    std::unique_ptr<char[]> m_pReadBuffer;

    int Fail(int nCode, const std::string& strWhat)
    {
        m_strLastError = (m_strWhere.empty() ? m_target.strHost : m_strWhere) + ": " + strWhat;
        return nCode;
    }

    // Waits for the session's socket to become ready (or one slice to pass).
    void WaitSocket(const CDeadline& deadline)
    {
        pollfd pfd{ssh_get_fd(m_hSession), POLLIN, 0};
        if (ssh_get_poll_flags(m_hSession) & SSH_WRITE_PENDING)
            pfd.events |= POLLOUT;
        int nMs = std::max(1, std::min(deadline.RemainingMs(), 50));
        if (pfd.fd >= 0)
            poll(&pfd, 1, nMs);
    }

    void CloseChannel()
    {
        m_arrDefined.clear();
        m_arrSlotOrder.clear();
        if (m_hShell)
        {
            ssh_channel_free(m_hShell);
            m_hShell = nullptr;
        }
    }

    void CloseReader()
    {
        if (m_hReader)
        {
            ssh_channel_free(m_hReader);
            m_hReader = nullptr;
        }
    }

    void CloseSession()
    {
        CloseChannel();
        CloseReader();
        if (m_hSession)
        {
            if (ssh_is_connected(m_hSession))
                ssh_disconnect(m_hSession);
            ssh_free(m_hSession);
            m_hSession = nullptr;
        }
        if (m_nSocket >= 0)
        {
            struct stat st
            {
            };
            if (fstat(m_nSocket, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == m_nSocketInode)
                close(m_nSocket);
            m_nSocket = -1;
        }
    }

    bool SessionAlive() const { return m_hSession && ssh_is_connected(m_hSession); }

    std::string SshDir() const
    {
        return m_target.strSshDir.empty() ? HomeDirectory() + "/.ssh" : m_target.strSshDir;
    }

    int Connect(const CDeadline& deadline);
    int CheckHostKey(const std::string& strKnownHosts);
    std::string RecordedKeysText(const std::string& strKnownHosts, bool bSameType) const;
    int Authenticate(const CDeadline& deadline);
    // pCallbacks, when given, are attached before the command is sent; they are detached again
    // when the channel cannot be opened.
    int OpenChannel(ssh_channel& hChannel, const char* pszCommand, const CDeadline& deadline,
                    ssh_channel_callbacks pCallbacks = nullptr);
    int OpenShell(const CDeadline& deadline);
    int ReadToMarker(ssh_channel hChannel, const std::string& strEnd, std::string& strOutput,
                     const CDeadline& deadline);
    int WriteAll(ssh_channel hChannel, const std::string& strData, const CDeadline& deadline);
    void DrainStderr(ssh_channel hChannel);
    int RunOnce(const std::string& strScript, std::string& strOutput, const CDeadline& deadline);
    int OpenReader(const CDeadline& deadline);
    // One request on a persistent channel (the shell or the reader). A missing channel is
    // opened, on a new session when the old one is gone; a request that finds the channel broken
    // is sent once more on a new one.
    template <class FnOpen, class FnRequest, class FnClose>
    int Request(const ssh_channel& hChannel, FnOpen fnOpen, FnRequest fnRequest, FnClose fnClose,
                std::string& strOutput, const CDeadline& deadline);
    int ReadOnce(const std::string& strItems, std::string& strOutput, const CDeadline& deadline);
    int ExecOnce(const CExecRequest& request, CExecResult& result, const CDeadline& deadline,
                 bool bBounded);
    int ConnectSession(const CSshTarget& target, bool bShell);
};

int CSshShell::CImpl::Connect(const CDeadline& deadline)
{
    EnsureLibraryInitialised();
    CloseSession();
    m_bNoReader = false;
    m_strWhere.clear();
    m_hSession = ssh_new();
    if (!m_hSession)
        return Fail(SSHR_E_CONNECT, "cannot create an SSH session");

    const std::string strSshDir = SshDir();
    const std::string strConfig = strSshDir + "/config";
    const std::string strKnownHosts = strSshDir + "/known_hosts";
    ssh_options_set(m_hSession, SSH_OPTIONS_SSH_DIR, strSshDir.c_str());
    if (ssh_options_set(m_hSession, SSH_OPTIONS_HOST, m_target.strHost.c_str()) != SSH_OK)
        return Fail(SSHR_E_RESOLVE, "invalid host name");
    // libssh would otherwise read the default files on connect, after our options.
    bool bFalse = false;
    ssh_options_set(m_hSession, SSH_OPTIONS_PROCESS_CONFIG, &bFalse);
    // The file may overwrite options already set, so it goes first and our own values after it.
    if (access(strConfig.c_str(), F_OK) == 0 &&
        ssh_options_parse_config(m_hSession, strConfig.c_str()) != SSH_OK)
        return Fail(SSHR_E_CONNECT, strConfig + ": cannot be read or parsed");
    if (!m_target.strUser.empty())
        ssh_options_set(m_hSession, SSH_OPTIONS_USER, m_target.strUser.c_str());
    if (m_target.nPort > 0)
    {
        unsigned int nPort = static_cast<unsigned int>(m_target.nPort);
        ssh_options_set(m_hSession, SSH_OPTIONS_PORT, &nPort);
    }
    ssh_options_set(m_hSession, SSH_OPTIONS_KNOWNHOSTS, strKnownHosts.c_str());
    long nTimeoutSec = std::max(1, m_target.nTimeoutMs / 1000);
    ssh_options_set(m_hSession, SSH_OPTIONS_TIMEOUT, &nTimeoutSec);

    const std::string strHost = SessionOption(m_hSession, SSH_OPTIONS_HOST);
    unsigned int nPort = 22;
    ssh_options_get_port(m_hSession, &nPort);
    m_strWhere = strHost + ":" + std::to_string(nPort);

    // Refuse before any traffic when the file exists but cannot be read: libssh would treat it
    // as empty and then append to it.
    int fdKnown = open(strKnownHosts.c_str(), O_RDONLY | O_CLOEXEC);
    if (fdKnown < 0 && errno != ENOENT)
        return Fail(SSHR_E_KNOWNHOSTS_UNREADABLE, strKnownHosts + ": " + ErrnoText(errno));
    if (fdKnown >= 0)
    {
        char c;
        ssize_t nRead = read(fdKnown, &c, 1);
        int nErr = errno;
        close(fdKnown);
        if (nRead < 0)
            return Fail(SSHR_E_KNOWNHOSTS_UNREADABLE, strKnownHosts + ": " + ErrnoText(nErr));
    }

    int fd = -1;
    std::string strError;
    // Cancel reaches only a host that has not answered yet: one that has is talked to to the end.
    int nRc = ConnectTcp(strHost, static_cast<int>(nPort),
                         CDeadline(deadline.RemainingMs(), m_target.pCancel), fd, strError);
    if (nRc != SSHR_OK)
        return Fail(nRc, strError);
    int nOne = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    struct stat st
    {
    };
    fstat(fd, &st);
    m_nSocket = fd;
    m_nSocketInode = st.st_ino;
    ssh_options_set(m_hSession, SSH_OPTIONS_FD, &fd);
    ssh_set_blocking(m_hSession, 0);
    while ((nRc = ssh_connect(m_hSession)) == SSH_AGAIN)
    {
        if (deadline.Expired())
            return Fail(SSHR_E_TIMEOUT, "no SSH greeting or key exchange within the time-out");
        WaitSocket(deadline);
    }
    if (nRc != SSH_OK)
        return Fail(SSHR_E_CONNECT,
                    std::string("SSH handshake failed: ") + ssh_get_error(m_hSession));

    if ((nRc = CheckHostKey(strKnownHosts)) != SSHR_OK)
        return nRc;
    return Authenticate(deadline);
}

std::string CSshShell::CImpl::RecordedKeysText(const std::string& strKnownHosts,
                                               bool bSameType) const
{
    // Where the refusing key is recorded, as "offending ssh-ed25519 key in FILE:LINE", so the
    // user knows which line to check or remove.
    std::string strText;
    std::string strError;
    if (ReadSmallFile(strKnownHosts, kMaxKnownHostsSize, strText, strError) != 0)
        return {};
    unsigned int nPort = 22;
    ssh_options_get_port(m_hSession, &nPort);
    ssh_key hKey = nullptr;
    std::string strType;
    if (ssh_get_server_publickey(m_hSession, &hKey) == SSH_OK)
    {
        strType = ssh_key_type_to_char(ssh_key_type(hKey));
        ssh_key_free(hKey);
    }
    std::string strLines;
    for (const CKnownHostLine& line : FindKnownHostLines(
             strText, SessionOption(m_hSession, SSH_OPTIONS_HOST), static_cast<int>(nPort)))
    {
        if (bSameType && line.strKeyType != strType)
            continue;
        strLines += (strLines.empty() ? "offending " : ", ") + line.strKeyType + " key in " +
                    strKnownHosts + ":" + std::to_string(line.nLine);
    }
    return strLines.empty() ? strLines : strLines + "; ";
}

int CSshShell::CImpl::CheckHostKey(const std::string& strKnownHosts)
{
    switch (ssh_session_is_known_server(m_hSession))
    {
    case SSH_KNOWN_HOSTS_OK:
        return SSHR_OK;
    case SSH_KNOWN_HOSTS_CHANGED:
        return Fail(SSHR_E_HOSTKEY_CHANGED,
                    "host key changed (" + ServerKeyText(m_hSession) + "); refused, " +
                        RecordedKeysText(strKnownHosts, true) + strKnownHosts + " left unchanged");
    case SSH_KNOWN_HOSTS_OTHER:
        return Fail(SSHR_E_HOSTKEY_OTHER_TYPE,
                    "host offers a key of another type than " + strKnownHosts + " holds (" +
                        ServerKeyText(m_hSession) + "); refused, " +
                        RecordedKeysText(strKnownHosts, false) + "file left unchanged");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    {
        // A first contact: record the key as OpenSSH does when it accepts a new host.
        mkdir(SshDir().c_str(), 0700);
        if (ssh_session_update_known_hosts(m_hSession) != SSH_OK)
            return Fail(SSHR_E_KNOWNHOSTS_UNREADABLE,
                        strKnownHosts +
                            ": cannot record the new host key: " + ssh_get_error(m_hSession));
        return SSHR_OK;
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return Fail(SSHR_E_KNOWNHOSTS_UNREADABLE,
                    strKnownHosts + ": cannot be checked: " + ssh_get_error(m_hSession));
    }
}

int CSshShell::CImpl::Authenticate(const CDeadline& deadline)
{
    const std::string strUser = SessionOption(m_hSession, SSH_OPTIONS_USER);
    int nRc = SSH_AUTH_ERROR;
    if (m_target.bUsePassword)
    {
        while ((nRc = ssh_userauth_password(m_hSession, nullptr, m_target.strPassword.c_str())) ==
               SSH_AUTH_AGAIN)
        {
            if (deadline.Expired())
                return Fail(SSHR_E_TIMEOUT, "no answer to the password within the time-out");
            WaitSocket(deadline);
        }
        // Servers that only offer keyboard-interactive ask for the same password there.
        if (nRc == SSH_AUTH_DENIED &&
            (ssh_userauth_list(m_hSession, nullptr) & SSH_AUTH_METHOD_INTERACTIVE))
        {
            for (;;)
            {
                nRc = ssh_userauth_kbdint(m_hSession, nullptr, nullptr);
                if (nRc == SSH_AUTH_AGAIN)
                {
                    if (deadline.Expired())
                        return Fail(SSHR_E_TIMEOUT,
                                    "no answer to the password within the time-out");
                    WaitSocket(deadline);
                    continue;
                }
                if (nRc != SSH_AUTH_INFO)
                    break;
                int nPrompts = ssh_userauth_kbdint_getnprompts(m_hSession);
                for (int i = 0; i < nPrompts; ++i)
                {
                    char cEcho = 1;
                    ssh_userauth_kbdint_getprompt(m_hSession, static_cast<unsigned>(i), &cEcho);
                    // Only hidden prompts get the password; visible ones are not password
                    // questions.
                    ssh_userauth_kbdint_setanswer(m_hSession, static_cast<unsigned>(i),
                                                  cEcho ? "" : m_target.strPassword.c_str());
                }
            }
        }
    }
    else
    {
        // The agent first, then the identities of the config file and the ssh dir.
        while ((nRc = ssh_userauth_publickey_auto(m_hSession, nullptr, nullptr)) == SSH_AUTH_AGAIN)
        {
            if (deadline.Expired())
                return Fail(SSHR_E_TIMEOUT,
                            "no answer to the key authentication within the time-out");
            WaitSocket(deadline);
        }
    }
    switch (nRc)
    {
    case SSH_AUTH_SUCCESS:
        return SSHR_OK;
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
        return Fail(SSHR_E_AUTH, m_target.bUsePassword
                                     ? "password refused for user '" + strUser + "'"
                                     : "no key of the agent or " + SshDir() +
                                           " accepted for user '" + strUser + "'");
    default:
        return Fail(SSHR_E_IO, std::string("authentication failed: ") + ssh_get_error(m_hSession));
    }
}

int CSshShell::CImpl::OpenChannel(ssh_channel& hChannel, const char* pszCommand,
                                  const CDeadline& deadline, ssh_channel_callbacks pCallbacks)
{
    hChannel = ssh_channel_new(m_hSession);
    if (!hChannel)
        return Fail(SSHR_E_CHANNEL,
                    std::string("cannot create a channel: ") + ssh_get_error(m_hSession));
    if (pCallbacks != nullptr)
        ssh_add_channel_callbacks(hChannel, pCallbacks);
    int nRc;
    while ((nRc = ssh_channel_open_session(hChannel)) == SSH_AGAIN)
    {
        if (deadline.Expired())
            break;
        WaitSocket(deadline);
    }
    if (nRc == SSH_OK)
    {
        while ((nRc = ssh_channel_request_exec(hChannel, pszCommand)) == SSH_AGAIN)
        {
            if (deadline.Expired())
                break;
            WaitSocket(deadline);
        }
    }
    if (nRc == SSH_OK)
        return SSHR_OK;
    if (pCallbacks != nullptr)
        ssh_remove_channel_callbacks(hChannel, pCallbacks);
    ssh_channel_free(hChannel);
    hChannel = nullptr;
    if (nRc == SSH_AGAIN)
        return Fail(SSHR_E_TIMEOUT, "no answer to the channel request within the time-out");
    if (!SessionAlive())
        return Fail(SSHR_E_IO, std::string("connection lost: ") + ssh_get_error(m_hSession));
    return Fail(SSHR_E_CHANNEL, std::string("channel refused: ") + ssh_get_error(m_hSession));
}

int CSshShell::CImpl::OpenShell(const CDeadline& deadline)
{
    CloseChannel();
    int nRc = OpenChannel(m_hShell, kShellCommand, deadline);
    if (nRc != SSHR_OK)
        return nRc;
    if (m_strMarkerBase.empty())
        m_strMarkerBase = "QV-END-" + RandomToken() + "-";
    // Whatever the account's shell printed before sh started is read and dropped here.
    const std::string strMarker = m_strMarkerBase + std::to_string(++m_nRequest);
    std::string strDiscard;
    nRc = WriteAll(m_hShell,
                   std::string(kShellPrelude) + "qv_m() { printf '%s' \"\n" + m_strMarkerBase +
                       "$1\n\"; }\nprintf '\\n%s\\n' '" + strMarker + "'\n",
                   deadline);
    if (nRc == SSHR_OK)
        nRc = ReadToMarker(m_hShell, "\n" + strMarker + "\n", strDiscard, deadline);
    if (nRc != SSHR_OK)
    {
        CloseChannel();
        return nRc;
    }
    return SSHR_OK;
}

int CSshShell::CImpl::WriteAll(ssh_channel hChannel, const std::string& strData,
                               const CDeadline& deadline)
{
    size_t nDone = 0;
    while (nDone < strData.size())
    {
        uint32_t nChunk =
            static_cast<uint32_t>(std::min<size_t>(strData.size() - nDone, kReadChunk));
        int n = ssh_channel_write(hChannel, strData.data() + nDone, nChunk);
        if (n == SSH_ERROR || ssh_channel_is_closed(hChannel))
            return Fail(SSHR_E_IO, std::string("write failed: ") + ssh_get_error(m_hSession));
        nDone += static_cast<size_t>(std::max(n, 0));
        if (nDone < strData.size())
        {
            if (deadline.Expired())
                return Fail(SSHR_E_TIMEOUT,
                            "the host did not accept the request within the time-out");
            // Lets libssh take in window adjustments.
            ssh_channel_poll_timeout(hChannel, deadline.SliceMs(), 0);
        }
    }
    return SSHR_OK;
}

void CSshShell::CImpl::DrainStderr(ssh_channel hChannel)
{
    char szBuf[4096];
    int n;
    while ((n = ssh_channel_read_nonblocking(hChannel, szBuf, sizeof(szBuf), 1)) > 0)
    {
        m_strStderrTail.append(szBuf, static_cast<size_t>(n));
        if (m_strStderrTail.size() > kStderrKeep)
            m_strStderrTail.erase(0, m_strStderrTail.size() - kStderrKeep);
    }
}

int CSshShell::CImpl::ReadToMarker(ssh_channel hChannel, const std::string& strEnd,
                                   std::string& strOutput, const CDeadline& deadline)
{
    strOutput.clear();
    for (;;)
    {
        if (deadline.Expired())
            return Fail(SSHR_E_TIMEOUT, "no complete answer within the time-out");
        // A buffer of the channel's own: growing the output by a whole chunk before each read
        // would clear 64 KB every time.
        if (!m_pReadBuffer)
            m_pReadBuffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
        int n = ssh_channel_read_timeout(hChannel, m_pReadBuffer.get(), kReadChunk, 0,
                                         std::max(1, deadline.SliceMs()));
        if (n > 0)
            strOutput.append(m_pReadBuffer.get(), static_cast<size_t>(n));
        DrainStderr(hChannel);
        if (n > 0)
        {
            // The marker is the last thing sh prints for a request, so the output ends with it.
            if (strOutput.size() >= strEnd.size() &&
                strOutput.compare(strOutput.size() - strEnd.size(), strEnd.size(), strEnd) == 0)
            {
                strOutput.resize(strOutput.size() - strEnd.size());
                return SSHR_OK;
            }
            continue;
        }
        if (n == SSH_ERROR || ssh_channel_is_eof(hChannel) || ssh_channel_is_closed(hChannel))
            return Fail(SSHR_E_IO, SessionAlive() ? "the remote shell ended" : "connection lost");
    }
}

int CSshShell::CImpl::RunOnce(const std::string& strScript, std::string& strOutput,
                              const CDeadline& deadline)
{
    const unsigned long long nRequest = ++m_nRequest;
    size_t nSlot = 0;
    while (nSlot < m_arrDefined.size() && m_arrDefined[nSlot] != strScript)
        ++nSlot;
    std::string strRequest;
    if (nSlot == m_arrDefined.size())
    {
        if (m_arrDefined.size() < kDefinedScripts)
            m_arrDefined.push_back(strScript);
        else
        {
            nSlot = m_arrSlotOrder.front();
            m_arrDefined[nSlot] = strScript;
        }
        // 'command eval' keeps sh alive on a syntax error in the script, and the unset keeps a
        // failed definition from leaving the slot's previous script in place; stdin from
        // /dev/null keeps the script from reading the requests that follow it.
        strRequest.reserve(strScript.size() + 96);
        const std::string strName = "qv_r" + std::to_string(nSlot);
        strRequest += "unset -f " + strName + "; command eval ";
        strRequest += ShellQuote(strName + "() { :\n" + strScript + "\n} </dev/null");
        strRequest += "\n";
    }
    std::erase(m_arrSlotOrder, nSlot);
    m_arrSlotOrder.push_back(nSlot);
    strRequest += "qv_r" + std::to_string(nSlot) + "; qv_m " + std::to_string(nRequest) + "\n";
    int nRc = WriteAll(m_hShell, strRequest, deadline);
    if (nRc != SSHR_OK)
        return nRc;
    return ReadToMarker(m_hShell, "\n" + m_strMarkerBase + std::to_string(nRequest) + "\n",
                        strOutput, deadline);
}

int CSshShell::CImpl::OpenReader(const CDeadline& deadline)
{
    CloseReader();
    int nRc = OpenChannel(m_hReader, ReaderCommand(m_target.strPerl).c_str(), deadline);
    if (nRc != SSHR_OK)
        return nRc;
    if (m_strMarkerBase.empty())
        m_strMarkerBase = "QV-END-" + RandomToken() + "-";
    // An empty request answers with its id alone, after whatever the account's shell printed.
    const std::string strId = m_strMarkerBase + std::to_string(++m_nRequest);
    std::string strDiscard;
    nRc = WriteAll(m_hReader, std::string(kReaderProgram) + "\n" + strId + "\n", deadline);
    if (nRc == SSHR_OK)
        nRc = ReadToMarker(m_hReader, "\n" + strId + "\n", strDiscard, deadline);
    if (nRc == SSHR_OK)
        return SSHR_OK;
    CloseReader();
    // The program ended on a live session: the host has no perl, or none that runs it.
    if (nRc == SSHR_E_IO && SessionAlive())
    {
        m_bNoReader = true;
        return Fail(SSHR_E_NO_READER, "no perl to read files with");
    }
    return nRc;
}

int CSshShell::CImpl::ReadOnce(const std::string& strItems, std::string& strOutput,
                               const CDeadline& deadline)
{
    const std::string strId = m_strMarkerBase + std::to_string(++m_nRequest);
    int nRc = WriteAll(m_hReader, strId + " " + strItems + "\n", deadline);
    if (nRc != SSHR_OK)
        return nRc;
    return ReadToMarker(m_hReader, "\n" + strId + "\n", strOutput, deadline);
}

namespace
{
// How the command ended, as the host reported it; filled by libssh while the channel is polled.
struct CExitState
{
    bool bStatus = false;
    int nStatus = -1;
    std::string strSignal;
};

void OnExitStatus(ssh_session, ssh_channel, int nStatus, void* pUser)
{
    auto* pState = static_cast<CExitState*>(pUser);
    pState->bStatus = true;
    pState->nStatus = nStatus;
}

void OnExitSignal(ssh_session, ssh_channel, const char* pszSignal, int, const char*, const char*,
                  void* pUser)
{
    static_cast<CExitState*>(pUser)->strSignal = pszSignal ? pszSignal : "?";
}

bool Cancelled(const CExecRequest& request)
{
    return request.pCancel && request.pCancel->load() != 0;
}
} // namespace

int CSshShell::CImpl::ExecOnce(const CExecRequest& request, CExecResult& result,
                               const CDeadline& deadline, bool bBounded)
{
    if (Cancelled(request))
        return Fail(SSHR_E_CANCELLED, "cancelled");
    // The callbacks are attached before the command is sent: a command that ends at once can
    // have its exit status and the channel's close read along with the answer to the request.
    CExitState exitState;
    ssh_channel_callbacks_struct callbacks{};
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = &exitState;
    callbacks.channel_exit_status_function = OnExitStatus;
    callbacks.channel_exit_signal_function = OnExitSignal;
    ssh_channel hChannel = nullptr;
    int nRc = OpenChannel(hChannel, request.strCommand.c_str(), deadline, &callbacks);
    if (nRc != SSHR_OK)
        return nRc;
    result.bStarted = true;
    // The channel goes before the callbacks' state does, whatever the way out.
    auto fnEnd = [&](int nCode)
    {
        if (nCode == SSHR_E_CANCELLED && ssh_channel_is_open(hChannel))
        {
            // The process is told to end; closing alone would leave one that does not write
            // running on the host.
            ssh_channel_request_send_signal(hChannel, "TERM");
            ssh_channel_close(hChannel);
            // The session is non-blocking: without a flush both would wait for its next use.
            ssh_blocking_flush(m_hSession, kSliceMs);
        }
        // libssh keeps a channel it has not seen closed by the host beyond the free, and would
        // call these callbacks, whose state is about to go, when the host's close arrives.
        ssh_remove_channel_callbacks(hChannel, &callbacks);
        ssh_channel_free(hChannel);
        return nCode;
    };
    if (!request.strStdin.empty())
    {
        nRc = WriteAll(hChannel, request.strStdin, deadline);
        if (nRc != SSHR_OK)
            return fnEnd(nRc);
    }
    ssh_channel_send_eof(hChannel);
    const bool bCollect = !request.fnStdout;
    if (!m_pReadBuffer)
        m_pReadBuffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
    char* pBuffer = m_pReadBuffer.get();
    auto fnTakeStderr = [&]
    {
        int n;
        char szBuf[4096];
        while ((n = ssh_channel_read_nonblocking(hChannel, szBuf, sizeof(szBuf), 1)) > 0)
        {
            size_t nRoom = kExecStderrKeep - std::min(kExecStderrKeep, result.strStderr.size());
            result.strStderr.append(szBuf, std::min(nRoom, static_cast<size_t>(n)));
        }
    };
    for (;;)
    {
        if (Cancelled(request))
            return fnEnd(Fail(SSHR_E_CANCELLED, "cancelled"));
        if (bBounded && deadline.Expired())
            return fnEnd(Fail(SSHR_E_TIMEOUT, "the command did not finish within the time-out"));
        int n = ssh_channel_read_timeout(hChannel, pBuffer, kReadChunk, 0,
                                         bBounded ? std::max(1, deadline.SliceMs()) : kSliceMs);
        if (n > 0)
        {
            if (bCollect)
                result.strStdout.append(pBuffer, static_cast<size_t>(n));
            else
                request.fnStdout(pBuffer, static_cast<size_t>(n));
        }
        fnTakeStderr();
        if (n == SSH_ERROR)
        {
            if (!SessionAlive())
                return fnEnd(
                    Fail(SSHR_E_IO, std::string("connection lost: ") + ssh_get_error(m_hSession)));
            return fnEnd(Fail(SSHR_E_IO, std::string("read failed: ") + ssh_get_error(m_hSession)));
        }
        if (n <= 0 && (ssh_channel_is_eof(hChannel) || ssh_channel_is_closed(hChannel)))
            break;
    }
    // The exit status may follow the end of file; the channel's close means it will not come.
    // Channel reads and polls return at once after the end of file without reading packets; on
    // this non-blocking session the status call reads what has arrived and never waits.
    while (!exitState.bStatus && exitState.strSignal.empty() && !ssh_channel_is_closed(hChannel) &&
           SessionAlive())
    {
        const int nStatus = ssh_channel_get_exit_status(hChannel);
        if (nStatus >= 0 && !exitState.bStatus)
        {
            exitState.bStatus = true;
            exitState.nStatus = nStatus;
        }
        if (exitState.bStatus || !exitState.strSignal.empty() || ssh_channel_is_closed(hChannel))
            break;
        if (Cancelled(request))
            return fnEnd(Fail(SSHR_E_CANCELLED, "cancelled"));
        if (bBounded && deadline.Expired())
            break;
        pollfd pfd{ssh_get_fd(m_hSession), POLLIN, 0};
        if (pfd.fd < 0 || poll(&pfd, 1, bBounded ? std::max(1, deadline.SliceMs()) : kSliceMs) < 0)
            break;
    }
    fnTakeStderr();
    result.bExitStatus = exitState.bStatus;
    result.nExitStatus = exitState.bStatus ? exitState.nStatus : -1;
    result.strExitSignal = exitState.strSignal;
    return fnEnd(SSHR_OK);
}

CSshShell::CSshShell() : m_pImpl(std::make_unique<CImpl>()) {}

CSshShell::~CSshShell()
{
    Close();
}

int CSshShell::CImpl::ConnectSession(const CSshTarget& target, bool bShell)
{
    CloseSession();
    m_target = target;
    m_bHaveTarget = true;
    m_strLastError.clear();
    CDeadline deadline(target.nTimeoutMs);
    int nRc = Connect(deadline);
    if (nRc == SSHR_OK && bShell)
        nRc = OpenShell(deadline);
    if (nRc != SSHR_OK)
        CloseSession();
    return nRc;
}

int CSshShell::Open(const CSshTarget& target)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSigPipeGuard sigPipeGuard;
    return m_pImpl->ConnectSession(target, true);
}

int CSshShell::OpenSession(const CSshTarget& target)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSigPipeGuard sigPipeGuard;
    return m_pImpl->ConnectSession(target, false);
}

template <class FnOpen, class FnRequest, class FnClose>
int CSshShell::CImpl::Request(const ssh_channel& hChannel, FnOpen fnOpen, FnRequest fnRequest,
                              FnClose fnClose, std::string& strOutput, const CDeadline& deadline)
{
    bool bReopened = false;
    for (;;)
    {
        int nRc = SSHR_OK;
        if (!hChannel)
        {
            // A broken channel on a live session needs only a new channel.
            bReopened = true;
            nRc = SessionAlive() ? fnOpen() : SSHR_E_IO;
            if (nRc == SSHR_E_IO || nRc == SSHR_E_CHANNEL)
            {
                nRc = Connect(deadline);
                if (nRc == SSHR_OK)
                    nRc = fnOpen();
            }
            if (nRc != SSHR_OK)
            {
                // A host without the reader keeps its session for the shell.
                if (nRc != SSHR_E_NO_READER)
                    CloseSession();
                return nRc;
            }
        }
        nRc = fnRequest();
        if (nRc == SSHR_OK)
        {
            m_strLastError.clear();
            return SSHR_OK;
        }
        strOutput.clear();
        // After a time-out the channel may still answer the old request: never reuse it.
        fnClose();
        if (!SessionAlive())
            CloseSession();
        if (nRc != SSHR_E_IO || bReopened)
            return nRc;
    }
}

int CSshShell::Run(const std::string& strScript, std::string& strOutput)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSigPipeGuard sigPipeGuard;
    strOutput.clear();
    CImpl& impl = *m_pImpl;
    if (!impl.m_bHaveTarget)
        return impl.Fail(SSHR_E_NOT_OPEN, "not open");
    CDeadline deadline(impl.m_target.nTimeoutMs);
    return impl.Request(
        impl.m_hShell, [&] { return impl.OpenShell(deadline); },
        [&] { return impl.RunOnce(strScript, strOutput, deadline); }, [&] { impl.CloseChannel(); },
        strOutput, deadline);
}

int CSshShell::Read(const std::string& strItems, std::string& strOutput)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSigPipeGuard sigPipeGuard;
    strOutput.clear();
    CImpl& impl = *m_pImpl;
    if (!impl.m_bHaveTarget)
        return impl.Fail(SSHR_E_NOT_OPEN, "not open");
    if (impl.m_bNoReader)
        return impl.Fail(SSHR_E_NO_READER, "no perl to read files with");
    // A request is one line.
    if (strItems.find('\n') != std::string::npos)
        return impl.Fail(SSHR_E_NO_READER, "a path holds a line break");
    CDeadline deadline(impl.m_target.nTimeoutMs);
    return impl.Request(
        impl.m_hReader, [&] { return impl.OpenReader(deadline); },
        [&] { return impl.ReadOnce(strItems, strOutput, deadline); }, [&] { impl.CloseReader(); },
        strOutput, deadline);
}

int CSshShell::Exec(const CExecRequest& request, CExecResult& result)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSigPipeGuard sigPipeGuard;
    result = CExecResult();
    CImpl& impl = *m_pImpl;
    if (!impl.m_bHaveTarget)
        return impl.Fail(SSHR_E_NOT_OPEN, "not open");
    const bool bBounded = request.nTimeoutMs >= 0;
    CDeadline deadline(request.nTimeoutMs > 0 ? request.nTimeoutMs : impl.m_target.nTimeoutMs,
                       request.pCancel);
    bool bReconnected = false;
    if (!impl.SessionAlive())
    {
        bReconnected = true;
        int nRc = impl.Connect(deadline);
        if (nRc != SSHR_OK)
        {
            impl.CloseSession();
            return nRc;
        }
    }
    int nRc = impl.ExecOnce(request, result, deadline, bBounded);
    // A session found dead when the channel was asked for is reopened once; a command whose
    // channel opened may have run and is never sent twice.
    if ((nRc == SSHR_E_IO || nRc == SSHR_E_CHANNEL) && !result.bStarted && !bReconnected &&
        !impl.SessionAlive())
    {
        result = CExecResult();
        nRc = impl.Connect(deadline);
        if (nRc == SSHR_OK)
            nRc = impl.ExecOnce(request, result, deadline, bBounded);
    }
    if (nRc != SSHR_OK && deadline.Cancelled())
        nRc = impl.Fail(SSHR_E_CANCELLED, "cancelled");
    if (nRc != SSHR_OK && !impl.SessionAlive())
        impl.CloseSession();
    if (nRc == SSHR_OK)
        impl.m_strLastError.clear();
    return nRc;
}

int CSshShell::Exec(const std::string& strCommand, std::string& strStdout, int& nExitStatus)
{
    CExecRequest request;
    request.strCommand = strCommand;
    CExecResult result;
    int nRc = Exec(request, result);
    strStdout = std::move(result.strStdout);
    nExitStatus = result.nExitStatus;
    return nRc;
}

void CSshShell::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CSigPipeGuard sigPipeGuard;
    m_pImpl->CloseSession();
    m_pImpl->m_bHaveTarget = false;
    // Not kept beyond its use.
    std::fill(m_pImpl->m_target.strPassword.begin(), m_pImpl->m_target.strPassword.end(), '\0');
    m_pImpl->m_target.strPassword.clear();
}

bool CSshShell::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pImpl->m_hShell && m_pImpl->SessionAlive() && ssh_channel_is_open(m_pImpl->m_hShell);
}

std::string CSshShell::LastError() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pImpl->m_strLastError;
}

int ProbeTcpPort(const std::string& strAddress, int nPort, int nTimeoutMs,
                 const std::atomic<int32_t>* pCancel)
{
    if (nPort <= 0 || nPort > 65535)
        return SSHR_E_CONNECT;
    int fd = -1;
    std::string strError;
    int nRc = ConnectTcp(strAddress, nPort, CDeadline(nTimeoutMs, pCancel), fd, strError);
    if (nRc == SSHR_OK)
        close(fd);
    return nRc;
}

int ProbeSshReachable(const std::string& strHost, int nPort, int nTimeoutMs)
{
    if (qv::IsWorkstation(strHost))
        return SSHR_OK;
    return ProbeTcpPort(strHost, nPort > 0 ? nPort : 22, nTimeoutMs);
}

const char* FileReaderProgram()
{
    return kReaderProgram;
}

std::string ShellQuote(const std::string& str)
{
    std::string strQuoted;
    strQuoted.reserve(str.size() + 2);
    strQuoted += '\'';
    for (char c : str)
    {
        if (c == '\'')
            strQuoted += "'\\''";
        else
            strQuoted += c;
    }
    strQuoted += '\'';
    return strQuoted;
}

} // namespace qv::ssh
