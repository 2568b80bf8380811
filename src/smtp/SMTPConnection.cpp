/*
 * Runs an SMTP client session over a non-blocking socket, in clear or through OpenSSL TLS, either
 * from the start or after STARTTLS. Connect resolves the server, connects, reads the greeting,
 * sends HELO or EHLO, negotiates STARTTLS and logs in. SendMessage then sends MAIL, RCPT and DATA
 * and streams the dot-stuffed message, and Disconnect ends with QUIT. Every wait goes through
 * WaitForSocket, which polls the socket together with an eventfd that Abort writes, so an abort
 * cuts a wait short. A failure leaves an errno-like code in m_nLastError and the operation's first
 * error text in m_strLastErrorText.
 */
#include "smtp/SMTPConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>

#include "common/Base64.h"
#include "common/StringFormat.h"
#include "smtp/SMTPAuth.h"

namespace qv::smtp
{
namespace
{
// A reply starts in a 256-byte buffer that grows 4096 bytes at a time, up to kMaxResponseSize.
constexpr size_t kInitialResponseBuffer = 256;
constexpr size_t kResponseBufferGrowth = 4096;
// A reply longer than this is not an SMTP reply; stop rather than grow without end.
constexpr size_t kMaxResponseSize = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Milliseconds left for poll: 0 once the deadline has passed, so poll returns at once, and capped
// at INT_MAX because poll takes an int.
int RemainingMs(Clock::time_point deadline)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (ms.count() <= 0)
        return 0;
    return ms.count() > INT_MAX ? INT_MAX : static_cast<int>(ms.count());
}

// RFC 5321 section 4.2.1: a reply is complete with a line whose code is not followed by "-".
bool IsCompleteReply(std::string_view data)
{
    if (data.size() < 2 || data.substr(data.size() - 2) != "\r\n")
        return false;
    std::string_view body = data.substr(0, data.size() - 2);
    size_t nStart = body.rfind("\r\n");
    std::string_view lastLine = nStart == std::string_view::npos ? body : body.substr(nStart + 2);
    return lastLine.size() < 4 || lastLine[3] != '-';
}

// The LOGIN mechanism's prompts are not fixed: servers send "Username:" and "Password:", or
// "User Name" and "Password" (some with a trailing NUL). A prompt is accepted when it names its
// step or says nothing, so that the password never answers a request for the user name.
bool IsLoginPrompt(const std::string& strBase64, const char* pszStep)
{
    std::string strPrompt;
    if (!Base64Decode(strBase64, strPrompt))
        return false;
    // Only the prompt is lower-cased, so pszStep must be lower case, as "user" and "pass" are. A
    // prompt that does not decode as base64 is rejected.
    return strPrompt.empty() || ToLower(strPrompt).find(pszStep) != std::string::npos;
}

// True for IPv4 or IPv6 address text; addr holds 16 bytes, enough for either.
bool IsNumericAddress(const std::string& strHost)
{
    unsigned char addr[16];
    return inet_pton(AF_INET, strHost.c_str(), addr) == 1 ||
           inet_pton(AF_INET6, strHost.c_str(), addr) == 1;
}

// Whether an EHLO reply lists the extension keyword (RFC 5321 4.1.1.1: one per line after the
// first, case-insensitive, parameters after a space).
bool HasExtension(std::string_view reply, std::string_view keyword)
{
    // A line counts only when it starts with 250, and its fourth character (space or hyphen) is
    // skipped. The word ends at the first space and is compared upper-cased with keyword, which
    // must therefore be upper case: "250-starttls" matches STARTTLS. The greeting line is examined
    // like the others.
    for (size_t nStart = 0; nStart < reply.size();)
    {
        size_t nEnd = reply.find("\r\n", nStart);
        if (nEnd == std::string_view::npos)
            nEnd = reply.size();
        std::string_view line = reply.substr(nStart, nEnd - nStart);
        nStart = nEnd + 2;
        if (line.size() < 4 || line.substr(0, 3) != "250")
            continue;
        std::string_view word = line.substr(4);
        word = word.substr(0, word.find(' '));
        if (word.size() == keyword.size() &&
            std::equal(word.begin(), word.end(), keyword.begin(),
                       [](char a, char b)
                       { return std::toupper(static_cast<unsigned char>(a)) == b; }))
            return true;
    }
    return false;
}

// Whether the text holds exactly one reply: every line but the last is a continuation line.
bool IsSingleReply(std::string_view data)
{
    size_t nLines = 0;
    size_t nContinued = 0;
    for (size_t nStart = 0; nStart < data.size();)
    {
        size_t nEnd = data.find("\r\n", nStart);
        if (nEnd == std::string_view::npos)
            return false;
        std::string_view line = data.substr(nStart, nEnd - nStart);
        ++nLines;
        nContinued += line.size() >= 4 && line[3] == '-';
        nStart = nEnd + 2;
    }
    return nLines > 0 && nContinued == nLines - 1;
}

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a connection the server
// has closed and would end the whole program; this one sends with MSG_NOSIGNAL.
int SocketBioWrite(BIO* pBio, const char* pData, int nSize)
{
    // Retry flags are cleared first so that no earlier state outlives this call. EINTR is retried
    // here, and EAGAIN becomes a retry-write flag, which SSL_get_error reports as
    // SSL_ERROR_WANT_WRITE.
    BIO_clear_retry_flags(pBio);
    ssize_t nSent;
    do
        nSent = send(BIO_get_fd(pBio, nullptr), pData, static_cast<size_t>(nSize), MSG_NOSIGNAL);
    while (nSent < 0 && errno == EINTR);
    if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(pBio);
    return static_cast<int>(nSent);
}

// Same as the write side with recv; 0 is the peer's orderly close.
int SocketBioRead(BIO* pBio, char* pData, int nSize)
{
    BIO_clear_retry_flags(pBio);
    ssize_t nRead;
    do
        nRead = recv(BIO_get_fd(pBio, nullptr), pData, static_cast<size_t>(nSize), 0);
    while (nRead < 0 && errno == EINTR);
    if (nRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(pBio);
    return static_cast<int>(nRead);
}

// The socket BIO's method table with the two functions above; made once, never freed.
const BIO_METHOD* NoSignalSocketMethod()
{
    // If BIO_meth_new fails, the stock socket method is used, still working but without
    // MSG_NOSIGNAL. ctrl, create, destroy and puts come from the stock method, so BIO_set_fd and
    // BIO_get_fd behave as usual.
    static const BIO_METHOD* const pMethod = []
    {
        const BIO_METHOD* pSocket = BIO_s_socket();
        BIO_METHOD* pOwn = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (!pOwn)
            return pSocket;
        BIO_meth_set_write(pOwn, SocketBioWrite);
        BIO_meth_set_read(pOwn, SocketBioRead);
        BIO_meth_set_puts(pOwn, BIO_meth_get_puts(pSocket));
        BIO_meth_set_ctrl(pOwn, BIO_meth_get_ctrl(pSocket));
        BIO_meth_set_create(pOwn, BIO_meth_get_create(pSocket));
        BIO_meth_set_destroy(pOwn, BIO_meth_get_destroy(pSocket));
        return static_cast<const BIO_METHOD*>(pOwn);
    }();
    return pMethod;
}

// sizeof - 1 leaves the zero-filled last byte as a terminator even if gethostname truncates
// without one; an error or an empty name gives "localhost".
std::string LocalHostName()
{
    char szName[256] = {};
    if (gethostname(szName, sizeof(szName) - 1) != 0 || !szName[0])
        return "localhost";
    return szName;
}
} // namespace

// The eventfd is non-blocking so that Abort's write does not wait. If it cannot be made, m_hAbort
// is negative and waits poll the socket alone.
CSMTPConnection::CSMTPConnection() : m_hAbort(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CSMTPConnection::~CSMTPConnection()
{
    // No QUIT here: a destructor must not wait for a server.
    CloseSocket();
    if (m_hAbort >= 0)
        close(m_hAbort);
}

// Sets the flag that each wait and send step checks, then makes the eventfd readable so that a
// poll in progress returns at once.
void CSMTPConnection::Abort()
{
    m_bAborted = true;
    uint64_t nOne = 1;
    if (m_hAbort >= 0)
        (void)!write(m_hAbort, &nOne, sizeof(nOne));
}

// Returns 1 when the socket is ready, 0 on timeout, -1 on a poll error with errno set, and -2 when
// aborted. The flag is checked again after poll because Abort's eventfd write wakes poll with the
// abort descriptor readable. After EINTR the remaining time is computed afresh from the same
// deadline.
int CSMTPConnection::WaitForSocket(short nEvents, Clock::time_point deadline)
{
    for (;;)
    {
        if (m_bAborted)
            return -2;
        pollfd fds[2] = {{m_hSocket, nEvents, 0}, {m_hAbort, POLLIN, 0}};
        int nResult = poll(fds, m_hAbort >= 0 ? 2 : 1, RemainingMs(deadline));
        if (nResult < 0 && errno == EINTR)
            continue;
        if (m_bAborted)
            return -2;
        return nResult < 0 ? -1 : (nResult == 0 ? 0 : 1);
    }
}

// Drains OpenSSL's per-thread error queue and joins the texts with "; ". Each TLS call is preceded
// by ERR_clear_error so that older errors are not reported with new ones.
std::string CSMTPConnection::TlsErrorText()
{
    std::string strText;
    for (unsigned long nError; (nError = ERR_get_error()) != 0;)
    {
        char szError[256];
        ERR_error_string_n(nError, szError, sizeof(szError));
        if (!strText.empty())
            strText += "; ";
        strText += szError;
    }
    return strText;
}

// Returns the bytes written; -2 to wait, with nWait naming the direction; -1 on a hard error with
// m_nLastError set; and 0 when TLS reports the peer's close. A plain send of 0 bytes returns -2
// without setting nWait, so Send waits for POLLOUT and tries again.
long CSMTPConnection::RawSend(const char* pData, size_t nSize, short& nWait)
{
    if (!m_pSsl)
    {
        for (;;)
        {
            ssize_t nSent = send(m_hSocket, pData, nSize, MSG_NOSIGNAL);
            if (nSent >= 0)
                return nSent > 0 ? nSent : -2;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                nWait = POLLOUT;
                return -2;
            }
            m_nLastError = errno;
            return -1;
        }
    }
    // A TLS write can need a read first, e.g. during renegotiation, hence the POLLIN wait on
    // SSL_ERROR_WANT_READ.
    ERR_clear_error();
    size_t nWritten = 0;
    if (SSL_write_ex(m_pSsl, pData, nSize, &nWritten) == 1)
        return static_cast<long>(nWritten);
    switch (SSL_get_error(m_pSsl, 0))
    {
    case SSL_ERROR_WANT_READ:
        nWait = POLLIN;
        return -2;
    case SSL_ERROR_WANT_WRITE:
        nWait = POLLOUT;
        return -2;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        // A nonzero errno names the socket failure beneath TLS; otherwise SMTP_ERROR_TLS stands
        // for the TLS error itself.
        m_nLastError = errno ? errno : SMTP_ERROR_TLS;
        ReportError(Format("CSMTPConnection::Send, TLS failed on the connection to the SMTP "
                           "server %s: %s",
                           m_strServer.c_str(), TlsErrorText().c_str()));
        return -1;
    }
}

// Same return convention as RawSend, except that 0 means a close: recv returning 0, a
// close_notify, or SSL_ERROR_SYSCALL with errno 0. errno is zeroed before SSL_read_ex so that this
// last case can be told apart from a real socket error.
long CSMTPConnection::RawReceive(char* pData, size_t nSize, short& nWait)
{
    if (!m_pSsl)
    {
        for (;;)
        {
            ssize_t nRead = recv(m_hSocket, pData, nSize, 0);
            if (nRead >= 0)
                return nRead;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                nWait = POLLIN;
                return -2;
            }
            m_nLastError = errno;
            return -1;
        }
    }
    ERR_clear_error();
    errno = 0;
    size_t nRead = 0;
    if (SSL_read_ex(m_pSsl, pData, nSize, &nRead) == 1)
        return static_cast<long>(nRead);
    switch (SSL_get_error(m_pSsl, 0))
    {
    case SSL_ERROR_WANT_READ:
        nWait = POLLIN;
        return -2;
    case SSL_ERROR_WANT_WRITE:
        nWait = POLLOUT;
        return -2;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (errno == 0)
            return 0; // closed without close_notify
        m_nLastError = errno;
        return -1;
    default:
        m_nLastError = SMTP_ERROR_TLS;
        ReportError(Format("CSMTPConnection::ReadResponse, TLS failed on the connection to the "
                           "SMTP server %s: %s",
                           m_strServer.c_str(), TlsErrorText().c_str()));
        return -1;
    }
}

