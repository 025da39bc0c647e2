// Rows handed from a thread that pushes them (the pipeline's decode, which
// gives each row from the filter's line callback) to one that pulls them
// (a libvips region asking for the next strip), through a ring of a few
// rows: the pusher waits while the ring is full, the puller while the row
// it wants has not come. Rows pass in order, top first, each once, so
// neither side ever holds more than the ring.
#ifndef SUNRAS_VIPS_ROW_QUEUE_H
#define SUNRAS_VIPS_ROW_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sunras::vips {

class RowQueue {
public:
    // A ring of capacity rows (at least one) of rowBytes each.
    RowQueue(size_t rowBytes, uint32_t capacity);

    // --- the pushing side
    // Where row y (the row after the last committed) goes, once its slot is
    // free; null when the queue was cancelled or y is out of order.
    uint8_t *slot(uint32_t y);
    // Row y is in its slot.
    void commit(uint32_t y);
    // No more rows come: the rows before that are all there were; error
    // says why when they end early (kept for the puller).
    void finish(const std::string &error);

    // --- the pulling side
    // Copies row y (the next after the last taken) into out and frees its
    // slot. False, with the reason, when it never comes (the pusher
    // finished before it, or the queue was cancelled).
    bool take(uint32_t y, uint8_t *out, std::string &error);
    // Waits for the pusher to finish (after the last row was taken): false,
    // with its reason, when it failed after all (a read error the filter
    // took for the end of the file is told only at its end).
    bool awaitEnd(std::string &error);
    // Wakes and stops both sides for good: slot() and take() fail from now on.
    void cancel();
    bool cancelled() const;

private:
    size_t rowBytes_;
    uint32_t capacity_;
    std::vector<uint8_t> ring_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    uint64_t pushed_ = 0;  // rows committed
    uint64_t taken_ = 0;   // rows taken
    bool finished_ = false;
    bool cancelled_ = false;
    std::string error_;
};

// The ring's size for rows of rowBytes: about 4 MB, at least 2 rows and at
// most 256.
uint32_t queueCapacity(size_t rowBytes);

}  // namespace sunras::vips

#endif
