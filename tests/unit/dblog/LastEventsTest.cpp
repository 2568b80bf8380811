/*
 * Checks the texts and filtering behind a host's recent-events list. FormatEventThread and
 * FormatEventTime turn a thread id and a tick pair into display text, FilterEvents keeps the
 * events a level lets through and turns them into CEventRow rows newest first, and CLastEvents
 * holds the rows it last read from a HostEventLog so they outlive the log. Each test fixes
 * LC_NUMERIC to "C" first, as every expected time uses a '.' separator.
 */
#include "dblog/LastEvents.h"

#include <gtest/gtest.h>

#include <clocale>

namespace qv::dblog
{
namespace
{
TEST(DblogLastEvents, ThreadAndTimeTexts)
{
    std::setlocale(LC_NUMERIC, "C");
    // The second id is the main thread's: a match appends " [M]", and any other id is printed
    // alone.
    EXPECT_EQ(FormatEventThread(1234, 1234), "1234 [M]");
    EXPECT_EQ(FormatEventThread(1234, 77), "1234");
    // Ticks are milliseconds shown as seconds with three decimals: 2500 - 1000 = 1500 gives
    // "1.500"; in the last wrap case 5 - (2^32 - 10) is 15 modulo 2^32, giving "0.015".
    const struct
    {
        uint64_t nTick;
        uint64_t nStart;
        const char* pszTime;
    } arrCases[] = {
        {1000, 1000, "0.000"},
        {2500, 1000, "1.500"},
        {1000 + 3723456, 1000, "3723.456"},
        // The difference is taken modulo 2^32, as the 32-bit tick counts were.
        {(1ull << 32) + 5 + 1000, 1000, "0.005"},
        {5, (1ull << 32) - 10, "0.015"},
    };
    for (const auto& c : arrCases)
        EXPECT_EQ(FormatEventTime(c.nTick, c.nStart), c.pszTime) << c.nTick << " " << c.nStart;
    EXPECT_EQ(LastEventsCaption("web01 (10.0.0.1)", false), "Last Events [web01 (10.0.0.1)]");
    EXPECT_EQ(LastEventsCaption("web01", true), "Last Events [web01] (removed)");
    EXPECT_EQ(EventsCaption(3), "Events (3 entries)");
}

TEST(DblogLastEvents, FiltersByLevelNewestFirst)
{
    std::setlocale(LC_NUMERIC, "C");
    // Level 7 passes none of the filters below, LOG_DEBUG included.
    const std::vector<CHostEvent> arrEvents = {
        {"debug", 11, 4000, LOG_DEBUG},
        {"info", 10, 3000, LOG_INFO},
        {"error", 10, 2000, LOG_ERROR},
        {"odd level", 12, 1500, 7},
    };
    const struct
    {
        int32_t nLevel;
        std::vector<std::string> arrMessages;
    } arrCases[] = {
        {LOG_ERROR, {"error"}},
        // "Warn": what "Error" shows; no event is logged at this level.
        {LOG_WARN, {"error"}},
        {LOG_INFO, {"info", "error"}},
        {LOG_DEBUG, {"debug", "info", "error"}},
    };
    for (const auto& c : arrCases)
    {
        // 1000 is the start tick the times count from and 10 the main thread id, so the error at
        // tick 2000 reads "1.000" and thread 10 gets " [M]".
        const std::vector<CEventRow> arrRows = FilterEvents(arrEvents, 1000, c.nLevel, 10);
        std::vector<std::string> arrMessages;
        for (const CEventRow& row : arrRows)
            arrMessages.push_back(row.strMessage);
        EXPECT_EQ(arrMessages, c.arrMessages) << c.nLevel;
    }
    const std::vector<CEventRow> arrRows = FilterEvents(arrEvents, 1000, LOG_DEBUG, 10);
    ASSERT_EQ(arrRows.size(), 3u);
    EXPECT_EQ(arrRows[0].strLevel, "Debug");
    EXPECT_EQ(arrRows[0].strThread, "11");
    EXPECT_EQ(arrRows[0].strTime, "3.000");
    EXPECT_EQ(arrRows[1].strLevel, "Info");
    EXPECT_EQ(arrRows[1].strThread, "10 [M]");
    EXPECT_EQ(arrRows[2].strLevel, "Error");
    EXPECT_EQ(arrRows[2].nLevel, LOG_ERROR);
    EXPECT_EQ(arrRows[2].strTime, "1.000");
}

TEST(DblogLastEvents, AHostThatLeftKeepsItsLastListMarkedRemoved)
{
    std::setlocale(LC_NUMERIC, "C");
    auto pLog = std::make_unique<HostEventLog>(nullptr, LOG_DEBUG);
    pLog->LogError("connection lost");
    CLastEvents events;
    events.Refresh(pLog.get());
    EXPECT_FALSE(events.IsRemoved());
    pLog->LogInfo("reconnected");
    events.Refresh(pLog.get());
    ASSERT_EQ(events.Events().size(), 2u);
    // The window finds the host by its identity no more: it refreshes with none.
    pLog.reset();
    // A null log marks the list removed but keeps the rows last read instead of clearing them.
    events.Refresh(nullptr);
    EXPECT_TRUE(events.IsRemoved());
    const std::vector<CEventRow> arrRows = events.Rows(LOG_DEBUG, CurrentThreadId());
    ASSERT_EQ(arrRows.size(), 2u);
    EXPECT_EQ(arrRows[0].strMessage, "reconnected");
    EXPECT_EQ(arrRows[1].strMessage, "connection lost");
    EXPECT_EQ(arrRows[1].strThread, std::to_string(CurrentThreadId()) + " [M]");
}
} // namespace
} // namespace qv::dblog
