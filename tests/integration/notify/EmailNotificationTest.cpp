/*
 * Sends event notifications to a local SMTP test server and checks what arrives. One test goes
 * through DispatchNotifications and the background workers with no login, expanding the message
 * tags. The other calls RunEmailNotification directly under both STARTTLS and TLS-from-the-start,
 * with a login, under a certificate signed by the test CA. Each test points the shared settings at
 * its server and puts them back to their defaults at the end. A recording user interface stands in
 * for failure boxes, so a failure is seen as a recorded request.
 */
#include <gtest/gtest.h>

#include "../../unit/hosts/HostTestSupport.h"
#include "SmtpTestServer.h"
#include "TestCertificates.h"
#include "common/UserInterface.h"
#include "notify/Notification.h"
#include "notify/NotificationWorkers.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::test;

// A firing dispatched with e-mail on reaches a real SMTP server with its tags expanded.
TEST(EmailNotification, DispatchedEventArrivesWithExpandedSubjectAndBody)
{
    CSmtpTestServer server;
    std::string strError;
    ASSERT_TRUE(server.Start(strError)) << strError;
    CRecordingUserInterface ui;
    // The recording interface is local, so it is unset again at the end before it goes out of
    // scope.
    SetUserInterface(&ui);
    Settings& settings = GetSettings();
    settings.SMTPServer = "127.0.0.1";
    settings.SMTPPort = server.Port();
    settings.SMTPLoginRequired = false;
    settings.StopNotifications = false;
    settings.DisableNotifications = false;

    CHost host;
    // The '&' in the host name must come through the expansion unchanged, as the Subject check
    // shows.
    MakeConnected(host, "db&web");
    host.m_notification.SetSettings(false, false, true, "ops@example.test, dba@example.test");
    CRule rule;
    // Used memory above 2 GB for 30 seconds is what produces the "Rule:" line checked below.
    rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 2, VU_GB, 30, DU_SECONDS);
    RecordEvent(host.m_notification, host, rule, 0, "2.50 GB", "2.10 GB");
    // Dispatch only hands the work to the workers; the message arrives after
    // WaitForNotificationWorkers, so the server is waited on only after that.
    ASSERT_EQ(DispatchNotifications(host.m_notification), DR_DISPATCHED);
    ASSERT_TRUE(WaitForNotificationWorkers(30000));
    ASSERT_TRUE(server.WaitForMessages(1, 10000));
    std::string strMessage = server.Messages()[0];
    EXPECT_NE(strMessage.find("Subject: Triggered event on db&web (10.0.0.1)"), std::string::npos)
        << strMessage;
    EXPECT_NE(strMessage.find("Resource: Memory (index 0)."), std::string::npos) << strMessage;
    EXPECT_NE(strMessage.find("Current Value: 2.50 GB."), std::string::npos);
    EXPECT_NE(strMessage.find("Average Value: 2.10 GB."), std::string::npos);
    EXPECT_NE(strMessage.find("Rule: Trigger when 'Used' is above 2GB for 30 seconds."),
              std::string::npos);
    EXPECT_NE(strMessage.find("Connected at Friday, June 24, 2005"), std::string::npos);
    EXPECT_NE(strMessage.find("Quorvane <quorvane@localhost>"), std::string::npos);
    // No '#' may remain anywhere in the message, so every tag has been replaced.
    EXPECT_EQ(strMessage.find("#"), std::string::npos);
    EXPECT_TRUE(ui.Requests().empty()); // no failure box

    // m_bRunning is cleared before the host goes out of scope, as in the other test.
    host.m_bRunning = 0;
    SetUserInterface(nullptr);
    settings.SMTPServer = kDefaultSmtpServer;
    settings.SMTPPort = kDefaultSmtpPort;
    settings.StopNotifications = true;
}

// With the default security a notification that needs a login goes over STARTTLS; with TLS from
// the start over that; both under a certificate the test CA signed for the server's address.
TEST(EmailNotification, ArrivesOverTlsWithLogin)
{
    CTestCertificates certificates;
    std::string strError;
    ASSERT_TRUE(certificates.Make(strError)) << strError;
    // TrustTestCaOnly sets the test CA as the trusted root, so the server's certificate must chain
    // to that CA.
    certificates.TrustTestCaOnly();
    struct CCase
    {
        SmtpTestTls tls;
        int32_t nSecurity;
    };
    // A default-constructed Settings supplies the default security value for the STARTTLS case;
    // the value 3 goes with a server that speaks TLS from the start.
    for (CCase c : {CCase{SmtpTestTls::StartTls, Settings().SMTPSecurity.load()},
                    CCase{SmtpTestTls::Implicit, 3}})
    {
        // Failures inside the loop are labelled with the security value, so the two cases can be
        // told apart.
        SCOPED_TRACE(c.nSecurity);
        CSmtpTestServer server;
        ASSERT_TRUE(server.Start(strError, c.tls, certificates.Path("loopback.pem"),
                                 certificates.Path("loopback.key")))
            << strError;
        CRecordingUserInterface ui;
        Settings& settings = GetSettings();
        settings.SMTPServer = "127.0.0.1";
        settings.SMTPPort = server.Port();
        settings.SMTPSecurity = c.nSecurity;
        settings.SMTPLoginRequired = true;
        settings.SMTPLogin = "monitor";
        settings.SMTPPassword = "s3cret pass";

        CHost host;
        MakeConnected(host, "tls-host");
        host.m_notification.SetSettings(false, false, true, "ops@example.test");
        CRule rule;
        rule.Set(RK_MEMORY, RM_MEM_USED, RD_ABOVE, 2, VU_GB, 30, DU_SECONDS);
        RecordEvent(host.m_notification, host, rule, 0, "2.50 GB", "2.10 GB");
        // RunEmailNotification runs synchronously with a 10000 limit, so the result is known here
        // without waiting for workers.
        EXPECT_EQ(RunEmailNotification(host.m_notification, ui, 10000), NW_OK);
        EXPECT_TRUE(ui.Requests().empty()); // no failure box
        ASSERT_TRUE(server.WaitForMessages(1, 10000));
        EXPECT_NE(server.Messages()[0].find("Subject: Triggered event on tls-host"),
                  std::string::npos);
        // Each case starts a new server, so its first message is always msg-1.
        std::string strEnvelope = ReadFile(server.Folder() / "msg-1.json");
        EXPECT_NE(strEnvelope.find("\"login\": \"monitor\""), std::string::npos) << strEnvelope;
        // The envelope must not record "tls" as null, so the session actually ran under TLS.
        EXPECT_EQ(strEnvelope.find("\"tls\": null"), std::string::npos) << strEnvelope;
        host.m_bRunning = 0;
    }
    Settings& settings = GetSettings();
    settings.SMTPServer = kDefaultSmtpServer;
    settings.SMTPPort = kDefaultSmtpPort;
    settings.SMTPSecurity = Settings().SMTPSecurity.load();
    settings.SMTPLoginRequired = false;
    settings.SMTPLogin = "";
    settings.SMTPPassword = "";
}