// Returning false cancels the message in SendMessage, which then closes the connection.
bool CSMTPConnection::OnSendProgress(size_t, size_t)
{
    return true;
}

// Gets every error text; ReportError has already kept the first one in m_strLastErrorText.
void CSMTPConnection::OnError(const std::string&) {}

void CSMTPConnection::ReportError(const std::string& strError)
{
    // The first text of a failing operation names its cause; later ones name the step.
    if (m_strLastErrorText.empty())
        m_strLastErrorText = strError;
    OnError(strError);
}

// Frees the SSL object, then its context, then closes the socket. The BIO was set with
// BIO_NOCLOSE, so SSL_free leaves the descriptor open for close here. Each handle is reset after
// release, so a second call does nothing.
void CSMTPConnection::CloseSocket()
{
    if (m_pSsl)
    {
        SSL_free(m_pSsl);
        m_pSsl = nullptr;
    }
    if (m_pSslContext)
    {
        SSL_CTX_free(m_pSslContext);
        m_pSslContext = nullptr;
    }
    if (m_hSocket >= 0)
    {
        close(m_hSocket);
        m_hSocket = -1;
    }
}

// Loops until the whole string is written, under one deadline of m_nTimeout ms for the whole
// string rather than per chunk. On failure m_nLastError holds ECANCELED on abort,
// SMTP_ERROR_TIMED_OUT, poll's errno, EPIPE when TLS saw the peer close, or RawSend's own code.
// Send reports no error text itself; its callers do.
bool CSMTPConnection::Send(const std::string& strData)
{
    if (m_hSocket < 0)
    {
        m_nLastError = ENOTCONN;
        return false;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeout);
    size_t nOffset = 0;
    while (nOffset < strData.size())
    {
        if (m_bAborted)
        {
            m_nLastError = ECANCELED;
            return false;
        }
        short nWait = 0;
        long nSent = RawSend(strData.data() + nOffset, strData.size() - nOffset, nWait);
        if (nSent > 0)
        {
            nOffset += static_cast<size_t>(nSent);
            continue;
        }
        if (nSent == -2)
        {
            // A zero-byte plain send asks for no direction, so POLLOUT is assumed.
            int nReady = WaitForSocket(nWait ? nWait : POLLOUT, deadline);
            if (nReady > 0)
                continue;
            m_nLastError = nReady == 0 ? SMTP_ERROR_TIMED_OUT : (nReady == -2 ? ECANCELED : errno);
            return false;
        }
        if (nSent == 0)
            m_nLastError = EPIPE;
        return false;
    }
    return true;
}

