/*
 * A worker thread posts three status messages while the main thread waits for them. The test
 * checks that WaitFor sees the full count, that posting order is kept, and that waiting for a
 * message id that was never posted times out with false.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/MessageTarget.h"
#include "common/Messages.h"

using namespace qv;

TEST(RecordingMessageTarget, WaitsForMessagesFromOtherThreads)
{
    CRecordingMessageTarget target;
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                target.Post({WM_HOST_STATUS, i, 0, "text", nullptr});
        });
    EXPECT_TRUE(target.WaitFor(WM_HOST_STATUS, 5000, 3));
    worker.join();
    auto arr = target.MessagesWithId(WM_HOST_STATUS);
    ASSERT_EQ(arr.size(), 3u);
    EXPECT_EQ(arr[2].nWParam, 2);
    EXPECT_FALSE(target.WaitFor(WM_SHOW_ERROR, 10));
}
