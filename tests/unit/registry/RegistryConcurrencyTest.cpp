/*
 * Checks that a CRegistryStore on an SQLite file keeps every write when several writers use the
 * file at once. The writers are two forked processes, two threads with a store each, two threads
 * sharing one store, and a new store opened while a plain SQLite connection holds a write
 * transaction. WriteMany writes kWrites values under a key of its own and, each round, a shared
 * DWORD. ExpectAllWritesPresent then opens the file with a new store, reads every value back and
 * checks that no failure is pending.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/StringFormat.h"
#include "platform/registry/RegistryKey.h"

using namespace qv::reg;

namespace
{
// Values per writer. The shared value's check relies on each writer's last round using kWrites -
// 1.
constexpr int kWrites = 80;

// Writes kWrites values of its own and bumps a shared value; returns the number of failures.
int WriteMany(const std::filesystem::path& path, int nWriter)
{
    CRegistryStore store(path);
    RegistryKey key(&store);
    int nFailures = 0;
    for (int i = 0; i < kWrites; ++i)
    {
        // The key path takes the writer's number, for example Writer1. A failed Create skips that
        // round's string write but is still counted.
        if (key.Create(RootKey::CurrentUser, "Software\\Q\\Writer%d", nWriter) != ERROR_SUCCESS)
            ++nFailures;
        else if (key.WriteString(qv::Format("Value%d", i), qv::Format("%d-%d", nWriter, i)) !=
                 ERROR_SUCCESS)
            ++nFailures;
        // Every round also moves the same key to Shared and writes Last as nWriter * 1000 + i, so
        // all writers contend on one value.
        if (key.Create(RootKey::CurrentUser, "Software\\Q\\Shared") != ERROR_SUCCESS ||
            key.WriteDword("Last", nWriter * 1000 + i) != ERROR_SUCCESS)
            ++nFailures;
    }
    // The store's failure notice is printed only when something failed, to show why.
    if (nFailures != 0)
        std::fprintf(stderr, "writer %d: %d failures: %s\n", nWriter, nFailures,
                     store.TakeFailureNotice().c_str());
    return nFailures;
}

void ExpectAllWritesPresent(const std::filesystem::path& path, int nWriters)
{
    CRegistryStore store(path);
    RegistryKey key(&store);
    for (int w = 0; w < nWriters; ++w)
    {
        // Opened with the same format as in WriteMany, so w must match the nWriter used there.
        ASSERT_EQ(key.Open(RootKey::CurrentUser, "Software\\Q\\Writer%d", w), ERROR_SUCCESS);
        for (int i = 0; i < kWrites; ++i)
        {
            std::string str;
            ASSERT_EQ(key.ReadString(qv::Format("Value%d", i), str, ""), ERROR_SUCCESS);
            EXPECT_EQ(str, qv::Format("%d-%d", w, i));
        }
    }
    ASSERT_EQ(key.Open(RootKey::CurrentUser, "Software\\Q\\Shared"), ERROR_SUCCESS);
    int32_t nLast = 0;
    EXPECT_EQ(key.ReadDword("Last", nLast, -1), ERROR_SUCCESS);
    // Whichever writer wrote last, its i was kWrites - 1, so Last % 1000 is 79.
    EXPECT_EQ(nLast % 1000, kWrites - 1);
    // After all the reads the store must still be usable, with no failure notice pending.
    EXPECT_TRUE(store.IsUsable());
    EXPECT_EQ(store.TakeFailureNotice(), "");
}
} // namespace

TEST(RegistryConcurrency, TwoProcessesWritingAtOnceLoseNothing)
{
    qv::test::CTempDir dir;
    auto path = dir / "registry.sqlite";
    std::vector<pid_t> arrPids;
    for (int w = 0; w < 2; ++w)
    {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves with _exit, so it never returns into the rest of the test, and its exit
        // code tells the parent whether any write failed.
        if (pid == 0)
            _exit(WriteMany(path, w) == 0 ? 0 : 1);
        arrPids.push_back(pid);
    }
    for (pid_t pid : arrPids)
    {
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        // A child that crashed or reported failures fails this check.
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    }
    ExpectAllWritesPresent(path, 2);
}

TEST(RegistryConcurrency, ThreadsSharingOneStoreAndThreadsWithTheirOwnLoseNothing)
{
    qv::test::CTempDir dir;
    auto path = dir / "registry.sqlite";
    // Slots 0 and 1 take the own-store writers, and slot 2 takes the failures of the shared-store
    // writers.
    int nFailures[3] = {0, 0, 0};
    {
        // Each thread makes its own CRegistryStore, so the two use separate connections to one
        // file.
        std::thread a([&] { nFailures[0] = WriteMany(path, 0); });
        std::thread b([&] { nFailures[1] = WriteMany(path, 1); });
        a.join();
        b.join();
    }
    {
        // One store, one connection, used by two threads.
        CRegistryStore store(path);
        std::vector<std::thread> arrThreads;
        for (int w = 2; w < 4; ++w)
            arrThreads.emplace_back(
                [&store, &nFailures, w]
                {
                    // Each thread has its own RegistryKey, but both keys use the one store.
                    RegistryKey key(&store);
                    for (int i = 0; i < kWrites; ++i)
                    {
                        // Writers 2 and 3 write only their own keys and skip Shared. Any non-zero
                        // result counts as a failure.
                        if (key.Create(RootKey::CurrentUser, "Software\\Q\\Writer%d", w) ||
                            key.WriteString(qv::Format("Value%d", i), qv::Format("%d-%d", w, i)))
                            ++nFailures[2];
                    }
                });
        for (auto& t : arrThreads)
            t.join();
    }
    EXPECT_EQ(nFailures[0] + nFailures[1] + nFailures[2], 0);
    // Last still comes from writer 0 or 1, whose final i was 79.
    ExpectAllWritesPresent(path, 4);
}

// A store opened for the first time while another connection writes to the new file (as a second
// process opening it at the same moment does): its switch to write-ahead logging waits for the
// writer instead of failing with "database is locked".
TEST(RegistryConcurrency, NewStoreWaitsForAWriterOfItsFile)
{
    qv::test::CTempDir dir;
    auto path = dir / "registry.sqlite";
    sqlite3* pWriter = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &pWriter), SQLITE_OK);
    // Its commit waits for the store's own brief reads, as the store's other writers do.
    sqlite3_busy_timeout(pWriter, 5000);
    // BEGIN IMMEDIATE takes the write lock at once and the INSERT keeps the transaction open. The
    // store's first writes must therefore wait until the COMMIT about 300 ms later.
    ASSERT_EQ(sqlite3_exec(pWriter,
                           "CREATE TABLE other(x); BEGIN IMMEDIATE; INSERT INTO other VALUES(1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::thread writer(
        [pWriter]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sqlite3_exec(pWriter, "COMMIT", nullptr, nullptr, nullptr);
        });
    {
        // The store is opened and written while that transaction is still open, and it must report
        // no failure.
        CRegistryStore store(path);
        RegistryKey key(&store);
        EXPECT_EQ(key.Create(RootKey::CurrentUser, "Software\\Q\\First"), ERROR_SUCCESS);
        EXPECT_EQ(key.WriteString("Value", "kept"), ERROR_SUCCESS);
        EXPECT_EQ(store.TakeFailureNotice(), "");
    }
    // The store was closed at the end of its block. The writer thread is joined before its
    // connection is closed, since the thread still uses it.
    writer.join();
    sqlite3_close(pWriter);
    // A fresh store finds the value, so the write made during the wait was kept.
    CRegistryStore store(path);
    RegistryKey key(&store);
    std::string str;
    ASSERT_EQ(key.Open(RootKey::CurrentUser, "Software\\Q\\First"), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadString("Value", str, ""), ERROR_SUCCESS);
    EXPECT_EQ(str, "kept");
}
