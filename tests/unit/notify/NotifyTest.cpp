/*
 * Checks how notifications are suppressed, recorded, expanded and carried out. It covers
 * quiet-window and dispatch rules with an injected clock, the capped firing history, and
 * RecordEvent filling a CNotification from a host and a rule and logging it. It also covers tag
 * expansion, the visual, audio and e-mail workers, and WAV parsing and sound generation. The
 * fixture routes activity log lines into CRecordingSink and UI requests into
 * CRecordingUserInterface, connects a host and sets a network receive rule. Dispatched
 * notifications run on worker threads, so tests call WaitForNotificationWorkers before checking
 * what a worker did, and TearDown waits again before unhooking the sink, UI and presenter.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "../hosts/HostTestSupport.h"
#include "common/UserInterface.h"
#include "format/DateTimeFormat.h"
#include "monitor/HostEventLog.h"
#include "notify/Notification.h"
#include "notify/NotificationWorkers.h"
#include "platform/sound/Sound.h"
#include "settings/Settings.h"

using namespace qv;
using namespace qv::test;

namespace
{
// A time of today at the given local hour and minute.
int64_t LocalTime(int nHour, int nMinute)
{
    // Takes today's date from the current local time and replaces only the hour and minute.
    // Seconds are set to 30, so the result falls well inside that minute.
    time_t now = std::time(nullptr);
    struct tm tmLocal = {};
    localtime_r(&now, &tmLocal);
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = 30;
    // -1 lets mktime decide whether daylight saving applies on that date, so the hour stays the
    // local hour.
    tmLocal.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tmLocal));
}

// Keeps each logged activity as "level host: message". Workers log from their own threads, so Add
// and Lines share m_mutex, and Lines returns a copy.
class CRecordingSink : public IActivitySink
{
public:
    void Add(const std::string& strHost, const std::string&, int32_t nLevel,
             const std::string& strMessage) override
    {
        std::lock_guard lock(m_mutex);
        m_arrLines.push_back(std::to_string(nLevel) + " " + strHost + ": " + strMessage);
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrLines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_arrLines;
};

class NotifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings& settings = GetSettings();
        // Both suppression switches are cleared, so a dispatch in one test is not stopped by
        // settings another test left behind.
        settings.StopNotifications = false;
        settings.DisableNotifications = false;
        settings.ActivityLevel = LOG_INFO;
        SetActivitySink(&m_sink);
        SetUserInterface(&m_ui);
        MakeConnected(m_host, "web01");
        m_host.m_log.SetLevel(LOG_INFO);
        // The rule fires when network receive is above 25 percent for 5 minutes and is named "r".
        // Its text appears in the expected event and log strings below.
        m_rule.Set(RK_NET, RM_NET_RECEIVE, RD_ABOVE, 25, VU_PERCENT, 5, DU_MINUTES, "r");
    }
    void TearDown() override
    {
        // Workers may still be running and calling the sink, UI or presenter, so they are waited
        // for before those are unhooked.
        EXPECT_TRUE(WaitForNotificationWorkers(20000));
        SetActivitySink(nullptr);
        SetUserInterface(nullptr);
        SetTriggeredDialogPresenter(nullptr);
        m_host.m_bRunning = 0;
        GetSettings().StopNotifications = true;
        GetSettings().DisableNotifications = false;
    }
    // The host's visual notifications show only the "Resource Triggered" dialog, through presenter.
    void ShowOnlyTheDialog(ITriggeredDialogPresenter& presenter)
    {
        SetTriggeredDialogPresenter(&presenter);
        Settings& settings = GetSettings();
        settings.DisplayBalloon = false;
        settings.FlashTray = false;
        settings.DialogBox = true;
        m_host.m_notification.SetSettings(false, true, false, "");
    }

    CRecordingSink m_sink;
    CRecordingUserInterface m_ui;
    CHost m_host;
    CRule m_rule;
};
} // namespace

TEST_F(NotifyTest, QuietWindowBounds)
{
    const struct
    {
        int nFrom, nTo, nNow;
        bool bQuiet;
    } cases[] = {
        // Across midnight, 22:00 to 06:00.
        {1320, 360, 1410, true},  // 23:30
        {1320, 360, 359, true},   // 05:59
        {1320, 360, 0, true},     // 00:00
        {1320, 360, 1320, false}, // 22:00: the bounds are outside
        {1320, 360, 360, false},  // 06:00
        {1320, 360, 720, false},  // 12:00
        // Within one day, 08:00 to 17:00.
        {480, 1020, 720, true},
        {480, 1020, 481, true},
        {480, 1020, 480, false},
        {480, 1020, 1020, false},
        {480, 1020, 1200, false},
        {480, 1020, 100, false},
        // Equal ends suppress nothing.
        {600, 600, 600, false},
        {600, 600, 601, false},
    };
    // On failure the case prints as from-to at now, all in minutes of the day.
    for (const auto& c : cases)
        EXPECT_EQ(InQuietWindow(c.nNow, c.nFrom, c.nTo), c.bQuiet)
            << c.nFrom << "-" << c.nTo << " at " << c.nNow;
}

TEST_F(NotifyTest, DispatchSuppressionWithAnInjectedClock)
{
    Settings& settings = GetSettings();
    // Each case sets the stop-after-N switch and limit, the executed count so far and the quiet
    // window, then dispatches at the given local time. With limit 3, a count of 2 still dispatches
    // while 3 and 7 do not. With the switch off, 7 dispatches, and a limit of 0 stops even the
    // first firing.
    const struct
    {
        bool bStop;
        int32_t nLimit;
        uint32_t nExecuted;
        bool bQuiet;
        int nFromH, nToH;
        int nNowH, nNowM;
        DispatchResult result;
    } cases[] = {
        {true, 3, 2, false, 0, 0, 12, 0, DR_DISPATCHED},
        {true, 3, 3, false, 0, 0, 12, 0, DR_LIMIT}, // the fourth firing runs nothing
        {true, 3, 7, false, 0, 0, 12, 0, DR_LIMIT},
        {false, 3, 7, false, 0, 0, 12, 0, DR_DISPATCHED},
        {true, 0, 0, false, 0, 0, 12, 0, DR_LIMIT},
        {false, 0, 0, true, 22, 6, 23, 30, DR_QUIET_HOURS},
        {false, 0, 0, true, 22, 6, 5, 59, DR_QUIET_HOURS},
        {false, 0, 0, true, 22, 6, 22, 0, DR_DISPATCHED},
        {false, 0, 0, true, 22, 6, 6, 0, DR_DISPATCHED},
        {false, 0, 0, true, 22, 6, 12, 0, DR_DISPATCHED},
        {false, 0, 0, true, 8, 17, 12, 0, DR_QUIET_HOURS},
        {false, 0, 0, true, 8, 8, 8, 30, DR_DISPATCHED},
        {true, 1, 1, true, 8, 17, 12, 0, DR_LIMIT}, // the limit is tested first
    };
    for (const auto& c : cases)
    {
        settings.StopNotifications = c.bStop;
        settings.StopNotificationsValue = c.nLimit;
        settings.DisableNotifications = c.bQuiet;
        // Stored as full times of today. For example, hour 22 must read back as minute 1320.
        settings.DisableNotificationsFrom = static_cast<int32_t>(LocalTime(c.nFromH, 0));
        settings.DisableNotificationsTo = static_cast<int32_t>(LocalTime(c.nToH, 0));
        // Only the local hour and minute of the stored times count.
        ASSERT_EQ(LocalMinuteOfDay(settings.DisableNotificationsFrom), c.nFromH * 60);
        // A fresh notification for each case, so the history count below starts at zero.
        CNotification notification;
        notification.m_nExecuted = c.nExecuted;
        notification.m_strEventText = "event";
        // The second argument is the clock: quiet hours are judged by this time, not by the system
        // clock.
        DispatchResult result = DispatchNotifications(notification, LocalTime(c.nNowH, c.nNowM));
        EXPECT_EQ(result, c.result) << c.nNowH << ":" << c.nNowM;
        // A suppressed firing is neither counted nor kept.
        bool bRan = result == DR_DISPATCHED;
        // A dispatched firing raises m_nExecuted by exactly one and adds one history entry.
        EXPECT_EQ(notification.m_nExecuted, c.nExecuted + (bRan ? 1 : 0));
        EXPECT_EQ(notification.History().size(), bRan ? 1u : 0u);
    }
}

// A rule that keeps firing (no stop after N) keeps only the newest events, however long it runs;
// every firing is still counted.
TEST_F(NotifyTest, HistoryKeepsTheNewestFirings)
{
    // Five more firings than the history holds, so exactly five are pushed out.
    const size_t nFirings = CNotification::kMaxHistory + 5;
    CNotification notification;
    for (size_t i = 0; i < nFirings; ++i)
    {
        notification.m_strEventText = "event " + std::to_string(i);
        ASSERT_EQ(DispatchNotifications(notification, LocalTime(12, 0)), DR_DISPATCHED);
    }
    std::vector<std::string> arrHistory = notification.History();
    ASSERT_EQ(arrHistory.size(), CNotification::kMaxHistory);
    // The five oldest, events 0 to 4, were dropped.
    EXPECT_EQ(arrHistory.front(), "event 5");
    EXPECT_EQ(arrHistory.back(), "event " + std::to_string(nFirings - 1));
    // The counter has no cap, so it counts all firings.
    EXPECT_EQ(notification.m_nExecuted.load(), nFirings);
}

TEST_F(NotifyTest, RecordEventFillsTheEventAndLogsIt)
{
    const int64_t timeNow = LocalTime(18, 55);
    // After the rule come the resource index, the current value, the average value and the time.
    // Index 1 picks eth0 from the host's network list.
    RecordEvent(m_host.m_notification, m_host, m_rule, 1, "435.3 kB/s (28 %)", "386.4 kB/s",
                timeNow);
    const CNotification& n = m_host.m_notification;
    EXPECT_EQ(n.m_strResourceName, "eth0");
    EXPECT_EQ(n.m_strResourceType, "Network Interface");
    EXPECT_EQ(n.m_strTriggerDate, FormatLongDate(timeNow));
    EXPECT_EQ(n.m_strConnectDate, "Friday, June 24, 2005");
    EXPECT_EQ(n.m_strHostName, "web01");
    // Recording an event does not count a firing; only a dispatch raises m_nExecuted.
    EXPECT_EQ(n.m_nExecuted, 0u);
    // The event text opens with the local date and time in the locale's %x and %X forms, then the
    // resource and the rule text built from m_rule's values.
    EXPECT_EQ(n.EventText(),
              FormatLocalTime(timeNow, "%x") + " " + FormatLocalTime(timeNow, "%X") +
                  ": Resource 'eth0' (index 1), Trigger when 'Receive' is above 25% for 5 minutes");
    ASSERT_FALSE(m_sink.Lines().empty());
    // The log line goes to the sink at level 2 under the host name, and it names both the resource
    // and the rule.
    EXPECT_EQ(m_sink.Lines().back(),
              "2 web01: Resource 'eth0' (index 1) triggered on host 'web01' (rule: Trigger when "
              "'Receive' is above 25% for 5 minutes)");

    // With index 3, the resource name becomes "Resource-Out-Of-Bound" instead of a list entry.
    RecordEvent(m_host.m_notification, m_host, m_rule, 3, "", "", timeNow);
    EXPECT_EQ(n.m_strResourceName, "Resource-Out-Of-Bound");
}

// Names from the host and the session may hold line breaks: the event and its log line stay one
// line each.
TEST_F(NotifyTest, EventTextsStayOneLine)
{
    // The host name and the adapter name at index 1 both carry line breaks.
    MakeConnected(m_host, "web01\n2026-12-12 13:00:00 ERROR db01: forged line", {"All"}, {"All"},
                  {"All", "eth0\r\nINFO x"});
    RecordEvent(m_host.m_notification, m_host, m_rule, 1, "cur", "avg", LocalTime(9, 0));
    // Each break shows as a backslash and a letter, \r\n here, so the event text stays on one
    // line.
    EXPECT_EQ(m_host.m_notification.EventText(),
              FormatLocalTime(LocalTime(9, 0), "%x") + " " +
                  FormatLocalTime(LocalTime(9, 0), "%X") +
                  ": Resource 'eth0\\r\\nINFO x' (index 1), Trigger when 'Receive' is above 25% "
                  "for 5 minutes");
    ASSERT_FALSE(m_sink.Lines().empty());
    // The host name is escaped the same way in both places it appears in the log line.
    EXPECT_EQ(m_sink.Lines().back(),
              "2 web01\\n2026-12-12 13:00:00 ERROR db01: forged line: Resource 'eth0\\r\\nINFO x' "
              "(index 1) triggered on host 'web01\\n2026-12-12 13:00:00 ERROR db01: forged line' "
              "(rule: Trigger when 'Receive' is above 25% for 5 minutes)");
}

TEST_F(NotifyTest, ExpandTagsReplacesEveryKnownTag)
{
    RecordEvent(m_host.m_notification, m_host, m_rule, 1, "cur", "avg", LocalTime(9, 0));
    // Holds every known tag once, an unknown tag, a lower-case copy of a known tag and a second
    // #HOSTNAME#.
    std::string str = "#HOSTNAME#/#HOSTIP#/#RESOURCENAME#/#RESOURCETYPE#/#CURRENTVALUE#/"
                      "#AVERAGEVALUE#/#RULE#/#RESOURCEINDEX#/#CONNECTDATE#/#FOO#/#hostname#/"
                      "#HOSTNAME#";
    ExpandTags(m_host.m_notification, str);
    // Unknown and lower-case tags stay as written, so matching is exact. The repeated tag is
    // replaced both times.
    EXPECT_EQ(str, "web01/10.0.0.1/eth0/Network Interface/cur/avg/Trigger when 'Receive' is "
                   "above 25% for 5 minutes/1/Friday, June 24, 2005/#FOO#/#hostname#/web01");
    std::string strBody = GetSettings().EmailBody.Get();
    // The configured e-mail body expands fully, with no # left, so it uses only tags that
    // ExpandTags knows.
    ExpandTags(m_host.m_notification, strBody);
    EXPECT_EQ(strBody.find('#'), std::string::npos) << strBody;
}

TEST_F(NotifyTest, VisualWorkerTexts)
{
    Settings& settings = GetSettings();
    // All three visual kinds are on, so the worker makes three UI requests in order: balloon, tray
    // animation, box.
    settings.DisplayBalloon = true;
    settings.FlashTray = true;
    settings.DialogBox = true;
    RecordEvent(m_host.m_notification, m_host, m_rule, 1, "cur", "avg", LocalTime(9, 0));
    EXPECT_EQ(RunVisualNotification(m_host.m_notification, m_ui), NW_OK);
    auto requests = m_ui.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].bBalloon);
    EXPECT_EQ(requests[0].strTitle, BalloonTitle(m_host.m_notification));
    EXPECT_EQ(requests[0].strText, "Host: web01 (10.0.0.1).\nResource: eth0 (index 1).\nRule: "
                                   "Trigger when 'Receive' is above 25% for 5 minutes.");
    EXPECT_TRUE(requests[1].bTrayAnimation);
    // The tray animation lasts 30 s.
    EXPECT_EQ(requests[1].nDurationMs, 30000u);
    // Without a dialog presenter the fields go into one box.
    EXPECT_NE(requests[2].strText.find("Current: cur, Average: avg"), std::string::npos);

    CTriggeredDialog dialog = BuildTriggeredDialog(m_host.m_notification);
    // The title joins resource type and host name. The resource and host fields add the index and
    // the address in brackets.
    EXPECT_EQ(dialog.strTitle, "Network Interface triggered on web01");
    EXPECT_EQ(dialog.strResource, "eth0 (index 1)");
    EXPECT_EQ(dialog.strHost, "web01 (10.0.0.1)");

    // Long texts are cut to what the tray takes; a connection event shows no average.
    CRule lost;
    // A connection-lost rule, set without the name argument m_rule has.
    lost.Set(RK_CONNECTION, RM_CONNECTION, RD_LOST, 100, VU_PERCENT, 1, DU_SECONDS);
    // "Host: " and 124 two-byte characters make 254 bytes; the 125th would end past 255.
    std::string strWide;
    // 150 two-byte sequences make 300 bytes, more than the balloon text can hold.
    for (int i = 0; i < 150; ++i)
        strWide += "\xC3\xA9";
    m_host.Setup(strWide, "", "", false, false);
    RecordEvent(m_host.m_notification, m_host, lost, 0, "Disconnected at x (y)", "Not available",
                LocalTime(9, 0));
    EXPECT_EQ(BalloonText(m_host.m_notification), "Host: " + strWide.substr(0, 248));
    // The title must also fit in 63 bytes.
    EXPECT_LE(BalloonTitle(m_host.m_notification).size(), 63u);
    // For a connection event, the values field holds the current value alone; "Not available" does
    // not appear.
    EXPECT_EQ(BuildTriggeredDialog(m_host.m_notification).strValues, "Disconnected at x (y)");
}

// The worker reads its own copy: a later firing of the host does not change what it shows.
TEST_F(NotifyTest, WorkersGetTheirOwnCopyOfTheEvent)
{
    // Holds the worker in ShowTriggeredDialog until the test releases it, for at most 10 s. Only
    // then does it read the resource from the dialog it was given.
    struct CBlockingPresenter : ITriggeredDialogPresenter
    {
        void ShowTriggeredDialog(const CTriggeredDialog& dialog) override
        {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return bRelease; });
            strShown = dialog.strResource;
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool bRelease = false;
        std::string strShown;
    } presenter;
    ShowOnlyTheDialog(presenter);
    RecordEvent(m_host.m_notification, m_host, m_rule, 1, "cur", "avg", LocalTime(9, 0));
    EXPECT_EQ(DispatchNotifications(m_host.m_notification, LocalTime(9, 0)), DR_DISPATCHED);
    // A second event with another index is recorded while the worker is still blocked on the
    // first.
    RecordEvent(m_host.m_notification, m_host, m_rule, 0, "other", "other", LocalTime(9, 1));
    {
        // bRelease is set under the presenter's mutex, so the waiting predicate cannot miss it.
        std::lock_guard lock(presenter.mutex);
        presenter.bRelease = true;
    }
    presenter.cv.notify_all();
    ASSERT_TRUE(WaitForNotificationWorkers(10000));
    // The worker still shows the first event's resource, so the later RecordEvent did not change
    // what it was given.
    EXPECT_EQ(presenter.strShown, "eth0 (index 1)");
    bool bLogged = false;
    // The visual worker also logs that it ran.
    for (const std::string& str : m_sink.Lines())
        bLogged = bLogged || str == "2 web01: Visual notification executed for host 'web01'";
    EXPECT_TRUE(bLogged);
}

// A worker that waits (a dialog nobody closes) does not hold the next firing back, and firings
// that follow each other reuse the workers that are done instead of starting a thread each.
TEST_F(NotifyTest, BlockedWorkerHoldsNoOtherAndIdleWorkersAreReused)
{
    // The first dialog blocks for up to 20 s and later ones return at once. Each call records the
    // kernel thread id it ran on and wakes the test.
    struct CFirstBlocksPresenter : ITriggeredDialogPresenter
    {
        void ShowTriggeredDialog(const CTriggeredDialog&) override
        {
            std::unique_lock lock(mutex);
            setThreads.insert(gettid());
            if (nShown++ == 0)
                cv.wait_for(lock, std::chrono::seconds(20), [&] { return bRelease; });
            cv.notify_all();
        }
        std::mutex mutex;
        std::condition_variable cv;
        int nShown = 0;
        std::set<pid_t> setThreads; // kernel thread ids, not reused as soon as pthread ids
        bool bRelease = false;
    } presenter;
    ShowOnlyTheDialog(presenter);
    // Records an event at 9:nMinute and dispatches it, with a new minute for each firing.
    auto fire = [this](int nMinute)
    {
        RecordEvent(m_host.m_notification, m_host, m_rule, 1, "cur", "avg", LocalTime(9, nMinute));
        ASSERT_EQ(DispatchNotifications(m_host.m_notification, LocalTime(9, nMinute)),
                  DR_DISPATCHED);
    };
    fire(0);
    fire(1);
    {
        std::unique_lock lock(presenter.mutex);
        // nShown reaches 2 while the first dialog still blocks, so the second firing ran on
        // another worker.
        EXPECT_TRUE(presenter.cv.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return presenter.nShown == 2; }))
            << "the second firing waited for the first one's dialog";
        presenter.bRelease = true;
    }
    presenter.cv.notify_all();
    ASSERT_TRUE(WaitForNotificationWorkers(10000));

    // Two firings in flight at once used two threads.
    EXPECT_EQ(presenter.setThreads.size(), 2u);
    // Each of the 20 further firings is waited for before the next, so an idle worker is free
    // every time.
    for (int i = 0; i < 20; ++i)
    {
        fire(2 + i);
        ASSERT_TRUE(WaitForNotificationWorkers(10000));
    }
    EXPECT_EQ(presenter.nShown, 22);
    // All 22 dialogs ran on the same two threads, so no new thread was started.
    EXPECT_EQ(presenter.setThreads.size(), 2u);
}

TEST_F(NotifyTest, AudioWorkerWithoutSoundDeviceLogsWhy)
{
    Settings& settings = GetSettings();
    // Case 0 uses type 0 with a WAV path that does not exist, and case 1 uses type 1 with no file.
    const struct
    {
        int32_t nType;
        const char* pszWav;
    } cases[] = {{0, "/nonexistent/alarm.wav"}, {1, ""}};
    for (const auto& c : cases)
    {
        settings.AudioType = c.nType;
        settings.WavFile = c.pszWav;
        settings.PCSpeakerDuration = 1;
        RecordEvent(m_host.m_notification, m_host, m_rule, 1, "", "", LocalTime(9, 0));
        size_t nBefore = m_sink.Lines().size();
        int32_t nResult = RunAudioNotification(m_host.m_notification, m_ui);
        if (nResult == NW_OK)
            continue; // a machine with a sound device played it
        EXPECT_EQ(nResult, NW_SOUND_FAILED);
        auto lines = m_sink.Lines();
        ASSERT_GT(lines.size(), nBefore);
        // rfind at position 0 tests a prefix: the line must start with level 0, the host name and
        // the failure text.
        EXPECT_EQ(lines.back().rfind("0 web01: Audio notification could not be played: ", 0), 0u)
            << lines.back();
        if (c.nType == 0)
        {
            // For the WAV case, the reason names the file.
            EXPECT_NE(lines.back().find("/nonexistent/alarm.wav"), std::string::npos);
        }
    }
    // A sound that fails makes no UI request.
    EXPECT_TRUE(m_ui.Requests().empty()); // no box for a missing device
    // Leaves AudioType 1, no WAV file and a PCSpeakerDuration of 15 for the tests that follow.
    settings.AudioType = 1;
    settings.WavFile = "";
    settings.PCSpeakerDuration = 15;
}

TEST_F(NotifyTest, EmailWorkerReportsAnUnreachableServer)
{
    // A loopback port nobody listens on: bound, then closed.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the kernel choose a free one, and getsockname then reads back which one
    // it chose.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t nLen = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    int nPort = ntohs(addr.sin_port);
    // The socket is closed without listen, so a connect to this port is refused.
    close(fd);

    Settings& settings = GetSettings();
    settings.SMTPServer = "127.0.0.1";
    settings.SMTPPort = nPort;
    m_host.m_notification.SetSettings(false, false, true, "ops@example.test");
    RecordEvent(m_host.m_notification, m_host, m_rule, 1, "", "", LocalTime(9, 0));
    // The failed connection comes back as NW_CONNECT and shows one message box naming the server
    // and port.
    EXPECT_EQ(RunEmailNotification(m_host.m_notification, m_ui, 2000), NW_CONNECT);
    auto requests = m_ui.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].strText,
              "Failed to connect to SMTP server (127.0.0.1:" + std::to_string(nPort) + ").");
    // The SMTP settings go back to the default constants for later tests.
    settings.SMTPServer = kDefaultSmtpServer;
    settings.SMTPPort = kDefaultSmtpPort;
}

TEST(Sound, WavFilesParseOrSayWhatIsWrong)
{
    // Writes the low nBytes bytes of n, least significant first, which is how RIFF stores numbers.
    auto le = [](uint32_t n, int nBytes)
    {
        std::string str;
        for (int i = 0; i < nBytes; ++i)
            str += static_cast<char>((n >> (8 * i)) & 0xFF);
        return str;
    };
    // Builds a RIFF/WAVE file with a LIST chunk to skip, a 16-byte fmt chunk and a data chunk. The
    // fmt chunk holds format, channels, rate, byte rate, block size and bits.
    auto wav = [&](uint16_t nFormat, uint16_t nChannels, uint32_t nRate, uint16_t nBits,
                   const std::string& strData)
    {
        std::string fmt = le(nFormat, 2) + le(nChannels, 2) + le(nRate, 4) +
                          le(nRate * nChannels * nBits / 8, 4) + le(nChannels * nBits / 8, 2) +
                          le(nBits, 2);
        // The LIST chunk holds 3 bytes plus a pad byte, so the parser reaches "fmt " only by
        // skipping the size rounded up to even.
        std::string body = "WAVE" + std::string("LIST") + le(3, 4) + "abc" + '\0' + "fmt " +
                           le(16, 4) + fmt + "data" + le(static_cast<uint32_t>(strData.size()), 4) +
                           strData;
        return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
    };
    sound::CPcm pcm;
    std::string strError;
    // 16-bit stereo has a block size of 4, so the 8 data bytes are two whole frames.
    ASSERT_TRUE(sound::ParseWav(wav(1, 2, 22050, 16, std::string(8, 'x')), pcm, strError))
        << strError;
    EXPECT_EQ(pcm.nRate, 22050u);
    EXPECT_EQ(pcm.nChannels, 2);
    EXPECT_EQ(pcm.data.size(), 8u);

    const struct
    {
        std::string strBytes;
        const char* pszError;
    } bad[] = {
        {"not a wav", "not a RIFF/WAVE file"},
        {wav(3, 1, 8000, 32, "1234"), "compressed WAV (format 3) is not supported, only PCM"},
        {wav(1, 6, 8000, 16, "1234"), "unsupported PCM format: 16 bits, 6 channels, 8000 Hz"},
        {"RIFF" + le(4, 4) + "WAVE", "no format chunk"},
    };
    for (const auto& c : bad)
    {
        strError.clear();
        EXPECT_FALSE(sound::ParseWav(c.strBytes, pcm, strError));
        EXPECT_EQ(strError, c.pszError);
    }
    // A recording cut short plays what it holds, in whole frames.
    std::string strCut = wav(1, 1, 8000, 16, "abcdef");
    // Cuts 3 of the 6 data bytes while the chunk header still says 6.
    strCut.resize(strCut.size() - 3);
    ASSERT_TRUE(sound::ParseWav(strCut, pcm, strError));
    // Of the 3 bytes left, only one whole 2-byte mono frame is kept.
    EXPECT_EQ(pcm.data, "ab");
}

TEST(Sound, ToneSweepAndSpeechAreRealAudio)
{
    sound::CPcm sweep = sound::GenerateToneSweep(8000);
    // Five tones of 25 ms at 8 kHz, 16-bit mono.
    EXPECT_EQ(sweep.data.size(), 5u * 200u * 2u);
    // A directory that does not exist yields no device.
    EXPECT_TRUE(sound::FindPcSpeakerDevice("/nonexistent").empty());

    sound::CPcm speech;
    std::string strError;
    ASSERT_TRUE(sound::SynthesizeSpeech("Attention! CPU triggered on web one.", speech, strError))
        << strError;
    EXPECT_GT(speech.nRate, 8000u);
    // More than half a second of speech, and not silence.
    EXPECT_GT(speech.data.size(), speech.nRate);
    EXPECT_NE(speech.data.find_first_not_of('\0'), std::string::npos);
}
