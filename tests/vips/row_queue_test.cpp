// The ring of rows between the decode thread and libvips' regions: rows
// pass in order whatever the ring's size, an early end or a failure
// reaches the puller, and a cancel frees a pusher waiting on a full ring.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "row_queue.h"

namespace sunras::vips {
namespace {

constexpr size_t RowBytes = 5;

void pushRows(RowQueue &queue, uint32_t count, const std::string &error) {
    for (uint32_t y = 0; y < count; ++y) {
        uint8_t *slot = queue.slot(y);
        if (slot == nullptr) return;
        for (size_t i = 0; i < RowBytes; ++i) slot[i] = static_cast<uint8_t>(y * 7 + i);
        queue.commit(y);
    }
    queue.finish(error);
}

TEST(RowQueue, RowsPassInOrderThroughRingsOfEverySize) {
    for (uint32_t capacity : {1u, 2u, 3u, 64u}) {
        RowQueue queue(RowBytes, capacity);
        std::thread pusher(pushRows, std::ref(queue), 200u, std::string());
        std::vector<uint8_t> row(RowBytes);
        std::string error;
        for (uint32_t y = 0; y < 200; ++y) {
            ASSERT_TRUE(queue.take(y, row.data(), error)) << error;
            for (size_t i = 0; i < RowBytes; ++i)
                ASSERT_EQ(row[i], static_cast<uint8_t>(y * 7 + i)) << "capacity " << capacity;
        }
        EXPECT_FALSE(queue.take(200, row.data(), error));
        pusher.join();
    }
}

TEST(RowQueue, AnEarlyEndGivesThePushersReasonAfterTheRowsItGave) {
    RowQueue queue(RowBytes, 4);
    std::thread pusher(pushRows, std::ref(queue), 3u, std::string("the filter failed"));
    std::vector<uint8_t> row(RowBytes);
    std::string error;
    for (uint32_t y = 0; y < 3; ++y) EXPECT_TRUE(queue.take(y, row.data(), error));
    EXPECT_FALSE(queue.take(3, row.data(), error));
    EXPECT_EQ(error, "the filter failed");
    pusher.join();
}

TEST(RowQueue, AFailureAfterTheLastRowIsToldAtTheEnd) {
    // Every row came, then the pusher failed (a read error the filter took
    // for the end of its file): the end says so.
    RowQueue queue(RowBytes, 4);
    std::thread pusher(pushRows, std::ref(queue), 3u, std::string("cannot read: EIO"));
    std::vector<uint8_t> row(RowBytes);
    std::string error;
    for (uint32_t y = 0; y < 3; ++y) ASSERT_TRUE(queue.take(y, row.data(), error));
    EXPECT_FALSE(queue.awaitEnd(error));
    EXPECT_EQ(error, "cannot read: EIO");
    pusher.join();
    RowQueue whole(RowBytes, 4);
    pushRows(whole, 3, "");
    for (uint32_t y = 0; y < 3; ++y) ASSERT_TRUE(whole.take(y, row.data(), error));
    EXPECT_TRUE(whole.awaitEnd(error));
}

TEST(RowQueue, RowsAskedOutOfOrderAreRefused) {
    RowQueue queue(RowBytes, 4);
    pushRows(queue, 2, "");
    std::vector<uint8_t> row(RowBytes);
    std::string error;
    EXPECT_FALSE(queue.take(1, row.data(), error));
    EXPECT_NE(error.find("out of order"), std::string::npos);
    EXPECT_TRUE(queue.take(0, row.data(), error));
    EXPECT_EQ(queue.slot(5), nullptr);
}

TEST(RowQueue, CancelFreesAPusherWaitingOnAFullRing) {
    RowQueue queue(RowBytes, 2);
    std::thread pusher(pushRows, std::ref(queue), 1000u, std::string());
    std::vector<uint8_t> row(RowBytes);
    std::string error;
    ASSERT_TRUE(queue.take(0, row.data(), error));
    queue.cancel();
    pusher.join();  // returns: the pusher's slot() gave null
    EXPECT_TRUE(queue.cancelled());
    EXPECT_FALSE(queue.take(1, row.data(), error));
}

TEST(RowQueue, TheRingHoldsAFewMegabytes) {
    EXPECT_EQ(queueCapacity(12000), 256u);
    EXPECT_EQ(queueCapacity(90000), 46u);
    EXPECT_EQ(queueCapacity(size_t{64} << 20), 2u);
}

}  // namespace
}  // namespace sunras::vips