// Each reply gets a fresh buffer, which ReadResponse grows as needed.
bool CSMTPConnection::ReadCommandResponse(int nExpectedCode)
{
    std::vector<char> buffer(kInitialResponseBuffer);
    return ReadResponse(buffer, nExpectedCode);
}

// Reads until the data received ends in a complete reply, under one deadline of m_nTimeout ms for
// the whole reply. Except when the socket is already closed, a failure leaves whatever had arrived
// in m_strLastResponse. Success then requires some line of the reply to carry nExpectedCode.
bool CSMTPConnection::ReadResponse(std::vector<char>& buffer, int nExpectedCode)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeout);
    size_t nReceived = 0;
    auto received = [&] { return std::string(buffer.data(), nReceived); };
    for (;;)
    {
        if (m_hSocket < 0)
        {
            m_nLastError = ENOTCONN;
            m_strLastResponse.clear();
            return false;
        }
        // Worked: the first buffer has 256 bytes. After 255 are received one byte is free, so it
        // grows to 4352 before the next read. Once it has reached kMaxResponseSize it fails with
        // EMSGSIZE instead of growing.
        if (buffer.size() - nReceived <= 1)
        {
            if (buffer.size() >= kMaxResponseSize)
            {
                m_nLastError = EMSGSIZE;
                m_strLastResponse = received();
                ReportError("CSMTPConnection::ReadResponse, The response from the SMTP server is "
                            "too long");
                return false;
            }
            buffer.resize(buffer.size() + kResponseBufferGrowth);
        }
        // Read before waiting: TLS may already hold decrypted bytes the socket no longer shows.
        short nWait = 0;
        // size - nReceived - 1 keeps the buffer's last byte unused.
        long nRead = RawReceive(buffer.data() + nReceived, buffer.size() - nReceived - 1, nWait);
        if (nRead == -2)
        {
            int nReady = WaitForSocket(nWait, deadline);
            if (nReady > 0)
                continue;
            m_strLastResponse = received();
            if (nReady == -2)
            {
                m_nLastError = ECANCELED;
                ReportError("CSMTPConnection::ReadResponse, Cancelled while waiting for a "
                            "response from the SMTP server");
            }
            else if (nReady < 0)
                m_nLastError = errno;
            else
            {
                m_nLastError = SMTP_ERROR_TIMED_OUT;
                ReportError("CSMTPConnection::ReadResponse, Timed Out waiting for response from "
                            "SMTP server");
            }
            return false;
        }
        // A negative value here is -1 from RawReceive, with m_nLastError already set.
        if (nRead <= 0)
        {
            // 0: the server closed the connection.
            if (nRead == 0)
                m_nLastError = ECONNRESET;
            m_strLastResponse = received();
            return false;
        }
        nReceived += static_cast<size_t>(nRead);
        if (IsCompleteReply(std::string_view(buffer.data(), nReceived)))
            break;
    }

    m_strLastResponse = received();
    // Any line may carry the expected code; a server may put a notice line before it.
    std::string_view data = m_strLastResponse;
    bool bFound = false;
    // Example: "220-notice\r\n250 ok\r\n" read while 250 is expected sets the code to 220, then to
    // 250 and matches. m_nLastResponseCode ends as the matching line's code, or as the last
    // line's, or 0 when that line has no three leading digits. The data ends in CRLF here, so find
    // never returns npos.
    for (size_t nStart = 0; nStart < data.size() && !bFound;)
    {
        size_t nEnd = data.find("\r\n", nStart);
        std::string_view line = data.substr(nStart, nEnd - nStart);
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) &&
            std::isdigit(static_cast<unsigned char>(line[2])))
        {
            m_nLastResponseCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            bFound = m_nLastResponseCode == nExpectedCode;
        }
        else
            m_nLastResponseCode = 0;
        nStart = nEnd + 2;
    }
    if (!bFound)
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        return false;
    }
    return true;
}

