// The ring of rows between a pushing and a pulling thread: rows pass in
// order whatever the ring's size and however the puller asks for them
// (row by row, in strips, passing rows over, straight into its memory), an
// early end or a failure reaches the puller, a row asked for again is
// refused, and a cancel frees either side while it waits. Built in the
// sanitizer builds too, where ThreadSanitizer watches the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/pipeline.h"

namespace sunras {
namespace {

constexpr size_t RowBytes = 5;

uint8_t sample(uint32_t y, size_t i) { return static_cast<uint8_t>(y * 7 + i); }

// Rows [0, count) as the decode gives them, then the end with error.
void pushRows(RowRing &ring, uint32_t count, const std::string &error) {
    for (uint32_t y = 0; y < count; ++y) {
        uint8_t *slot = ring.slot(y);
        if (slot == nullptr) break;
        for (size_t i = 0; i < RowBytes; ++i) slot[i] = sample(y, i);
        ring.commit(y);
    }
    ring.finish(error);
}

bool holdsRows(const std::vector<uint8_t> &rows, uint32_t first) {
    for (size_t at = 0; at < rows.size(); ++at)
        if (rows[at] != sample(first + static_cast<uint32_t>(at / RowBytes), at % RowBytes))
            return false;
    return true;
}

struct Take {
    uint32_t first, last;
};
struct Pattern {
    const char *name;
    std::vector<Take> takes;
};

const std::vector<Pattern> Patterns = {
    {"whole", {{0, 300}}},
    {"row by row", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 300}}},
    {"strips of 64", {{0, 64}, {64, 128}, {128, 192}, {192, 256}, {256, 300}}},
    {"passing rows over", {{5, 6}, {100, 101}, {290, 300}}},
};

TEST(RowRing, RowsPassInOrderThroughRingsOfEverySizeForEveryPatternOfTakes) {
    for (uint32_t capacity : {1u, 2u, 3u, 64u, 400u})
        for (const Pattern &pattern : Patterns) {
            SCOPED_TRACE(std::string(pattern.name) + ", capacity " + std::to_string(capacity));
            RowRing ring(RowBytes, capacity);
            std::thread pusher(pushRows, std::ref(ring), 300u, std::string());
            std::string error;
            for (const Take &take : pattern.takes) {
                std::vector<uint8_t> rows((take.last - take.first) * RowBytes);
                ASSERT_TRUE(ring.take(take.first, take.last, rows.data(), error)) << error;
                EXPECT_TRUE(holdsRows(rows, take.first)) << take.first << " to " << take.last;
                EXPECT_EQ(ring.next(), take.last);
            }
            std::vector<uint8_t> row(RowBytes);
            EXPECT_FALSE(ring.take(300, 301, row.data(), error));
            EXPECT_TRUE(ring.awaitEnd(error)) << error;
            pusher.join();
        }
}

TEST(RowRing, AWaitingPullerIsGivenItsRowsStraightIntoItsMemory) {
    // The puller waits first: every row is pushed where it asked (but the
    // first, should the puller come late, which the ring's one slot holds).
    RowRing ring(RowBytes, 1);
    std::vector<uint8_t> rows(1000 * RowBytes);
    std::string error;
    uint32_t direct = 0;
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (uint32_t y = 0; y < 1000; ++y) {
            uint8_t *slot = ring.slot(y);
            ASSERT_NE(slot, nullptr);
            direct += slot >= rows.data() && slot < rows.data() + rows.size();
            for (size_t i = 0; i < RowBytes; ++i) slot[i] = sample(y, i);
            ring.commit(y);
        }
        ring.finish("");
    });
    ASSERT_TRUE(ring.take(0, 1000, rows.data(), error)) << error;
    pusher.join();
    EXPECT_TRUE(holdsRows(rows, 0));
    EXPECT_GE(direct, 999u);
}

TEST(RowRing, AnEarlyEndGivesThePushersReasonAfterTheRowsItGave) {
    for (const std::string &reason : {std::string("the filter failed"), std::string()}) {
        RowRing ring(RowBytes, 4);
        std::thread pusher(pushRows, std::ref(ring), 3u, reason);
        std::vector<uint8_t> rows(5 * RowBytes);
        std::string error;
        for (uint32_t y = 0; y < 3; ++y) EXPECT_TRUE(ring.take(y, y + 1, rows.data(), error));
        EXPECT_FALSE(ring.take(3, 4, rows.data(), error));
        EXPECT_EQ(error, reason.empty() ? "row 3 never came" : reason);
        pusher.join();
        // A range that starts before the end and goes past it fails too.
        RowRing cut(RowBytes, 4);
        pushRows(cut, 3, reason);
        EXPECT_FALSE(cut.take(1, 5, rows.data(), error));
    }
}

