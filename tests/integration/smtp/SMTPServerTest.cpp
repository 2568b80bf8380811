/*
 * Sends messages with CSMTPConnection to one SMTP test server shared by the whole suite, then runs
 * the check_message.py script under python3 on each stored message file (.eml) and its envelope
 * (.json). The test writes an expected file beside them, with every value hex-encoded so CR, LF,
 * full stops and non-ASCII bytes fit its line-based key=value format. Each test takes its message
 * number from the count of .eml files before it sends. This relies on the server numbering files
 * msg-1, msg-2 and so on, and on the suite's tests running one after another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SmtpTestServer.h"
#include "TestCertificates.h" // RunToEnd
#include "TestSupport.h"
#include "smtp/SMTPConnection.h"

extern char** environ;

namespace qv::smtp
{
namespace
{
namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";
const std::string kUser = "monitor";
const std::string kPassword = "s3cret pass";

// Each byte becomes two lowercase digits, high nibble first: "A" (0x41) gives "41", and an empty
// string gives an empty string. Reading bytes as unsigned char keeps bytes of 0x80 and above from
// turning negative before the shift.
std::string Hex(const std::string& strBytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned char c : strBytes)
    {
        strHex += kDigits[c >> 4];
        strHex += kDigits[c & 15];
    }
    return strHex;
}

// The aiosmtpd server of smtp_server.py, for the whole suite.
class SMTPServerTest : public ::testing::Test
{
protected:
    // The server is started once for the suite and kept in a static pointer; its port is saved for
    // every test's Connect.
    static void SetUpTestSuite()
    {
        s_pServer = new test::CSmtpTestServer();
        std::string strError;
        ASSERT_TRUE(s_pServer->Start(strError)) << strError;
        s_nPort = s_pServer->Port();
    }

    static void TearDownTestSuite()
    {
        delete s_pServer; // the server stops when its input closes
        s_pServer = nullptr;
    }

    // Waits (bounded) for the server's nth message file.
    static fs::path MessageFile(int nIndex, const char* pszSuffix)
    {
        // This waits up to 100 × 50 ms, which is 5 seconds. It returns the path even if the file
        // never appeared, so the check script reports the miss rather than this function.
        fs::path path = s_pServer->Folder() / ("msg-" + std::to_string(nIndex) + pszSuffix);
        for (int i = 0; i < 100 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return path;
    }

    static int CountMessages()
    {
        int nCount = 0;
        // Only .eml files are counted; the bool adds 0 or 1, so .json and expected files never
        // raise the count.
        for (const auto& entry : fs::directory_iterator(s_pServer->Folder()))
            nCount += entry.path().extension() == ".eml";
        return nCount;
    }

    static CSMTPMessage MakeMessage(const std::string& strSubject, const std::string& strBody)
    {
        // The semicolon list gives two To recipients and audit is added as Bcc. That is why Check
        // expects the Bcc among the envelope recipients but not in the To header.
        CSMTPMessage message;
        message.SetMime(true);
        message.AddRecipients("admin@example.org; ops@example.org");
        message.AddRecipients("audit@example.org", RECIPIENT_BCC);
        message.m_From = CSMTPAddress("Quorvane", "quorvane@localhost");
        message.m_strSubject = strSubject;
        message.AddTextBody(strBody);
        return message;
    }

    // Runs check_message.py over message nIndex; its output is "OK" when all matched.
    static std::string Check(int nIndex, const std::string& strSubject,
                             const std::string& strDecodedBody, const std::string& strLogin)
    {
        // The expected file is named after the message number, so each message checked gets its
        // own. An empty login hex-encodes to an empty value, meaning no login.
        fs::path expected = s_pServer->Folder() / ("expected-" + std::to_string(nIndex) + ".txt");
        test::WriteFile(
            expected, "from_name=" + Hex("Quorvane") + "\nfrom_addr=" + Hex("quorvane@localhost") +
                          "\nto=" + Hex("admin@example.org,ops@example.org") +
                          "\nrcpt=" + Hex("admin@example.org,ops@example.org,audit@example.org") +
                          "\nsubject=" + Hex(strSubject) + "\nbody=" + Hex(strDecodedBody) +
                          "\nlogin=" + Hex(strLogin) + "\n");
        std::string strOutput;
        qv::test::RunToEnd({kPython, std::string(QV_TEST_DATA_DIR) + "/check_message.py",
                            MessageFile(nIndex, ".eml").string(),
                            MessageFile(nIndex, ".json").string(), expected.string()},
                           strOutput);
        return strOutput;
    }

    static int s_nPort;
    static test::CSmtpTestServer* s_pServer;
};

// These are the static member definitions; the pointer stays null until SetUpTestSuite runs.
int SMTPServerTest::s_nPort = 0;
test::CSmtpTestServer* SMTPServerTest::s_pServer = nullptr;

// UTF-8 in the program; the part goes out in iso-8859-1. Lines that begin with a full stop, a
// line of only a full stop (also after a bare LF), trailing spaces, a long line, mixed line ends.
const std::string kBody = "Triggered at Friday, June 24, 2005 (18:55:24).\r\n"
                          ".hidden line\r\n"
                          ".\n"
                          "..two dots\r"
                          "Temperatur 45 \xC2\xB0"
                          "C, R\xC3\xA4um 3, a=b   \r\n"
                          "\r\n" +
                          std::string(100, 'x') +
                          "\r\n"
                          "Rule: Trigger when 'Receive' is above 25% for 5 minutes.";
// What the parser decodes: iso-8859-1, every line end CRLF.
const std::string kDecodedBody = "Triggered at Friday, June 24, 2005 (18:55:24).\r\n"
                                 ".hidden line\r\n"
                                 ".\r\n"
                                 "..two dots\r\n"
                                 "Temperatur 45 \xB0"
                                 "C, R\xE4um 3, a=b   \r\n"
                                 "\r\n" +
                                 std::string(100, 'x') +
                                 "\r\n"
                                 "Rule: Trigger when 'Receive' is above 25% for 5 minutes.";
// Check expects the subject back byte for byte as written here, once the script has decoded the
// header.
const std::string kSubject = "Triggered event on h\xC3\xB6st-1 (127.0.0.1)";

TEST_F(SMTPServerTest, SendsWithoutAuthentication)
{
    // Earlier tests have already stored messages on the shared server, so the number is the
    // current count plus one.
    int nIndex = CountMessages() + 1;
    CSMTPConnection connection;
    connection.SetTimeout(10000);
    ASSERT_TRUE(connection.Connect("127.0.0.1", AUTH_NONE, "", "", s_nPort))
        << connection.GetLastErrorText();
    ASSERT_TRUE(connection.SendMessage(MakeMessage(kSubject, kBody)))
        << connection.GetLastErrorText() << connection.GetLastCommandResponse();
    EXPECT_TRUE(connection.Disconnect()) << connection.GetLastErrorText();
    // The script prints "OK" and a newline only when every field matched, so any other output
    // shows which check failed.
    EXPECT_EQ(Check(nIndex, kSubject, kDecodedBody, ""), "OK\n");
}

TEST_F(SMTPServerTest, SendsWithAuthLogin)
{
    int nIndex = CountMessages() + 1;
    CSMTPConnection connection;
    connection.SetTimeout(10000);
    // Connecting by name rather than by numeric address also exercises name lookup.
    ASSERT_TRUE(connection.Connect("localhost", AUTH_LOGIN, kUser, kPassword, s_nPort))
        << connection.GetLastErrorText() << connection.GetLastCommandResponse();
    // Two messages on one session; the second with a long plain ASCII subject, folded.
    const std::string strPlain = "Plain subject: Trigger when 'Receive' is above 25% for 5 "
                                 "minutes on host plain-host-name.example.org (10.77.0.12)";
    ASSERT_TRUE(connection.SendMessage(MakeMessage(kSubject, kBody)))
        << connection.GetLastErrorText();
    // The body ".\n." must come back as ".\r\n.": the bare LF becomes CRLF, and the lines of a
    // single full stop survive the transfer.
    ASSERT_TRUE(connection.SendMessage(MakeMessage(strPlain, ".\n.")))
        << connection.GetLastErrorText();
    EXPECT_TRUE(connection.Disconnect()) << connection.GetLastErrorText();
    EXPECT_EQ(Check(nIndex, kSubject, kDecodedBody, kUser), "OK\n");
    EXPECT_EQ(Check(nIndex + 1, strPlain, ".\r\n.", kUser), "OK\n");
}

TEST_F(SMTPServerTest, WrongPasswordIsRefused)
{
    CSMTPConnection connection;
    connection.SetTimeout(10000);
    // With the wrong password, Connect fails during authentication and no message is stored, so
    // CountMessages stays as it was for the tests that follow.
    EXPECT_FALSE(connection.Connect("127.0.0.1", AUTH_LOGIN, kUser, "wrong", s_nPort));
    EXPECT_EQ(connection.GetLastErrorText(),
              "CSMTPConnection::AuthLogin, AUTH LOGIN authentication was unsuccessful");
    EXPECT_EQ(connection.GetLastError(), SMTP_ERROR_UNEXPECTED_REPLY);
    // After the failed login the connection must also be closed, not left half open.
    EXPECT_FALSE(connection.IsConnected());
}
} // namespace
} // namespace qv::smtp