// The first line's text after the code and its separator, e.g. "334 abc\r\n" gives "abc"; a reply
// of four characters or fewer gives an empty text.
std::string CSMTPConnection::ResponseText() const
{
    std::string_view text = m_strLastResponse;
    text = text.size() > 4 ? text.substr(4) : std::string_view();
    size_t nEnd = text.find("\r\n");
    return std::string(text.substr(0, nEnd));
}

// Tries each resolved address in turn with a non-blocking connect, all attempts sharing one
// m_nTimeout deadline, and m_nLastError keeps the reason of the last attempt that failed. With
// strLocal set, the socket is first bound to strLocal's first address of the same family, and an
// address that does not resolve or bind skips that server address. An abort ends the loop without
// trying the rest.
bool CSMTPConnection::ConnectSocket(const std::string& strServer, int nPort,
                                    const std::string& strLocal)
{
    auto failed = [&]
    {
        CloseSocket();
        if (strLocal.empty())
            ReportError(Format("CSMTPConnection::Connect, Could not connect to the SMTP server %s "
                               "on port %d, GetLastError returns: %d",
                               strServer.c_str(), nPort, m_nLastError));
        else
            ReportError(Format("CSMTPConnection::Connect, Could not connect to the SMTP server %s "
                               "on port %d from LocalAddress:%s, GetLastError returns: %d",
                               strServer.c_str(), nPort, strLocal.c_str(), m_nLastError));
        return false;
    };

    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* pServer = nullptr;
    std::string strPort = std::to_string(nPort);
    int nResult = getaddrinfo(strServer.c_str(), strPort.c_str(), &hints, &pServer);
    if (nResult != 0)
    {
        // getaddrinfo has its own error codes; only EAI_SYSTEM leaves a meaningful errno, and
        // every other code becomes EHOSTUNREACH.
        m_nLastError = nResult == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return failed();
    }

    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeout);
    bool bConnected = false;
    for (addrinfo* pAddr = pServer; pAddr && !bConnected; pAddr = pAddr->ai_next)
    {
        // Closes the previous attempt's socket before each new one.
        CloseSocket();
        m_hSocket = socket(pAddr->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_hSocket < 0)
        {
            m_nLastError = errno;
            freeaddrinfo(pServer);
            ReportError(Format("CSMTPConnection::Connect, Failed to create client socket, "
                               "GetLastError returns: %d\n",
                               m_nLastError));
            return false;
        }
        if (!strLocal.empty())
        {
            addrinfo localHints = {};
            localHints.ai_family = pAddr->ai_family;
            localHints.ai_socktype = SOCK_STREAM;
            localHints.ai_flags = AI_PASSIVE;
            addrinfo* pLocal = nullptr;
            nResult = getaddrinfo(strLocal.c_str(), nullptr, &localHints, &pLocal);
            if (nResult != 0)
            {
                m_nLastError = nResult == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
                continue;
            }
            int nBind = bind(m_hSocket, pLocal->ai_addr, pLocal->ai_addrlen);
            // errno is saved right after bind, so a failed bind's reason is kept whatever
            // freeaddrinfo does.
            m_nLastError = errno;
            freeaddrinfo(pLocal);
            if (nBind != 0)
                continue;
        }
        if (connect(m_hSocket, pAddr->ai_addr, pAddr->ai_addrlen) == 0)
        {
            bConnected = true;
            break;
        }
        // EINPROGRESS is the normal answer of a non-blocking connect; the outcome is read from
        // SO_ERROR once the socket becomes writable.
        if (errno != EINPROGRESS)
        {
            m_nLastError = errno;
            continue;
        }
        int nReady = WaitForSocket(POLLOUT, deadline);
        if (nReady == -2)
        {
            m_nLastError = ECANCELED;
            break;
        }
        if (nReady <= 0)
        {
            m_nLastError = nReady == 0 ? SMTP_ERROR_TIMED_OUT : errno;
            continue;
        }
        int nError = 0;
        socklen_t nLen = sizeof(nError);
        if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0)
            nError = errno;
        if (nError == 0)
            bConnected = true;
        else
            m_nLastError = nError;
    }
    freeaddrinfo(pServer);
    return bConnected ? true : failed();
}

