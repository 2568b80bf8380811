/*
 * Tests that the SMTP client secures its session as configured, refuses insecure sessions before
 * any mail or credentials leave it, and can be aborted from another thread. Each case starts a
 * fresh test server, which may offer STARTTLS, speak TLS from the start, or neither, with a
 * certificate from a suite-wide set. The client connects, and the test reads back the delivered
 * message and the envelope record the server writes. CStartTlsStripper sits between client and
 * server to record every client byte and, when asked, remove the STARTTLS offer. CSilentListener
 * accepts TCP connections but never answers, so only an abort can end the client's wait.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "SmtpTestServer.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "common/Base64.h"
#include "smtp/SMTPConnection.h"

namespace qv::smtp
{
namespace
{
namespace fs = std::filesystem;
using test::CTestCertificates;
using test::SmtpTestTls;
using ::testing::HasSubstr;

// The stripped-STARTTLS test looks for these values as they are and in Base64, the form AUTH LOGIN
// sends them in, so neither form may show up in what the client sent.
const std::string kUser = "monitor";
const std::string kPassword = "s3cret pass";

// A man in the middle between client and server: relays both ways, keeps what the client sent,
// and when told to strip, removes STARTTLS from the server's EHLO replies.
class CStartTlsStripper
{
public:
    // Binds the listening socket to a loopback port before the relay thread starts, so Port() is
    // valid as soon as the constructor returns.
    CStartTlsStripper(int nServerPort, bool bStrip) : m_nServerPort(nServerPort), m_bStrip(bStrip)
    {
        m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_hListen, 1);
        socklen_t nLen = sizeof(addr);
        // The port in addr is zero from its value-initialisation, so bind lets the kernel choose a
        // free port; getsockname reads back which one it chose.
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
        // The pipe wakes the relay thread: the destructor writes one byte to m_hStop[1], and each
        // poll in Relay also watches m_hStop[0].
        pipe2(m_hStop, O_CLOEXEC);
        m_thread = std::thread([this] { Relay(); });
    }

    // The write has to come before join: without it, a Relay still blocked in poll (for example
    // because no client ever connected) would never return and join would hang. The descriptors
    // are closed only after join, because the thread still polls them until then.
    ~CStartTlsStripper()
    {
        (void)!write(m_hStop[1], "x", 1);
        m_thread.join();
        close(m_hListen);
        close(m_hStop[0]);
        close(m_hStop[1]);
    }

    int Port() const { return m_nPort; }

    // The copy is taken under the mutex because the relay thread keeps appending to
    // m_strFromClient while the test reads it.
    std::string ClientBytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strFromClient;
    }

private:
    // Runs on the relay thread. It accepts a single client, opens its own connection to the real
    // server, and copies bytes both ways until either side closes, a send falls short, or a stop
    // byte arrives. Each socket is closed on the way out.
    void Relay()
    {
        pollfd accept[2] = {{m_hListen, POLLIN, 0}, {m_hStop[0], POLLIN, 0}};
        // A stop byte or a failed poll before any client arrives ends the thread with nothing to
        // close.
        if (poll(accept, 2, -1) <= 0 || accept[1].revents)
            return;
        // Only the first connection is relayed; the backlog of 1 set in the constructor matches
        // this.
        int hClient = ::accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
        int hServer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_nServerPort));
        if (connect(hServer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        {
            std::string strPending; // server bytes not yet forwarded: lines are edited whole
            for (;;)
            {
                pollfd fds[3] = {
                    {hClient, POLLIN, 0}, {hServer, POLLIN, 0}, {m_hStop[0], POLLIN, 0}};
                // A stop byte ends the loop even in the middle of a session, and so does any poll
                // failure.
                if (poll(fds, 3, -1) <= 0 || fds[2].revents)
                    break;
                char buffer[4096];
                if (fds[0].revents)
                {
                    ssize_t n = read(hClient, buffer, sizeof(buffer));
                    if (n <= 0)
                        break;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        // Client bytes are recorded before they are forwarded, so ClientBytes also
                        // holds bytes the server never got to read. After STARTTLS these are TLS
                        // records, which is why the AUTH text cannot appear in them.
                        m_strFromClient.append(buffer, static_cast<size_t>(n));
                    }
                    if (send(hServer, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                        break;
                }
                if (fds[1].revents)
                {
                    ssize_t n = read(hServer, buffer, sizeof(buffer));
                    if (n <= 0)
                        break;
                    strPending.append(buffer, static_cast<size_t>(n));
                    // Unedited, the bytes go on at once: after STARTTLS they are no lines.
                    size_t nEnd = m_bStrip ? strPending.rfind("\r\n") : strPending.size() - 2;
                    // In stripping mode, bytes with no complete line yet wait in strPending. A
                    // STARTTLS line split across two reads therefore still reaches the search in
                    // one piece.
                    if (nEnd == std::string::npos)
                        continue;
                    // Everything up to and including the last CRLF is forwarded, and any partial
                    // line stays behind. When not stripping, nEnd + 2 equals the pending size, so
                    // the whole buffer goes on.
                    std::string strLines = strPending.substr(0, nEnd + 2);
                    strPending.erase(0, nEnd + 2);
                    // The 14 bytes erased are the whole matched line: 4 for "250-", 8 for
                    // "STARTTLS", 2 for CRLF. The other EHLO lines stay as they were.
                    for (size_t nAt; m_bStrip && (nAt = strLines.find("250-STARTTLS\r\n")) !=
                                                     std::string::npos;)
                        strLines.erase(nAt, 14);
                    if (send(hClient, strLines.data(), strLines.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(strLines.size()))
                        break;
                }
            }
        }
        close(hServer);
        close(hClient);
    }

    int m_nServerPort;
    bool m_bStrip;
    int m_hListen = -1;
    int m_nPort = 0;
    int m_hStop[2] = {-1, -1};
    // Mutable so the const ClientBytes can lock it.
    mutable std::mutex m_mutex;
    std::string m_strFromClient;
    std::thread m_thread;
};

class SMTPTlsTest : public ::testing::Test
{
protected:
    // The certificates are made once for the whole suite and shared by every case through
    // s_pCertificates; TearDownTestSuite deletes them.
    static void SetUpTestSuite()
    {
        s_pCertificates = new CTestCertificates();
        std::string strError;
        ASSERT_TRUE(s_pCertificates->Make(strError)) << strError;
        s_pCertificates->TrustTestCaOnly();
    }

    static void TearDownTestSuite()
    {
        delete s_pCertificates;
        s_pCertificates = nullptr;
    }

    // The certificate name picks the file pair; "other", for example, serves other.pem with
    // other.key. The refusal cases use this to present a certificate for another address or from
    // an untrusted CA.
    static void StartServer(test::CSmtpTestServer& server, SmtpTestTls tls,
                            const std::string& strCertificate = "loopback")
    {
        std::string strError;
        ASSERT_TRUE(server.Start(strError, tls, s_pCertificates->Path(strCertificate + ".pem"),
                                 s_pCertificates->Path(strCertificate + ".key")))
            << strError;
    }

    // The subject carries the case name, which lets the delivery test match the stored message to
    // the case that sent it.
    static CSMTPMessage MakeMessage(const std::string& strSubject)
    {
        CSMTPMessage message;
        message.SetMime(true);
        message.AddRecipients("admin@example.org");
        message.m_From = CSMTPAddress("Quorvane", "quorvane@localhost");
        message.m_strSubject = strSubject;
        message.AddTextBody("Resource 'CPU' triggered.");
        return message;
    }

    // Each case uses a new server, so msg-1.json is the envelope record of that case's single
    // message.
    static std::string Envelope(const test::CSmtpTestServer& server)
    {
        return test::ReadFile(server.Folder() / "msg-1.json");
    }

    static CTestCertificates* s_pCertificates;
};

CTestCertificates* SMTPTlsTest::s_pCertificates = nullptr;

// One delivery case: which TLS mode the server offers, which security setting and login method the
// client uses, and whether the session must end up encrypted.
struct CDeliveryCase
{
    const char* pszName;
    SmtpTestTls tls;
    int nSecurity;
    int nMethod;
    bool bEncrypted;
};

TEST_F(SMTPTlsTest, MessagesArriveOverTheChosenSecurity)
{
    // The last two cases are the ones that stay unencrypted. In the first, STARTTLS is merely
    // allowed and the server does not offer it. In the second, security is set to none even though
    // STARTTLS is offered, and the login is still accepted.
    const CDeliveryCase kCases[] = {
        {"STARTTLS when offered, with login", SmtpTestTls::StartTls, SMTP_STARTTLS_WHEN_OFFERED,
         AUTH_LOGIN, true},
        {"STARTTLS required, no login", SmtpTestTls::StartTls, SMTP_STARTTLS_REQUIRED, AUTH_NONE,
         true},
        {"TLS from the start, with login", SmtpTestTls::Implicit, SMTP_TLS, AUTH_LOGIN, true},
        {"TLS from the start, no login", SmtpTestTls::Implicit, SMTP_TLS, AUTH_NONE, true},
        {"STARTTLS when offered, not offered, no login", SmtpTestTls::None,
         SMTP_STARTTLS_WHEN_OFFERED, AUTH_NONE, false},
        {"none chosen, STARTTLS offered", SmtpTestTls::StartTls, SMTP_SECURITY_NONE, AUTH_LOGIN,
         false},
    };
    for (const CDeliveryCase& c : kCases)
    {
        // SCOPED_TRACE adds the case name to every failure raised inside this loop pass.
        SCOPED_TRACE(c.pszName);
        test::CSmtpTestServer server;
        StartServer(server, c.tls);
        CSMTPConnection connection;
        connection.SetTimeout(10000);
        connection.SetSecurity(c.nSecurity);
        ASSERT_TRUE(connection.Connect("127.0.0.1", c.nMethod, kUser, kPassword, server.Port()))
            << connection.GetLastErrorText();
        // IsEncrypted reflects the session after Connect, so a STARTTLS upgrade must already have
        // happened by then.
        EXPECT_EQ(connection.IsEncrypted(), c.bEncrypted);
        ASSERT_TRUE(connection.SendMessage(MakeMessage(c.pszName)))
            << connection.GetLastErrorText();
        EXPECT_TRUE(connection.Disconnect()) << connection.GetLastErrorText();
        // The server stores the message asynchronously, so the test waits up to 10 seconds for it
        // before reading it.
        ASSERT_TRUE(server.WaitForMessages(1, 10000));
        EXPECT_THAT(server.Messages()[0], HasSubstr(std::string("Subject: ") + c.pszName));
        std::string strEnvelope = Envelope(server);
        // The regex accepts "TLSv1.2" or "TLSv1.3" in the envelope; an unencrypted session is
        // recorded as null.
        if (c.bEncrypted)
            EXPECT_THAT(strEnvelope, ::testing::ContainsRegex("\"tls\": \"TLSv1\\.[23]\""));
        else
            EXPECT_THAT(strEnvelope, HasSubstr("\"tls\": null"));
        // The envelope records the login name only when AUTH_LOGIN was used.
        EXPECT_THAT(strEnvelope, HasSubstr(c.nMethod == AUTH_LOGIN ? "\"login\": \"monitor\""
                                                                   : "\"login\": null"));
    }
}

// One case that must be refused: the server setup, the client settings, the error code expected,
// and a piece of the error text.
struct CRefusalCase
{
    const char* pszName;
    SmtpTestTls tls;
    const char* pszCertificate;
    int nSecurity;
    int nMethod;
    int nError;
    const char* pszText; // in the first error text, after the server's address and port
};

TEST_F(SMTPTlsTest, InsecureSessionsAreRefusedBeforeAnythingIsSent)
{
    // The two SMTP_ERROR_INSECURE cases fail before any TLS, because nothing secure was offered.
    // The four SMTP_ERROR_TLS cases fail while checking the certificate, for both STARTTLS and TLS
    // from the start.
    const CRefusalCase kCases[] = {
        {"STARTTLS required, not offered", SmtpTestTls::None, "loopback", SMTP_STARTTLS_REQUIRED,
         AUTH_NONE, SMTP_ERROR_INSECURE,
         "does not offer STARTTLS, which the connection security "
         "requires"},
        {"login, STARTTLS not offered", SmtpTestTls::None, "loopback", SMTP_STARTTLS_WHEN_OFFERED,
         AUTH_LOGIN, SMTP_ERROR_INSECURE, "the login is not sent in clear text"},
        {"certificate for another address", SmtpTestTls::StartTls, "other", SMTP_STARTTLS_REQUIRED,
         AUTH_LOGIN, SMTP_ERROR_TLS,
         "failed: the certificate was not accepted: IP address mismatch"},
        {"certificate of an untrusted CA", SmtpTestTls::StartTls, "untrusted",
         SMTP_STARTTLS_REQUIRED, AUTH_LOGIN, SMTP_ERROR_TLS,
         "failed: the certificate was not accepted: unable to get local issuer certificate"},
        {"untrusted CA, STARTTLS when offered", SmtpTestTls::StartTls, "untrusted",
         SMTP_STARTTLS_WHEN_OFFERED, AUTH_NONE, SMTP_ERROR_TLS,
         "failed: the certificate was not accepted: unable to get local issuer certificate"},
        {"TLS from the start, another address", SmtpTestTls::Implicit, "other", SMTP_TLS, AUTH_NONE,
         SMTP_ERROR_TLS, "failed: the certificate was not accepted: IP address mismatch"},
    };
    for (const CRefusalCase& c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        test::CSmtpTestServer server;
        StartServer(server, c.tls, c.pszCertificate);
        CSMTPConnection connection;
        connection.SetTimeout(10000);
        connection.SetSecurity(c.nSecurity);
        EXPECT_FALSE(connection.Connect("127.0.0.1", c.nMethod, kUser, kPassword, server.Port()));
        EXPECT_EQ(connection.GetLastError(), c.nError);
        // Every refusal text names the server address and port, so the expected text is built from
        // the port the server actually chose.
        EXPECT_THAT(connection.GetLastErrorText(),
                    HasSubstr("SMTP server 127.0.0.1 on port " + std::to_string(server.Port())));
        EXPECT_THAT(connection.GetLastErrorText(), HasSubstr(c.pszText));
        EXPECT_FALSE(connection.IsConnected());
        // After a refused Connect, the connection must stay closed, so a later SendMessage also
        // fails and the server never receives a message.
        EXPECT_FALSE(connection.SendMessage(MakeMessage(c.pszName)));
        EXPECT_TRUE(server.Messages().empty());
    }
}

// Through the relay, a client that wants to log in must never reveal the login: if STARTTLS is
// stripped it has to refuse, and if STARTTLS passes it has to log in only inside TLS.
TEST_F(SMTPTlsTest, StrippedStartTlsGetsNoCredentials)
{
    struct CCase
    {
        const char* pszName;
        bool bStrip;
        int nSecurity;
        bool bConnects;
    };
    const CCase kCases[] = {
        {"stripped, when offered", true, SMTP_STARTTLS_WHEN_OFFERED, false},
        {"stripped, required", true, SMTP_STARTTLS_REQUIRED, false},
        // The same relay untouched: the login passes, and only inside TLS.
        {"relayed, when offered", false, SMTP_STARTTLS_WHEN_OFFERED, true},
    };
    for (const CCase& c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        test::CSmtpTestServer server;
        StartServer(server, SmtpTestTls::StartTls);
        // The client connects to the relay's port, not the server's, so every byte passes through
        // CStartTlsStripper.
        CStartTlsStripper relay(server.Port(), c.bStrip);
        CSMTPConnection connection;
        connection.SetTimeout(10000);
        connection.SetSecurity(c.nSecurity);
        bool bConnected =
            connection.Connect("127.0.0.1", AUTH_LOGIN, kUser, kPassword, relay.Port());
        // With the offer stripped, both security settings have to fail with SMTP_ERROR_INSECURE
        // rather than fall back to a login in clear text.
        EXPECT_EQ(bConnected, c.bConnects) << connection.GetLastErrorText();
        if (bConnected)
            EXPECT_TRUE(connection.Disconnect());
        else
            EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_INSECURE);
        // Every case must show the EHLO the client sent in clear. No case may show AUTH, because
        // in the relayed case it only travels encrypted.
        std::string strSent = relay.ClientBytes();
        EXPECT_THAT(strSent, HasSubstr("EHLO "));
        EXPECT_THAT(strSent, ::testing::Not(HasSubstr("AUTH")));
        for (const std::string& strSecret :
             {kUser, kPassword, Base64Encode(kUser), Base64Encode(kPassword)})
            EXPECT_THAT(strSent, ::testing::Not(HasSubstr(strSecret)));
    }
}

// A listening socket whose connections the kernel completes but nobody answers.
class CSilentListener
{
public:
    // Binds to a kernel-chosen loopback port, like the relay, but never calls accept. The kernel
    // still completes the TCP handshake for queued connections, so a client connects and then
    // waits forever for a greeting.
    CSilentListener()
    {
        m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_hListen, 4);
        socklen_t nLen = sizeof(addr);
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
    }
    ~CSilentListener() { close(m_hListen); }
    int Port() const { return m_nPort; }
    // Waits until a connection is queued (it is never accepted).
    bool WaitForConnection() const
    {
        pollfd fd = {m_hListen, POLLIN, 0};
        // A queued connection makes the listening socket readable. This returns true once the
        // client's connect has completed, or false after 60 seconds.
        return poll(&fd, 1, 60000) == 1;
    }

private:
    int m_hListen = -1;
    int m_nPort = 0;
};

// Runs once each for no security, required STARTTLS and TLS from the start. In every mode, Connect
// blocks on a server that never speaks, and the test checks that Abort from the main thread ends
// that wait with ECANCELED.
TEST_F(SMTPTlsTest, AbortFromAnotherThreadEndsAWaitForAServerThatNeverGreets)
{
    for (int nSecurity : {SMTP_SECURITY_NONE, SMTP_STARTTLS_REQUIRED, SMTP_TLS})
    {
        SCOPED_TRACE(nSecurity);
        CSilentListener listener;
        CSMTPConnection connection;
        connection.SetTimeout(3600 * 1000); // only the abort can end the wait
        connection.SetSecurity(nSecurity);
        // It starts as true, so a false after join can only come from Connect's own result.
        std::atomic<bool> bResult{true};
        std::thread worker(
            [&] {
                bResult =
                    connection.Connect("127.0.0.1", AUTH_LOGIN, kUser, kPassword, listener.Port());
            });
        // This only proves the TCP connection was made; Abort may still land before Connect starts
        // waiting. The AnAbortedConnectionStaysAborted test shows that an earlier abort also makes
        // Connect fail with ECANCELED.
        EXPECT_TRUE(listener.WaitForConnection());
        connection.Abort();
        worker.join();
        EXPECT_FALSE(bResult);
        EXPECT_EQ(connection.GetLastError(), ECANCELED);
        EXPECT_FALSE(connection.IsConnected());
    }
}

// An Abort before Connect is not cleared by Connect: the call fails at once with ECANCELED, even
// though a working server is listening.
TEST_F(SMTPTlsTest, AnAbortedConnectionStaysAborted)
{
    test::CSmtpTestServer server;
    StartServer(server, SmtpTestTls::None);
    CSMTPConnection connection;
    connection.Abort();
    EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    EXPECT_EQ(connection.GetLastError(), ECANCELED);
}
} // namespace
} // namespace qv::smtp
