// Rows handed from a thread that pushes them (the pipeline's decode, which
// gives each row from the filter's line callback, or a toolkit computing a
// picture for a save) to one that pulls them (a toolkit asking for the
// next strip or scanlines), through a ring of a few rows: the pusher waits
// while the ring is full, the puller while the rows it wants have not
// come. Rows pass in order, top first, each once, so neither side ever
// holds more than the ring.
//
// While the puller waits for rows with the ring empty, the pusher puts
// them straight into the puller's memory (a read of many rows costs no
// copy). Rows before the first one a take asks for are passed over; a row
// once taken or passed is gone, and a puller that wants it again starts
// another push.
#ifndef SUNRAS_PIPELINE_ROW_STREAM_H
#define SUNRAS_PIPELINE_ROW_STREAM_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sunras {

class RowRing {
public:
    // A ring of capacity rows (at least one) of rowBytes each.
    RowRing(size_t rowBytes, uint32_t capacity);
    RowRing(const RowRing &) = delete;
    RowRing &operator=(const RowRing &) = delete;

    // --- the pushing side (one thread)
    // Where row y (the row after the last committed) goes, once there is
    // room: a slot of the ring, or the waiting puller's memory. Null when
    // the ring was cancelled or y is out of order.
    uint8_t *slot(uint32_t y);
    // Row y is where slot(y) said.
    void commit(uint32_t y);
    // No more rows come: the rows before that are all there were; error
    // says why when they end early (kept for the puller).
    void finish(const std::string &error);

    // --- the pulling side (one thread at a time)
    // Rows [first, last) into out, rowBytes each one after the other; the
    // rows before first that have not been taken are passed over. False,
    // with the reason, when first was taken or passed before, or the rows
    // never come (the pusher finished before them, or the ring was
    // cancelled).
    bool take(uint32_t first, uint32_t last, uint8_t *out, std::string &error);
    // The next row take can give.
    uint32_t next() const;
    // Waits for the pusher to finish (after the last row was taken): false,
    // with its reason, when it failed after all (a read error the filter
    // took for the end of the file is told only at its end).
    bool awaitEnd(std::string &error);

    // Wakes and stops both sides for good: slot() and take() fail from now
    // on. From any thread.
    void cancel();
    bool cancelled() const;

private:
    size_t rowBytes_;
    uint32_t capacity_;
    std::vector<uint8_t> ring_;
    mutable std::mutex lock_;
    // Each side waits on its own condition, woken only when what it waits
    // for has come: the puller at the end of its range (not at each row
    // put straight into its memory), the pusher when there is room.
    std::condition_variable pullerWakes_;
    std::condition_variable pusherWakes_;
    bool pullerWaiting_ = false;
    bool pusherWaiting_ = false;
    // The ring holds rows [taken_, pushed_), row y in slot y % capacity_.
    uint32_t pushed_ = 0;
    uint32_t taken_ = 0;
    // The puller's memory for rows [wantFirst_, wantLast_) while it waits in
    // take(), and whether the pusher is writing a row there.
    uint8_t *want_ = nullptr;
    uint32_t wantFirst_ = 0;
    uint32_t wantLast_ = 0;
    bool pushingDirect_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    std::string error_;
};

// The rows a ring of rows of rowBytes holds for about budget bytes: at
// least 2, at most most (when that is 2 or more).
uint32_t ringCapacity(size_t rowBytes, size_t budget, uint32_t most);

}  // namespace sunras

#endif