// Ends any earlier session, checks the arguments and connects. With SMTP_TLS the handshake comes
// before the 220 greeting. Plain HELO is used only with no login and no security; otherwise EHLO,
// then STARTTLS and login as required. On failure abandon closes the connection and restores
// m_nLastError, which CloseConnection would otherwise overwrite.
bool CSMTPConnection::Connect(const std::string& strServer, int nMethod, const std::string& strUser,
                              const std::string& strPassword, int nPort,
                              const std::string& strLocalAddress)
{
    m_strLastErrorText.clear();
    m_nLastError = 0;
    if (m_hSocket >= 0 || m_bConnected)
    {
        CloseSocket();
        m_bConnected = false;
    }

    // "auto" takes the local host name; any other value is used as given.
    std::string strHelo = m_strHeloHost == "auto" ? LocalHostName() : m_strHeloHost;
    // Refused before anything is sent: these texts go into commands in clear.
    std::string strBad;
    if (nMethod < AUTH_NONE || nMethod > AUTH_LOGIN_PLAIN)
        strBad = Format("Unknown authentication method %d", nMethod);
    else if (m_nSecurity < SMTP_SECURITY_NONE || m_nSecurity > SMTP_TLS)
        strBad = Format("Unknown connection security %d", m_nSecurity);
    else if (strHelo.empty() || HasLineBreakOrNul(strHelo) ||
             strHelo.find_first_of(" \t") != std::string::npos)
        strBad = "The HELO host name is empty or contains white space, a line break or NUL";
    else if (nMethod == AUTH_LOGIN_PLAIN &&
             (HasLineBreakOrNul(strUser) || HasLineBreakOrNul(strPassword)))
        strBad = "The user name or password contains a line break or NUL character";
    // The user name and password are checked only for AUTH_LOGIN_PLAIN, which sends them as plain
    // lines; the other methods send them in base64.
    if (!strBad.empty())
    {
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::Connect, " + strBad);
        return false;
    }

    if (m_bAborted)
    {
        m_nLastError = ECANCELED;
        ReportError("CSMTPConnection::Connect, Cancelled");
        return false;
    }
    m_strServer = strServer;
    m_nPort = nPort;
    if (!ConnectSocket(strServer, nPort, strLocalAddress))
        return false;
    m_bConnected = true;

    // Only a server that answered with an unexpected reply is still listening for QUIT.
    auto abandon = [&]
    {
        int nError = m_nLastError;
        CloseConnection(nError == SMTP_ERROR_UNEXPECTED_REPLY || nError == SMTP_ERROR_INSECURE);
        m_nLastError = nError;
        return false;
    };
    if (m_nSecurity == SMTP_TLS && !StartTls())
        return abandon();
    if (!ReadCommandResponse(220))
    {
        ReportError("CSMTPConnection::Connect, An unexpected SMTP login response was received");
        return abandon();
    }
    // Every HELO and EHLO of this session, including the one after STARTTLS, uses this name.
    m_strHeloHostUsed = strHelo;
    bool bOk = nMethod == AUTH_NONE && m_nSecurity == SMTP_SECURITY_NONE
                   ? ConnectSMTP()
                   : ConnectESMTP(nMethod, strUser, strPassword);
    if (!bOk)
    {
        if (m_nLastError != SMTP_ERROR_TLS && m_nLastError != SMTP_ERROR_INSECURE)
            ReportError("CSMTPConnection::Connect, An unexpected HELO/EHLO response was received");
        return abandon();
    }
    return true;
}

