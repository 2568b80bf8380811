/*
 * Tests HostEventLog: level filtering, a newest-first buffer of at most a thousand events, cutting
 * messages at kMaxMessage, escaping line feeds, logging from several threads, and the kernel
 * thread id on each event. Each log gets its host name and address from a callback. A recording
 * sink set with SetActivitySink captures what reaches the activity log as
 * name|address|level|message.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <thread>

#include "monitor/HostEventLog.h"

using namespace qv;

namespace
{
class CRecordingSink : public IActivitySink
{
public:
    void Add(const std::string& strName, const std::string& strAddress, int32_t nLevel,
             const std::string& strMessage) override
    {
        // The lock lets Add be called from any thread that logs.
        std::lock_guard lock(m_mutex);
        m_arr.push_back(strName + "|" + strAddress + "|" + std::to_string(nLevel) + "|" +
                        strMessage);
    }
    std::vector<std::string> m_arr;
    std::mutex m_mutex;
};

HostEventLog MakeLog(uint32_t nLevel)
{
    // The callback fills in the host name and address the log reports with every event.
    return HostEventLog(
        [](std::string& strName, std::string& strAddress)
        {
            strName = "host1";
            strAddress = "10.77.1.10";
        },
        nLevel);
}
} // namespace

TEST(HostEventLog, RecordsByLevel)
{
    // level -> how many of (error, info, debug) are recorded
    const std::pair<uint32_t, size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
    // Levels 0 and 1 keep only the error, level 2 adds info and level 3 adds debug. Events() lists
    // newest first, so the error logged first comes last.
    for (const auto& [nLevel, nCount] : cases)
    {
        HostEventLog log = MakeLog(nLevel);
        log.LogError("e %d", 1);
        log.LogInfo("i %s", "x");
        log.LogDebug("d");
        auto events = log.Events();
        ASSERT_EQ(events.size(), nCount) << "level " << nLevel;
        EXPECT_EQ(events.back().strMessage, "e 1");
        EXPECT_EQ(events.back().nLevel, LOG_ERROR);
    }
}

TEST(HostEventLog, KeepsTheNewestThousandAndHandsEveryEventToTheActivityLog)
{
    CRecordingSink sink;
    // The sink is process-wide, so it is cleared again before it goes out of scope.
    SetActivitySink(&sink);
    HostEventLog log = MakeLog(LOG_DEBUG);
    for (int i = 1; i <= 1001; ++i)
        log.LogInfo("event %d", i);
    SetActivitySink(nullptr);
    auto events = log.Events();
    // Of 1001 events the oldest is dropped: the front is event 1001 and the back is event 2. The
    // sink still received all 1001, with info as level 2.
    ASSERT_EQ(events.size(), 1000u);
    EXPECT_EQ(events.front().strMessage, "event 1001");
    EXPECT_EQ(events.back().strMessage, "event 2");
    ASSERT_EQ(sink.m_arr.size(), 1001u);
    EXPECT_EQ(sink.m_arr[0], "host1|10.77.1.10|2|event 1");
}

TEST(HostEventLog, CutsLongMessagesToTheBuffer)
{
    HostEventLog log = MakeLog(LOG_DEBUG);
    std::string strLong(5000, 'x');
    log.LogError("%s", strLong.c_str());
    // A 5000-byte message is cut to exactly kMaxMessage bytes.
    EXPECT_EQ(log.Events().front().strMessage.size(), HostEventLog::kMaxMessage);
}

// "é" is two bytes: a cut at the buffer's end falls between characters.
TEST(HostEventLog, CutsBetweenCharacters)
{
    HostEventLog log = MakeLog(LOG_DEBUG);
    std::string strLong = "x";
    // One ASCII byte followed by 1200 bytes of two-byte characters. The expected message is simply
    // the first kMaxMessage bytes, so no byte may be trimmed back from the cut.
    for (int i = 0; i < 600; ++i)
        strLong += "\xC3\xA9";
    log.LogError("%s", strLong.c_str());
    const std::string strMessage = log.Events().front().strMessage;
    EXPECT_EQ(strMessage.size(), HostEventLog::kMaxMessage);
    EXPECT_EQ(strMessage, strLong.substr(0, HostEventLog::kMaxMessage));
}

// A host name read from a session file, with a line feed and a forged event after it.
TEST(HostEventLog, ALineFeedInAHostNameCannotForgeAnEvent)
{
    CRecordingSink sink;
    SetActivitySink(&sink);
    const std::string strForged = "db01\n2026-12-12 13:00:00 ERROR db01: forged line";
    HostEventLog log(
        [&strForged](std::string& strName, std::string& strAddress)
        {
            strName = strForged;
            strAddress = "10.77.1.10";
        },
        LOG_INFO);
    // The line feed is escaped as a backslash and n in both the host name and the message, in the
    // sink's line and in the stored event alike, so no second line can appear.
    log.LogError("Connection to host '%s' lost", strForged.c_str());
    SetActivitySink(nullptr);
    const std::string strEscaped = "db01\\n2026-12-12 13:00:00 ERROR db01: forged line";
    ASSERT_EQ(sink.m_arr.size(), 1u);
    EXPECT_EQ(sink.m_arr[0],
              strEscaped + "|10.77.1.10|0|Connection to host '" + strEscaped + "' lost");
    EXPECT_EQ(log.Events().front().strMessage, "Connection to host '" + strEscaped + "' lost");
}

TEST(HostEventLog, ManyThreadsLogAtOnce)
{
    HostEventLog log = MakeLog(LOG_DEBUG);
    std::vector<std::thread> threads;
    // Four threads log 300 events each. Of those 1200, the buffer must keep exactly 1000.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&log, t]
            {
                for (int i = 0; i < 300; ++i)
                    log.LogDebug("thread %d event %d", t, i);
            });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(log.Events().size(), 1000u);
}

TEST(HostEventLog, KeepsTheKernelIdOfTheLoggingThread)
{
    HostEventLog log = MakeLog(LOG_DEBUG);
    log.LogError("from the test's thread");
    int32_t nWorker = 0;
    std::thread worker(
        [&]
        {
            nWorker = static_cast<int32_t>(gettid());
            log.LogError("from a worker");
        });
    worker.join();
    const auto events = log.Events();
    ASSERT_EQ(events.size(), 2u);
    // events[0] is the newer event, the one from the worker, and it carries the id gettid gave
    // that thread.
    EXPECT_EQ(events[0].nThreadId, nWorker);
    // The main thread's kernel id is the process id: the kernel's number, not a library handle.
    EXPECT_EQ(events[1].nThreadId, static_cast<int32_t>(getpid()));
    EXPECT_EQ(CurrentThreadId(), static_cast<int32_t>(getpid()));
    EXPECT_NE(events[0].nThreadId, events[1].nThreadId);
}