TEST(RowRing, AFailureAfterTheLastRowIsToldAtTheEnd) {
    // Every row came, then the pusher failed (a read error the filter took
    // for the end of its file): the end says so.
    RowRing ring(RowBytes, 4);
    std::thread pusher(pushRows, std::ref(ring), 3u, std::string("cannot read: EIO"));
    std::vector<uint8_t> row(RowBytes);
    std::string error;
    for (uint32_t y = 0; y < 3; ++y) ASSERT_TRUE(ring.take(y, y + 1, row.data(), error));
    EXPECT_FALSE(ring.awaitEnd(error));
    EXPECT_EQ(error, "cannot read: EIO");
    pusher.join();
    RowRing whole(RowBytes, 4);
    pushRows(whole, 3, "");
    for (uint32_t y = 0; y < 3; ++y) ASSERT_TRUE(whole.take(y, y + 1, row.data(), error));
    EXPECT_TRUE(whole.awaitEnd(error));
}

TEST(RowRing, RowsTakenOrPassedAreNotGivenAgainNorPushedOutOfOrder) {
    RowRing ring(RowBytes, 4);
    pushRows(ring, 3, "");
    std::vector<uint8_t> row(RowBytes);
    std::string error;
    ASSERT_TRUE(ring.take(1, 2, row.data(), error)) << error;  // row 0 passed over
    EXPECT_TRUE(holdsRows(row, 1));
    for (uint32_t y : {0u, 1u}) {
        EXPECT_FALSE(ring.take(y, y + 1, row.data(), error));
        EXPECT_NE(error.find("read before"), std::string::npos) << error;
    }
    EXPECT_TRUE(ring.take(2, 3, row.data(), error)) << error;
    RowRing fresh(RowBytes, 4);
    EXPECT_EQ(fresh.slot(1), nullptr);
}

TEST(RowRing, CancelFreesAPusherWaitingOnAFullRing) {
    RowRing ring(RowBytes, 2);
    std::thread pusher(pushRows, std::ref(ring), 1000u, std::string());
    std::vector<uint8_t> row(RowBytes);
    std::string error;
    ASSERT_TRUE(ring.take(0, 1, row.data(), error));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ring.cancel();
    pusher.join();  // returns: the pusher's slot() gave null
    EXPECT_TRUE(ring.cancelled());
    EXPECT_FALSE(ring.take(1, 2, row.data(), error));
}

TEST(RowRing, CancelFreesAPullerWaitingForRowsThatDoNotCome) {
    // The pusher stops after a row, in the middle of the puller's range:
    // the cancel ends the take, and the pusher (still writing into the
    // puller's memory) is waited for before it returns.
    RowRing ring(RowBytes, 2);
    std::vector<uint8_t> rows(10 * RowBytes);
    std::string error;
    bool taken = true;
    std::atomic<bool> written = false, writtenBeforeReturn = false;
    std::thread puller([&] {
        taken = ring.take(0, 10, rows.data(), error);
        writtenBeforeReturn = written.load();
        std::fill(rows.begin(), rows.end(), 0);  // the memory is the puller's again
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint8_t *first = ring.slot(0);
    ASSERT_NE(first, nullptr);
    ring.commit(0);
    uint8_t *second = ring.slot(1);
    ASSERT_NE(second, nullptr);
    ring.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (size_t i = 0; i < RowBytes; ++i) second[i] = sample(1, i);
    written = true;
    ring.commit(1);
    puller.join();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(writtenBeforeReturn);
    EXPECT_EQ(error, "the rows were stopped");
    EXPECT_EQ(ring.slot(2), nullptr);
}

TEST(RowRing, TheRingsHoldTheirBudget) {
    EXPECT_EQ(ringCapacity(12000, size_t{4} << 20, 256), 256u);
    EXPECT_EQ(ringCapacity(90000, size_t{4} << 20, 256), 46u);
    EXPECT_EQ(ringCapacity(size_t{64} << 20, size_t{4} << 20, 256), 2u);
    EXPECT_EQ(ringCapacity(1000, size_t{1} << 20, 5), 5u);  // a picture of 5 rows
    EXPECT_EQ(ringCapacity(1000, size_t{1} << 20, 1), 2u);
}

}  // namespace
}  // namespace sunras