// Builds a new context and SSL object on the connected socket. It requires TLS 1.2 or later and a
// certificate that chains to the default CA paths and matches m_strServer, then drives SSL_connect
// through WaitForSocket under one m_nTimeout deadline. failed turns a zero or unexpected-reply
// code into SMTP_ERROR_TLS before reporting.
bool CSMTPConnection::StartTls()
{
    auto failed = [&](const std::string& strWhy)
    {
        if (m_nLastError == 0 || m_nLastError == SMTP_ERROR_UNEXPECTED_REPLY)
            m_nLastError = SMTP_ERROR_TLS;
        ReportError(Format("CSMTPConnection::StartTls, The TLS handshake with the SMTP server %s "
                           "on port %d failed: %s",
                           m_strServer.c_str(), m_nPort, strWhy.c_str()));
        return false;
    };
    ERR_clear_error();
    m_nLastError = 0;
    m_pSslContext = SSL_CTX_new(TLS_client_method());
    if (!m_pSslContext)
        return failed(TlsErrorText());
    // The system's CA store; SSL_CERT_FILE and SSL_CERT_DIR move it, as for every OpenSSL
    // program.
    if (SSL_CTX_set_min_proto_version(m_pSslContext, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(m_pSslContext) != 1)
        return failed(TlsErrorText());
    // With SSL_VERIFY_PEER the handshake fails on a certificate that does not verify, including a
    // mismatch with the host or address set below.
    SSL_CTX_set_verify(m_pSslContext, SSL_VERIFY_PEER, nullptr);
    m_pSsl = SSL_new(m_pSslContext);
    if (!m_pSsl)
        return failed(TlsErrorText());
    BIO* pBio = BIO_new(NoSignalSocketMethod());
    if (!pBio)
        return failed(TlsErrorText());
    BIO_set_fd(pBio, m_hSocket, BIO_NOCLOSE);
    SSL_set_bio(m_pSsl, pBio, pBio);
    // A wildcard such as *.example.org still matches, but a partial one such as w*.example.org
    // does not.
    SSL_set_hostflags(m_pSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsNumericAddress(m_strServer))
    {
        // An address is checked against the certificate's IP entries; SNI carries names only.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), m_strServer.c_str()) != 1)
            return failed(TlsErrorText());
    }
    else if (SSL_set_tlsext_host_name(m_pSsl, m_strServer.c_str()) != 1 ||
             SSL_set1_host(m_pSsl, m_strServer.c_str()) != 1)
        return failed(TlsErrorText());

    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nTimeout);
    for (;;)
    {
        ERR_clear_error();
        errno = 0;
        int nResult = SSL_connect(m_pSsl);
        if (nResult == 1)
            return true;
        // WANT_READ and WANT_WRITE only mean the non-blocking socket must become ready, after
        // which SSL_connect is called again.
        int nError = SSL_get_error(m_pSsl, nResult);
        if (nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE)
        {
            int nReady = WaitForSocket(nError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            if (nReady > 0)
                continue;
            m_nLastError = nReady == 0 ? SMTP_ERROR_TIMED_OUT : (nReady == -2 ? ECANCELED : errno);
            return failed(nReady == 0 ? "timed out" : nReady == -2 ? "cancelled" : "poll failed");
        }
        // A verification failure gives the clearest reason, so it is checked before the error
        // queue.
        long nVerify = SSL_get_verify_result(m_pSsl);
        if (nVerify != X509_V_OK)
            return failed(Format("the certificate was not accepted: %s",
                                 X509_verify_cert_error_string(nVerify)));
        std::string strWhy = TlsErrorText();
        if (strWhy.empty())
        {
            // An empty error queue means the socket failed or closed; errno was zeroed before
            // SSL_connect, so 0 here means the server closed.
            m_nLastError = errno ? errno : ECONNRESET;
            strWhy = errno ? Format("socket error %d", errno) : "the server closed the connection";
        }
        return failed(strWhy);
    }
}

// Records whether STARTTLS is offered. When called again after the handshake, it replaces that
// value with what the server offers over TLS.
bool CSMTPConnection::SendEhlo()
{
    if (!Send(Format("EHLO %s\r\n", m_strHeloHostUsed.c_str())))
    {
        ReportError("CSMTPConnection::ConnectESMTP, An unexpected error occurred while sending "
                    "the EHLO command");
        return false;
    }
    if (!ReadCommandResponse(250))
    {
        ReportError("CSMTPConnection::ConnectESMTP, An unexpected response was received occurred "
                    "while sending the EHLO command");
        return false;
    }
    m_bStartTlsOffered = HasExtension(m_strLastResponse, "STARTTLS");
    return true;
}

// Does nothing when TLS is already up, or under SMTP_SECURITY_NONE or SMTP_TLS. When STARTTLS is
// not offered, the session goes on in clear only under SMTP_STARTTLS_WHEN_OFFERED with AUTH_NONE;
// every other case fails with SMTP_ERROR_INSECURE.
bool CSMTPConnection::NegotiateStartTls(int nMethod)
{
    if (m_pSsl || m_nSecurity == SMTP_SECURITY_NONE || m_nSecurity == SMTP_TLS)
        return true;
    if (!m_bStartTlsOffered)
    {
        if (m_nSecurity == SMTP_STARTTLS_WHEN_OFFERED && nMethod == AUTH_NONE)
            return true;
        m_nLastError = SMTP_ERROR_INSECURE;
        if (m_nSecurity == SMTP_STARTTLS_REQUIRED)
            ReportError(Format("CSMTPConnection::Connect, The SMTP server %s on port %d does not "
                               "offer STARTTLS, which the connection security requires",
                               m_strServer.c_str(), m_nPort));
        else
            ReportError(Format("CSMTPConnection::Connect, The SMTP server %s on port %d does not "
                               "offer STARTTLS; the login is not sent in clear text",
                               m_strServer.c_str(), m_nPort));
        return false;
    }
    if (!Send("STARTTLS\r\n"))
    {
        ReportError("CSMTPConnection::Connect, An unexpected error occurred while sending the "
                    "STARTTLS command");
        return false;
    }
    if (!ReadCommandResponse(220))
    {
        ReportError(Format("CSMTPConnection::Connect, The SMTP server %s on port %d refused "
                           "STARTTLS: %s",
                           m_strServer.c_str(), m_nPort, ResponseText().c_str()));
        // SMTP_ERROR_INSECURE replaces the read's own code, so abandon still sends QUIT to this
        // server.
        m_nLastError = SMTP_ERROR_INSECURE;
        return false;
    }
    // Anything after the reply came in clear before the handshake (RFC 3207 section 6): a
    // reply injected there would be taken as if it came over TLS.
    if (!IsSingleReply(m_strLastResponse))
    {
        m_nLastError = SMTP_ERROR_TLS;
        ReportError(Format("CSMTPConnection::Connect, The SMTP server %s on port %d sent data "
                           "after its STARTTLS reply",
                           m_strServer.c_str(), m_nPort));
        return false;
    }
    if (!StartTls())
        return false;
    // The capabilities learnt in clear are void (RFC 3207 section 4.2).
    return SendEhlo();
}

// Plain HELO announces no extensions, so neither STARTTLS nor a login follows it.
bool CSMTPConnection::ConnectSMTP()
{
    if (!Send(Format("HELO %s\r\n", m_strHeloHostUsed.c_str())))
    {
        ReportError("CSMTPConnection::ConnectSMTP, An unexpected error occurred while sending the "
                    "HELO command");
        return false;
    }
    return ReadCommandResponse(250);
}

// After EHLO and any STARTTLS, the chosen login runs; AUTH_NONE and any other method value end
// here with success. The HELO fallback clears the EHLO error text so that a successful HELO leaves
// no stale error.
bool CSMTPConnection::ConnectESMTP(int nMethod, const std::string& strUser,
                                   const std::string& strPassword)
{
    if (!SendEhlo())
    {
        // A server that knows only HELO can still take a message without a login, in clear
        // where the user allows it or over TLS from the start.
        bool bHelo = nMethod == AUTH_NONE && m_nSecurity != SMTP_STARTTLS_REQUIRED &&
                     m_nLastError == SMTP_ERROR_UNEXPECTED_REPLY;
        if (!bHelo)
            return false;
        m_strLastErrorText.clear();
        m_bStartTlsOffered = false;
        return ConnectSMTP();
    }
    if (!NegotiateStartTls(nMethod))
        return false;
    switch (nMethod)
    {
    case AUTH_CRAM_MD5:
        return CramLogin(strUser, strPassword);
    case AUTH_LOGIN:
        return AuthLogin(strUser, strPassword);
    case AUTH_LOGIN_PLAIN:
        return AuthLoginPlain(strUser, strPassword);
    default:
        return true;
    }
}

// Sends AUTH LOGIN, then the base64 user name and the base64 password, each only after a 334
// prompt that asks for it; 235 means the login succeeded.
bool CSMTPConnection::AuthLogin(const std::string& strUser, const std::string& strPassword)
{
    if (!Send("AUTH LOGIN\r\n"))
    {
        ReportError("CSMTPConnection::AuthLogin, An unexpected error occurred while sending the "
                    "AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLogin, Server does not support AUTH LOGIN");
        return false;
    }
    if (!IsLoginPrompt(ResponseText(), "user"))
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        ReportError("CSMTPConnection::AuthLogin, An unexpected request received when expecting "
                    "username request");
        return false;
    }
    if (!Send(Base64Encode(strUser) + "\r\n"))
    {
        ReportError("CSMTPConnection::AuthLogin, An unexpected error occurred while sending the "
                    "username");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLogin, Server did not respond correctly to AUTH LOGIN "
                    "username field");
        return false;
    }
    if (!IsLoginPrompt(ResponseText(), "pass"))
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        ReportError("CSMTPConnection::AuthLogin, An unexpected request received when expecting "
                    "password request");
        return false;
    }
    if (!Send(Base64Encode(strPassword) + "\r\n"))
    {
        ReportError("CSMTPConnection::AuthLogin, An unexpected error occurred while sending the "
                    "password");
        return false;
    }
    if (!ReadCommandResponse(235))
    {
        ReportError("CSMTPConnection::AuthLogin, AUTH LOGIN authentication was unsuccessful");
        return false;
    }
    return true;
}

