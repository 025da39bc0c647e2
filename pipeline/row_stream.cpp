// The ring of rows between a pushing and a pulling thread (row_stream.h).
#include "pipeline/row_stream.h"

#include <algorithm>
#include <cstring>

namespace sunras {

RowRing::RowRing(size_t rowBytes, uint32_t capacity)
    : rowBytes_(rowBytes),
      capacity_(std::max<uint32_t>(capacity, 1)),
      ring_(rowBytes * capacity_) {}

uint8_t *RowRing::slot(uint32_t y) {
    std::unique_lock hold(lock_);
    if (y != pushed_) return nullptr;
    for (;;) {
        if (cancelled_) return nullptr;
        const uint32_t queued = pushed_ - taken_;
        const bool wanted = want_ != nullptr && y >= wantFirst_ && y < wantLast_;
        // A row the puller waits for goes to it once the rows queued
        // before it are taken.
        if (wanted && queued == 0) {
            pushingDirect_ = true;
            return want_ + size_t{y - wantFirst_} * rowBytes_;
        }
        if (!wanted && queued < capacity_) return ring_.data() + size_t{y % capacity_} * rowBytes_;
        pusherWaiting_ = true;
        pusherWakes_.wait(hold);
        pusherWaiting_ = false;
    }
}

void RowRing::commit(uint32_t y) {
    std::lock_guard hold(lock_);
    if (y != pushed_) return;
    const bool direct = pushingDirect_;
    pushingDirect_ = false;
    if (!cancelled_) {
        ++pushed_;
        if (direct) ++taken_;
    }
    // The puller waits for the last row of its range, for any row of the
    // ring, or (cancelled) for the pusher to leave its memory.
    if (pullerWaiting_ && (cancelled_ || !direct || taken_ >= wantLast_)) pullerWakes_.notify_one();
}

void RowRing::finish(const std::string &error) {
    std::lock_guard hold(lock_);
    finished_ = true;
    pushingDirect_ = false;
    error_ = error;
    pullerWakes_.notify_all();
}

bool RowRing::take(uint32_t first, uint32_t last, uint8_t *out, std::string &error) {
    std::unique_lock hold(lock_);
    if (first < taken_) {
        error = "row " + std::to_string(first) + " was read before (the next is " +
                std::to_string(taken_) + ")";
        return false;
    }
    want_ = out;
    wantFirst_ = first;
    wantLast_ = last;
    if (pusherWaiting_) pusherWakes_.notify_one();
    while (taken_ < last && !cancelled_) {
        if (pushed_ > taken_) {
            // The pusher leaves a row of the ring alone until it is taken:
            // it is copied without the lock.
            const uint32_t y = taken_;
            if (y >= first) {
                hold.unlock();
                std::memcpy(out + size_t{y - first} * rowBytes_,
                            ring_.data() + size_t{y % capacity_} * rowBytes_, rowBytes_);
                hold.lock();
            }
            ++taken_;
            if (pusherWaiting_) pusherWakes_.notify_one();
            continue;
        }
        if (finished_) break;
        pullerWaiting_ = true;
        pullerWakes_.wait(hold);
        pullerWaiting_ = false;
    }
    // Cancelled, the pusher may still be writing a row into out.
    pullerWaiting_ = true;
    pullerWakes_.wait(hold, [&] { return !pushingDirect_; });
    pullerWaiting_ = false;
    want_ = nullptr;
    wantFirst_ = wantLast_ = 0;
    if (taken_ >= last) return true;
    if (cancelled_)
        error = "the rows were stopped";
    else
        error = error_.empty() ? "row " + std::to_string(taken_) + " never came" : error_;
    return false;
}

uint32_t RowRing::next() const {
    std::lock_guard hold(lock_);
    return taken_;
}

bool RowRing::awaitEnd(std::string &error) {
    std::unique_lock hold(lock_);
    pullerWaiting_ = true;
    pullerWakes_.wait(hold, [&] { return cancelled_ || finished_; });
    pullerWaiting_ = false;
    if (cancelled_) {
        error = "the rows were stopped";
        return false;
    }
    if (!error_.empty()) error = error_;
    return error_.empty();
}

void RowRing::cancel() {
    std::lock_guard hold(lock_);
    cancelled_ = true;
    pusherWakes_.notify_all();
    pullerWakes_.notify_all();
}

bool RowRing::cancelled() const {
    std::lock_guard hold(lock_);
    return cancelled_;
}

uint32_t ringCapacity(size_t rowBytes, size_t budget, uint32_t most) {
    most = std::max<uint32_t>(most, 2);
    const size_t rows = rowBytes == 0 ? most : budget / rowBytes;
    return static_cast<uint32_t>(std::clamp<size_t>(rows, 2, most));
}

}  // namespace sunras
