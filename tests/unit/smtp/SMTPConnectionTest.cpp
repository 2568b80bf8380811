/*
 * Drives CSMTPConnection against CFakeSMTPServer, a scripted server on the loopback. Each test
 * checks the commands the client sends, the message data, and the error texts and codes the client
 * reports. Each test builds a script of steps that the server plays in order. Each Expect step
 * records one client command, later returned by Lines(), and Data keeps the message data for
 * MessageData(). CRecordingConnection fixes the HELO name and timeout and collects every OnError
 * text, so tests can check both the innermost and the outer diagnostic. Cases cover a full send
 * with dot-stuffing and line-end repair, multi-line replies, AUTH LOGIN, CRAM-MD5 and LOGIN PLAIN,
 * refusals, early closes, timeouts, injected line breaks, unreachable ports and cancellation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FakeSMTPServer.h"
#include "common/Base64.h"
#include "smtp/SMTPConnection.h"

namespace qv::smtp
{
namespace
{
using test::CFakeSMTPServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Script = std::vector<CFakeSMTPServer::CStep>;
// Short names for the fake server's step makers, so each script reads like the exchange itself: a
// reply, a pause, one client line taken in, the message data taken in, a close, or no more
// replies.
const auto Send = CFakeSMTPServer::Send;
const auto Pause = CFakeSMTPServer::Pause;
const auto Expect = CFakeSMTPServer::Expect;
const auto Data = CFakeSMTPServer::Data;
const auto Close = CFakeSMTPServer::Close;
const auto Silence = CFakeSMTPServer::Silence;

// Keeps every diagnostic text it is handed.
class CRecordingConnection : public CSMTPConnection
{
public:
    // Every expected HELO or EHLO line in these tests reads client.test because of this name;
    // SilentServerTimesOut lowers the timeout afterwards with its own SetTimeout call.
    CRecordingConnection()
    {
        SetHeloHostname("client.test");
        SetTimeout(2000);
    }
    // Filled in the order OnError is called; the refusal and timeout tests expect the failing
    // step's text first and the outer Connect or ConnectESMTP text after it.
    std::vector<std::string> m_arrErrors;

protected:
    void OnError(const std::string& strError) override { m_arrErrors.push_back(strError); }
};

CSMTPMessage MakeMessage(const std::string& strBody)
{
    CSMTPMessage message;
    message.SetMime(true);
    message.m_From = CSMTPAddress("Quorvane", "quorvane@localhost");
    message.AddRecipients("a@example.org;b@example.org");
    message.m_strSubject = "Test";
    message.AddTextBody(strBody);
    return message;
}

// The AUTH LOGIN exchanges expect the user name and password to arrive as these Base64 lines.
const std::string kUser64 = Base64Encode("user");
const std::string kPassword64 = Base64Encode("secret");

TEST(SMTPConnectionTest, HeloSendAndQuit)
{
    // Six Expect steps take in HELO, MAIL, two RCPTs, DATA and QUIT; Data() takes in the message
    // between the 354 reply and the 250 queued reply.
    CFakeSMTPServer server({Send("220 fake ESMTP\r\n"), Expect(), Send("250 hello\r\n"), Expect(),
                            Send("250 sender ok\r\n"), Expect(), Send("250 ok\r\n"), Expect(),
                            Send("250 ok\r\n"), Expect(), Send("354 go ahead\r\n"), Data(),
                            Send("250 queued\r\n"), Expect(), Send("221 bye\r\n")});
    CRecordingConnection connection;
    // AUTH_NONE with empty credentials makes the client greet with HELO, while every AUTH mode in
    // the later tests greets with EHLO.
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    // Bare LF and CR line ends, and full stops at line starts that would otherwise end the data.
    ASSERT_TRUE(connection.SendMessage(MakeMessage("first\n.\n.second\r.third\r\n..\r\nlast")));
    // The code of the last reply the client read, here 250 queued after the data.
    EXPECT_EQ(connection.GetLastCommandResponseCode(), 250);
    EXPECT_TRUE(connection.Disconnect());
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_THAT(connection.m_arrErrors, ::testing::IsEmpty());

    EXPECT_THAT(server.Lines(),
                ElementsAre("HELO client.test", "MAIL FROM:<quorvane@localhost>",
                            "RCPT TO:<a@example.org>", "RCPT TO:<b@example.org>", "DATA", "QUIT"));
    std::string strData = server.MessageData();
    // Worked through: the body splits into first, ., .second, .third, .. and last. Every line
    // starting with a full stop gets one more, so . becomes .., .second becomes ..second and ..
    // becomes .... The bare LF after first and the bare CR after .second both turn into CRLF.
    EXPECT_THAT(strData, HasSubstr("\r\n\r\nfirst\r\n..\r\n..second\r\n..third\r\n...\r\nlast"
                                   "\r\n--"));
    // Every line ends with CRLF: no bare CR or LF anywhere in the data.
    for (size_t i = 0; i < strData.size(); ++i)
    {
        bool bCR = strData[i] == '\r';
        bool bLF = strData[i] == '\n';
        // A CR must be followed by LF, and in the next check an LF must be preceded by CR; the
        // index is printed to locate a failure.
        EXPECT_FALSE(bCR && (i + 1 == strData.size() || strData[i + 1] != '\n')) << i;
        EXPECT_FALSE(bLF && (i == 0 || strData[i - 1] != '\r')) << i;
    }
    // The data ends only where the client ended it.
    EXPECT_EQ(strData.find("\r\n.\r\n"), strData.size() - 5);
}

TEST(SMTPConnectionTest, MultiLineEhloSplitAcrossReadsThenAuthLogin)
{
    CFakeSMTPServer server({Send("220 fake\r\n"), Expect(), Send("250-fake.test greets yo"),
                            Pause(50), Send("u\r\n250-SIZE 250 \r\n250-AU"), Pause(50),
                            Send("TH LOGIN\r\n"), Pause(50), Send("250 8BITMIME\r\n"), Expect(),
                            Send("334 VXNlcm5hbWU6\r\n"), Expect(), Send("334 UGFzc3dvcmQ6\r\n"),
                            Expect(), Send("235 ok\r\n"), Expect(), Send("221 bye\r\n")});
    CRecordingConnection connection;
    // Streaming the last error text into the assertion prints the client's own reason when Connect
    // fails.
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_LOGIN, "user", "secret", server.Port()))
        << connection.GetLastErrorText();
    EXPECT_TRUE(connection.Disconnect());
    // Each 334 prompt is answered with one Base64 line, user name first, then password.
    EXPECT_THAT(server.Lines(),
                ElementsAre("EHLO client.test", "AUTH LOGIN", kUser64, kPassword64, "QUIT"));
}

// The greeting opens with a 120 continuation line; Connect succeeds because the final 220 line
// carries the code the client waits for.
TEST(SMTPConnectionTest, ExpectedCodeOnALaterLine)
{
    CFakeSMTPServer server({Send("120-please wait\r\n220 ready\r\n"), Expect(),
                            Send("250 hello\r\n"), Expect(), Send("221 bye\r\n")});
    CRecordingConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    EXPECT_TRUE(connection.Disconnect());
    EXPECT_THAT(server.Lines(), ElementsAre("HELO client.test", "QUIT"));
}

// Three ways AUTH LOGIN fails after EHLO: the server rejects the mechanism with 504, rejects the
// credentials with 535, or asks for the password first. Each case names the message that the
// failing step reports first.
TEST(SMTPConnectionTest, RefusedAuthentication)
{
    struct
    {
        const char* pszName;
        Script script;
        const char* pszFirstError;
    } arrCases[] = {
        {"AUTH LOGIN not offered",
         {Send("220 fake\r\n"), Expect(), Send("250 fake\r\n"), Expect(),
          Send("504 5.5.4 Unrecognized authentication type\r\n"), Expect(), Send("221 bye\r\n")},
         "CSMTPConnection::AuthLogin, Server does not support AUTH LOGIN"},
        {"wrong password",
         {Send("220 fake\r\n"), Expect(), Send("250 fake\r\n"), Expect(),
          Send("334 VXNlcm5hbWU6\r\n"), Expect(), Send("334 UGFzc3dvcmQ6\r\n"), Expect(),
          Send("535 5.7.8 Authentication credentials invalid\r\n"), Expect(), Send("221 bye\r\n")},
         "CSMTPConnection::AuthLogin, AUTH LOGIN authentication was unsuccessful"},
        {"unexpected prompt",
         {Send("220 fake\r\n"), Expect(), Send("250 fake\r\n"), Expect(),
          Send("334 UGFzc3dvcmQ6\r\n"), Expect(), Send("221 bye\r\n")},
         "CSMTPConnection::AuthLogin, An unexpected request received when expecting username "
         "request"},
    };
    for (auto& c : arrCases)
    {
        // Each script is moved into its own server, so every case starts with a fresh listener and
        // a fresh connection.
        CFakeSMTPServer server(std::move(c.script));
        CRecordingConnection connection;
        EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_LOGIN, "user", "secret", server.Port()))
            << c.pszName;
        EXPECT_FALSE(connection.IsConnected());
        // GetLastErrorText keeps the first, innermost message even though Connect reports its own
        // message after it, as the m_arrErrors check shows.
        EXPECT_EQ(connection.GetLastErrorText(), c.pszFirstError) << c.pszName;
        EXPECT_THAT(connection.m_arrErrors,
                    ElementsAre(c.pszFirstError, "CSMTPConnection::Connect, An unexpected "
                                                 "HELO/EHLO response was received"))
            << c.pszName;
        // Every refusal in this table maps to SMTP_ERROR_UNEXPECTED_REPLY, whatever the server's
        // numeric code.
        EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_UNEXPECTED_REPLY) << c.pszName;
        // A server that answered is told goodbye.
        EXPECT_EQ(server.Lines().back(), "QUIT") << c.pszName;
    }
}

// The same connection object is used for two servers in turn, so Connect must work again after
// Disconnect(false); neither script answers QUIT.
TEST(SMTPConnectionTest, CramMd5AndLoginPlain)
{
    // RFC 2195 section 2: the server's challenge and the client's answer.
    CFakeSMTPServer cram({Send("220 fake\r\n"), Expect(), Send("250 AUTH CRAM-MD5\r\n"), Expect(),
                          Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
                          Expect(), Send("235 ok\r\n")});
    CRecordingConnection connection;
    EXPECT_TRUE(
        connection.Connect("127.0.0.1", AUTH_CRAM_MD5, "tim", "tanstaaftanstaaf", cram.Port()));
    connection.Disconnect(false);
    // The third line is the client's one-line answer to the 334 challenge, compared byte for byte.
    EXPECT_THAT(cram.Lines(), ElementsAre("EHLO client.test", "AUTH CRAM-MD5",
                                          "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"));

    CFakeSMTPServer plain({Send("220 fake\r\n"), Expect(), Send("250 ok\r\n"), Expect(),
                           Send("334 Username:\r\n"), Expect(), Send("334 Password:\r\n"), Expect(),
                           Send("235 ok\r\n")});
    EXPECT_TRUE(connection.Connect("127.0.0.1", AUTH_LOGIN_PLAIN, "user", "secret", plain.Port()));
    connection.Disconnect(false);
    // AUTH LOGIN PLAIN sends the user name and password as plain lines, not the Base64 lines that
    // AUTH LOGIN sends.
    EXPECT_THAT(plain.Lines(),
                ElementsAre("EHLO client.test", "AUTH LOGIN PLAIN", "user", "secret"));
}

// The first RCPT is refused with 550, so the client reports the RCPT step, keeps the 550 reply as
// the last response and sends RSET.
TEST(SMTPConnectionTest, RefusedRecipient)
{
    CFakeSMTPServer server({Send("220 fake\r\n"), Expect(), Send("250 hello\r\n"), Expect(),
                            Send("250 ok\r\n"), Expect(),
                            Send("550 5.1.1 <a@example.org>: Recipient address rejected\r\n"),
                            Expect(), Send("250 reset\r\n"), Expect(), Send("221 bye\r\n")});
    CRecordingConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    EXPECT_FALSE(connection.SendMessage(MakeMessage("body")));
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::SendRCPTForRecipient, An unexpected RCPT response was received");
    // A refused recipient counts as SMTP_ERROR_UNEXPECTED_REPLY, while the DATA and MAIL refusals
    // in the next test give SMTP_ERROR_BAD_REPLY.
    EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_UNEXPECTED_REPLY);
    EXPECT_EQ(connection.GetLastCommandResponseCode(), 550);
    EXPECT_THAT(connection.GetLastCommandResponse(), HasSubstr("Recipient address rejected"));
    EXPECT_TRUE(connection.Disconnect());
    // The first refusal ends the message: no second RCPT, no DATA; the transaction is reset.
    EXPECT_THAT(server.Lines(), ElementsAre("HELO client.test", "MAIL FROM:<quorvane@localhost>",
                                            "RCPT TO:<a@example.org>", "RSET", "QUIT"));
}

// Two messages go over one session. The first gets through both RCPTs, but DATA is refused with
// 554 and the client resets. The second is refused at MAIL with 451, and Lines shows no RSET after
// that refusal, only QUIT.
TEST(SMTPConnectionTest, RefusedMailAndData)
{
    CFakeSMTPServer server({Send("220 fake\r\n"), Expect(), Send("250 hello\r\n"), Expect(),
                            Send("250 ok\r\n"), Expect(), Send("250 ok\r\n"), Expect(),
                            Send("250 ok\r\n"), Expect(), Send("554 no valid recipients\r\n"),
                            Expect(), Send("250 reset\r\n"), Expect(), Send("451 try later\r\n"),
                            Expect(), Send("221 bye\r\n")});
    CRecordingConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    EXPECT_FALSE(connection.SendMessage(MakeMessage("body")));
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::SendMessage, An unexpected DATA response was received");
    EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_BAD_REPLY);
    // The session stays usable after the DATA refusal, so a second SendMessage on the same
    // connection reaches MAIL FROM.
    EXPECT_FALSE(connection.SendMessage(MakeMessage("body")));
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::SendMessage, An unexpected MAIL response was received");
    EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_BAD_REPLY);
    EXPECT_TRUE(connection.Disconnect());
    EXPECT_THAT(server.Lines(),
                ElementsAre("HELO client.test", "MAIL FROM:<quorvane@localhost>",
                            "RCPT TO:<a@example.org>", "RCPT TO:<b@example.org>", "DATA", "RSET",
                            "MAIL FROM:<quorvane@localhost>", "QUIT"));
}

// The server starts a multi-line EHLO reply and closes before its last line; the client reports
// ECONNRESET as the error number and keeps the partial 250-fake line as the last response.
TEST(SMTPConnectionTest, EarlyClose)
{
    CFakeSMTPServer server({Send("220 fake\r\n"), Expect(), Send("250-fake\r\n"), Close()});
    CRecordingConnection connection;
    EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_LOGIN, "user", "secret", server.Port()));
    EXPECT_EQ(connection.GetLastError(), ECONNRESET);
    EXPECT_EQ(connection.GetLastCommandResponse(), "250-fake\r\n");
    EXPECT_EQ(connection.GetLastErrorText(), "CSMTPConnection::ConnectESMTP, An unexpected "
                                             "response was received occurred while sending the "
                                             "EHLO command");
    EXPECT_FALSE(connection.IsConnected());

    // Closed while the message data is answered.
    CFakeSMTPServer late({Send("220 fake\r\n"), Expect(), Send("250 hello\r\n"), Expect(),
                          Send("250 ok\r\n"), Expect(), Send("250 ok\r\n"), Expect(),
                          Send("250 ok\r\n"), Expect(), Send("354 go\r\n"), Data(), Close()});
    // The same connection connects again after the failure; this time the server closes right
    // after taking in the data, so no reply to the end of the message ever comes.
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", late.Port()));
    EXPECT_FALSE(connection.SendMessage(MakeMessage("body")));
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::SendMessage, An unexpected end of message response was received");
    // Disconnect returns false here because the end-of-message failure has already left the
    // connection closed.
    EXPECT_FALSE(connection.Disconnect());
}

// Three points where the server goes silent: before the greeting, after EHLO, and inside a
// multi-line EHLO reply; each ends in SMTP_ERROR_TIMED_OUT.
TEST(SMTPConnectionTest, SilentServerTimesOut)
{
    struct
    {
        const char* pszName;
        Script script;
        const char* pszStepError;
    } arrCases[] = {
        {"no greeting",
         {Silence()},
         "CSMTPConnection::Connect, An unexpected SMTP login response was received"},
        {"no EHLO reply",
         {Send("220 fake\r\n"), Expect(), Silence()},
         "CSMTPConnection::ConnectESMTP, An unexpected response was received occurred while "
         "sending the EHLO command"},
        {"multi-line reply never ends",
         {Send("220 fake\r\n"), Expect(), Send("250-more\r\n"), Silence()},
         "CSMTPConnection::ConnectESMTP, An unexpected response was received occurred while "
         "sending the EHLO command"},
    };
    for (auto& c : arrCases)
    {
        CFakeSMTPServer server(std::move(c.script));
        CRecordingConnection connection;
        // 500 replaces the 2000 set by CRecordingConnection, for these cases only.
        connection.SetTimeout(500);
        EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_LOGIN, "user", "secret", server.Port()))
            << c.pszName;
        EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_TIMED_OUT) << c.pszName;
        // The ASSERT stops the case before the index reads below if fewer than two errors were
        // recorded.
        ASSERT_GE(connection.m_arrErrors.size(), 2u) << c.pszName;
        EXPECT_EQ(connection.m_arrErrors[0],
                  "CSMTPConnection::ReadResponse, Timed Out waiting for response from SMTP server")
            << c.pszName;
        EXPECT_EQ(connection.m_arrErrors[1], c.pszStepError) << c.pszName;
        EXPECT_FALSE(connection.IsConnected());
    }
}

// A subject holding CRLF would add a header line. SendMessage refuses it before MAIL FROM, so the
// server sees only HELO and QUIT, and the error code is SMTP_ERROR_BAD_REPLY.
TEST(SMTPConnectionTest, HeaderInjectionIsRefusedBeforeAnythingIsSent)
{
    CFakeSMTPServer server(
        {Send("220 fake\r\n"), Expect(), Send("250 hello\r\n"), Expect(), Send("221 bye\r\n")});
    CRecordingConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    CSMTPMessage message = MakeMessage("body");
    message.m_strSubject = "Host down\r\nBcc: everyone@example.org";
    EXPECT_FALSE(connection.SendMessage(message));
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::SendMessage, The message was not sent: Subject: The subject "
              "contains a line break or NUL character");
    EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_BAD_REPLY);
    EXPECT_TRUE(connection.Disconnect());
    EXPECT_THAT(server.Lines(), ElementsAre("HELO client.test", "QUIT"));

    // A HELO name that would add a command never reaches the server.
    connection.SetHeloHostname("host\r\nRSET");
    // The server's script has already ended; Connect fails on the HELO name check, and only the
    // error text is checked.
    EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    EXPECT_THAT(connection.GetLastErrorText(), HasSubstr("HELO host name"));
}

// Binding to port 0 lets the system pick a free loopback port, and getsockname reads it back.
// Closing the socket without listen leaves that port with no listener, so the connect is refused
// with ECONNREFUSED.
TEST(SMTPConnectionTest, ConnectionFailures)
{
    // A loopback port with no listener.
    int hSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    ASSERT_EQ(bind(hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(getsockname(hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    int nPort = ntohs(addr.sin_port);
    close(hSocket);

    CRecordingConnection connection;
    EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", nPort));
    EXPECT_EQ(connection.GetLastError(), ECONNREFUSED);
    // The text names host, port and the errno value, built here with to_string for the comparison.
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::Connect, Could not connect to the SMTP server 127.0.0.1 on port " +
                  std::to_string(nPort) +
                  ", GetLastError returns: " + std::to_string(ECONNREFUSED));
    // The sixth argument is a local address to connect from, and it appears in the error text.
    EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", nPort, "127.0.0.1"));
    EXPECT_THAT(connection.GetLastErrorText(), HasSubstr("from LocalAddress:127.0.0.1,"));

    // Neither Connect succeeded, so Disconnect fails with the already-disconnected text and
    // SendMessage fails too.
    EXPECT_FALSE(connection.Disconnect());
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::Disconnect, Already disconnected from SMTP server, doing nothing");
    EXPECT_FALSE(connection.SendMessage(MakeMessage("body")));
}
// Stops the message after its header went out.
class CCancellingConnection : public CRecordingConnection
{
protected:
    // Returns false on its first call to cancel the send; EXPECT_LT holds only if progress is
    // reported before the whole message has gone out.
    bool OnSendProgress(size_t nSent, size_t nTotal) override
    {
        EXPECT_LT(nSent, nTotal);
        return false;
    }
};

// After 354 the server stays silent; the client cancels during the data and closes the session
// itself, so no reply is awaited.
TEST(SMTPConnectionTest, CancelledMessageClosesTheConnection)
{
    CFakeSMTPServer server({Send("220 fake\r\n"), Expect(), Send("250 hello\r\n"), Expect(),
                            Send("250 ok\r\n"), Expect(), Send("250 ok\r\n"), Expect(),
                            Send("250 ok\r\n"), Expect(), Send("354 go\r\n"), Silence()});
    CCancellingConnection connection;
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", server.Port()));
    EXPECT_FALSE(connection.SendMessage(MakeMessage("body")));
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::SendMessage, Sending of the message was cancelled");
    // The data cannot end now: the session is closed without the end-of-data mark.
    EXPECT_FALSE(connection.IsConnected());
}
} // namespace
} // namespace qv::smtp