// The 334 text is the base64 challenge. The answer is base64 of "user digest", where the digest is
// the hex HMAC-MD5 of the decoded challenge keyed with the password. A challenge that does not
// decode, or a failed HMAC, stops the login before anything is sent.
bool CSMTPConnection::CramLogin(const std::string& strUser, const std::string& strPassword)
{
    if (!Send("AUTH CRAM-MD5\r\n"))
    {
        ReportError("CSMTPConnection::CramLogin, An unexpected error occurred while sending the "
                    "AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::CramLogin, Server does not support AUTH CRAM-MD5");
        return false;
    }
    std::string strChallenge;
    std::string strDigest;
    if (Base64Decode(ResponseText(), strChallenge))
        strDigest = HmacMd5Hex(strPassword, strChallenge);
    if (strDigest.empty())
    {
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        ReportError("CSMTPConnection::CramLogin, An unexpected request received when expecting "
                    "the challenge");
        return false;
    }
    if (!Send(Base64Encode(strUser + " " + strDigest) + "\r\n"))
    {
        ReportError("CSMTPConnection::CramLogin, An unexpected error occurred while sending the "
                    "digest");
        return false;
    }
    if (!ReadCommandResponse(235))
    {
        ReportError("CSMTPConnection::CramLogin, AUTH CRAM-MD5 authentication was unsuccessful");
        return false;
    }
    return true;
}

// Sends the user name and password as plain text lines, each only after a reply whose text is
// exactly "Username:" or "Password:"; this is why Connect refuses line breaks in them for this
// method.
bool CSMTPConnection::AuthLoginPlain(const std::string& strUser, const std::string& strPassword)
{
    if (!Send("AUTH LOGIN PLAIN\r\n"))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, An unexpected error occurred while sending "
                    "the AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, Server does not support AUTH LOGIN PLAIN");
        return false;
    }
    // Without the prompt nothing is sent, and no reply would come to wait for.
    auto prompted = [&](const char* pszPrompt)
    {
        if (ResponseText() == pszPrompt)
            return true;
        m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
        return false;
    };
    if (!prompted("Username:") || !Send(strUser + "\r\n") || !ReadCommandResponse(334))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, Server did not response correctly to AUTH "
                    "LOGIN PLAIN username field");
        return false;
    }
    if (!prompted("Password:") || !Send(strPassword + "\r\n") || !ReadCommandResponse(235))
    {
        ReportError("CSMTPConnection::AuthLoginPlain, AUTH LOGIN PLAIN authentication was "
                    "unsuccessful");
        return false;
    }
    return true;
}

// Only the address goes into the command; the name is for header lines. Any code other than 250,
// 251 included, counts as a refusal.
bool CSMTPConnection::SendRCPTForRecipient(const CSMTPAddress& recipient)
{
    if (!Send(Format("RCPT TO:<%s>\r\n", recipient.m_strEmailAddress.c_str())))
    {
        ReportError(Format("CSMTPConnection::SendRCPTForRecipient, Failed in call to send RCPT "
                           "command, GetLastError returns: %d",
                           m_nLastError));
        return false;
    }
    if (!ReadCommandResponse(250))
    {
        ReportError(
            "CSMTPConnection::SendRCPTForRecipient, An unexpected RCPT response was received");
        return false;
    }
    return true;
}

// Renders the part's header and body, then its children in order, then its footer. All pieces pass
// through the same stuffer, so line starts and a trailing CR carry over from one piece to the
// next. Each piece keeps an error format with one %d for m_nLastError.
void CSMTPConnection::CollectBodyPart(const CSMTPBodyPart& part, CDotStuffer& stuffer,
                                      std::vector<CDataPiece>& arrPieces)
{
    arrPieces.push_back({stuffer.Feed(part.GetHeader()),
                         "CSMTPConnection::SendBodyPart, Failed in call to send body parts "
                         "header, GetLastError returns: %d"});
    arrPieces.push_back({stuffer.Feed(part.GetBody()),
                         "CSMTPConnection::SendBodyPart, Failed in call to send body parts body, "
                         "GetLastError returns: %d"});
    for (size_t i = 0; i < part.GetNumberOfChildren(); ++i)
        CollectBodyPart(*part.GetChild(i), stuffer, arrPieces);
    arrPieces.push_back({stuffer.Feed(part.GetFooter()),
                         "CSMTPConnection::SendBodyPart, Failed in call to send body parts "
                         "footer, GetLastError returns: %d"});
}

