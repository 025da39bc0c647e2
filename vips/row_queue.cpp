// The ring of rows between the decode thread and libvips (row_queue.h).
#include "row_queue.h"

#include <algorithm>
#include <cstring>

namespace sunras::vips {

// Passes rows from one pushing thread to one pulling thread through a ring, tracked by two running
// counts under one mutex. The pusher repeats slot, fill and commit, then calls finish; the puller
// takes rows in order, then calls awaitEnd. Both sides wait on one condition variable, so each
// state change wakes all waiters.
RowQueue::RowQueue(size_t rowBytes, uint32_t capacity)
    : rowBytes_(rowBytes),
      capacity_(std::max<uint32_t>(capacity, 1)),
      ring_(rowBytes * capacity_) {}

uint8_t *RowQueue::slot(uint32_t y) {
    std::unique_lock hold(lock_);
    if (y != pushed_) return nullptr;
    // The difference of the counts is the rows held: with capacity 4, pushed_ 6 and taken_ 2, row
    // 6 waits until row 2 leaves slot 2.
    changed_.wait(hold, [&] { return cancelled_ || pushed_ - taken_ < capacity_; });
    if (cancelled_) return nullptr;
    return ring_.data() + (y % capacity_) * rowBytes_;
}

void RowQueue::commit(uint32_t y) {
    {
        std::lock_guard hold(lock_);
        if (y != pushed_ || cancelled_) return;
        ++pushed_;
    }
    changed_.notify_all();
}

void RowQueue::finish(const std::string &error) {
    {
        std::lock_guard hold(lock_);
        finished_ = true;
        error_ = error;
    }
    changed_.notify_all();
}

bool RowQueue::take(uint32_t y, uint8_t *out, std::string &error) {
    std::unique_lock hold(lock_);
    if (y != taken_) {
        error = "row " + std::to_string(y) + " asked for out of order (next is " +
                std::to_string(taken_) + ")";
        return false;
    }
    changed_.wait(hold, [&] { return cancelled_ || finished_ || pushed_ > taken_; });
    if (cancelled_) {
        error = "the load was cancelled";
        return false;
    }
    // Rows committed before finish are still handed out; only an empty ring ends in failure.
    if (pushed_ == taken_) {
        error = error_.empty() ? "row " + std::to_string(y) + " never came" : error_;
        return false;
    }
    // The pusher never touches a committed slot until it is taken, so the
    // copy can be made without the lock.
    const uint8_t *row = ring_.data() + (y % capacity_) * rowBytes_;
    hold.unlock();
    std::memcpy(out, row, rowBytes_);
    hold.lock();
    // Counted only after the copy, since this lets the pusher overwrite the slot.
    ++taken_;
    hold.unlock();
    changed_.notify_all();
    return true;
}

bool RowQueue::awaitEnd(std::string &error) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return cancelled_ || finished_; });
    if (cancelled_) {
        error = "the load was cancelled";
        return false;
    }
    if (!error_.empty()) error = error_;
    return error_.empty();
}

void RowQueue::cancel() {
    {
        std::lock_guard hold(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool RowQueue::cancelled() const {
    std::lock_guard hold(lock_);
    return cancelled_;
}

uint32_t queueCapacity(size_t rowBytes) {
    constexpr size_t Budget = size_t{4} << 20;
    // Rows of 3,000,000 bytes give 1, raised to 2; rows of 6,000 give 699, cut to 256.
    const size_t rows = rowBytes == 0 ? 256 : Budget / rowBytes;
    return static_cast<uint32_t>(std::clamp<size_t>(rows, 2, 256));
}

}  // namespace sunras::vips