// Keeps the reply and code that caused the failure, since RSET's own reply would replace them, and
// restores SMTP_ERROR_UNEXPECTED_REPLY whatever RSET did.
void CSMTPConnection::ResetTransaction()
{
    // Only a server that answered still holds the open transaction; RSET (RFC 5321 4.1.1.5)
    // ends it so that the next message on this session is not refused as a nested MAIL.
    if (m_nLastError != SMTP_ERROR_UNEXPECTED_REPLY)
        return;
    std::string strResponse = m_strLastResponse;
    int nCode = m_nLastResponseCode;
    if (Send("RSET\r\n"))
        ReadCommandResponse(250);
    m_strLastResponse = strResponse;
    m_nLastResponseCode = nCode;
    m_nLastError = SMTP_ERROR_UNEXPECTED_REPLY;
}

// Validates the message, then sends MAIL FROM, one RCPT for each To, Cc and Bcc address, and DATA.
// The whole message is rendered and dot-stuffed in memory before any of it is sent, so
// OnSendProgress gets an exact total. One refused recipient fails the whole message, after RSET.
bool CSMTPConnection::SendMessage(const CSMTPMessage& message)
{
    m_strLastErrorText.clear();
    m_nLastError = 0;
    if (!m_bConnected)
    {
        m_nLastError = ENOTCONN;
        ReportError("CSMTPConnection::SendMessage, Not connected to an SMTP server");
        return false;
    }
    // Refused before anything is sent: a line break in a header text or an envelope address
    // would let it add header lines or SMTP commands.
    std::string strInvalid = message.Validate();
    if (!strInvalid.empty())
    {
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::SendMessage, The message was not sent: " + strInvalid);
        return false;
    }

    if (!Send(Format("MAIL FROM:<%s>\r\n", message.m_From.m_strEmailAddress.c_str())))
    {
        ReportError(Format("CSMTPConnection::SendMessage, Failed in call to send MAIL command, "
                           "GetLastError returns: %d",
                           m_nLastError));
        return false;
    }
    if (!ReadCommandResponse(250))
    {
        // A refused MAIL opens no transaction, so no RSET follows it.
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::SendMessage, An unexpected MAIL response was received");
        return false;
    }
    for (const auto* pList : {&message.m_arrTo, &message.m_arrCc, &message.m_arrBcc})
        for (const CSMTPAddress& recipient : *pList)
            if (!SendRCPTForRecipient(recipient))
            {
                ResetTransaction();
                return false;
            }

    // If the send fails the read is skipped, and ResetTransaction then sends RSET only when the
    // server answered DATA with a code other than 354.
    if (!Send("DATA\r\n") || !ReadCommandResponse(354))
    {
        ResetTransaction();
        m_nLastError = SMTP_ERROR_BAD_REPLY;
        ReportError("CSMTPConnection::SendMessage, An unexpected DATA response was received");
        return false;
    }

    CDotStuffer stuffer;
    std::vector<CDataPiece> arrPieces;
    arrPieces.push_back({stuffer.Feed(message.GetHeader()),
                         "CSMTPConnection::SendMessage, Failed in call to send the header, "
                         "GetLastError returns: %d"});
    arrPieces.push_back({stuffer.Feed("\r\n"),
                         "CSMTPConnection::SendMessage, Failed in call to send the header / body "
                         "separator, GetLastError returns: %d"});
    CollectBodyPart(message.m_RootPart, stuffer, arrPieces);
    // Finish adds the LF owed by a trailing CR, then CRLF . CRLF ends the data; a body that
    // already ends in CRLF therefore leaves an empty line before the dot.
    arrPieces.push_back({stuffer.Finish() + "\r\n.\r\n",
                         "CSMTPConnection::SendMessage, Failed in call to send end of message "
                         "indicator, GetLastError returns: %d"});

    // Worked: pieces of 500, 2, 1200 and 5 bytes give nTotal 1707 and progress calls with 500,
    // 502, 1702 and 1707.
    size_t nTotal = 0;
    for (const CDataPiece& piece : arrPieces)
        nTotal += piece.strData.size();
    size_t nSent = 0;
    for (const CDataPiece& piece : arrPieces)
    {
        if (!Send(piece.strData))
        {
            ReportError(Format(piece.pszError, m_nLastError));
            return false;
        }
        nSent += piece.strData.size();
        if (!OnSendProgress(nSent, nTotal))
        {
            // The data cannot be taken back: only closing the connection stops the message.
            m_nLastError = ECANCELED;
            ReportError("CSMTPConnection::SendMessage, Sending of the message was cancelled");
            CloseConnection(false);
            return false;
        }
    }
    // 250 after the final dot means the server has taken the message.
    if (!ReadCommandResponse(250))
    {
        ReportError(
            "CSMTPConnection::SendMessage, An unexpected end of message response was received");
        return false;
    }
    return true;
}

// Starts a fresh error record, so the text left afterwards is that of this disconnect.
bool CSMTPConnection::Disconnect(bool bGracefully)
{
    m_strLastErrorText.clear();
    m_nLastError = 0;
    return CloseConnection(bGracefully);
}

// Gracefully: sends QUIT and waits for 221 (the reply is awaited even when the send failed), then
// sends a TLS close_notify; the result is true only when both the send and the reply succeeded.
// Either way the connection is marked closed and the socket released. When not connected, the
// result is false with an error text.
bool CSMTPConnection::CloseConnection(bool bGracefully)
{
    bool bSuccess = false;
    if (!m_bConnected)
    {
        ReportError("CSMTPConnection::Disconnect, Already disconnected from SMTP server, doing "
                    "nothing");
    }
    else if (bGracefully)
    {
        bool bSent = Send("QUIT\r\n");
        if (!bSent)
            ReportError(Format("CSMTPConnection::Disconnect, Failed in call to send QUIT command, "
                               "GetLastError returns: %d",
                               m_nLastError));
        if (ReadCommandResponse(221))
        {
            bSuccess = bSent;
            if (m_pSsl && bSuccess)
                SSL_shutdown(m_pSsl); // close_notify, not waiting for the server's
        }
        else
        {
            m_nLastError = SMTP_ERROR_BAD_REPLY;
            ReportError("CSMTPConnection::Disconnect, An unexpected QUIT response was received");
        }
    }
    m_bConnected = false;
    CloseSocket();
    return bSuccess;
}
} // namespace qv::smtp
