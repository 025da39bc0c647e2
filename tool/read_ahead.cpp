#include "read_ahead.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace sunras {

ReadAhead::ReadAhead(int descriptor, uint64_t offset) : descriptor_(descriptor), offset_(offset) {
    for (Slot &slot : slots_) slot.bytes.resize(2 * BlockSize);
}

ReadAhead::~ReadAhead() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Reads one block at offset into slot's data: whole, unless the file ends
// or a read fails.
void ReadAhead::fill(Slot &slot, uint64_t offset) {
    slot.got = 0;
    slot.error = 0;
    uint8_t *data = slot.bytes.data() + BlockSize;
    while (slot.got < BlockSize) {
        ssize_t got = ::pread(descriptor_, data + slot.got, BlockSize - slot.got,
                              static_cast<off_t>(offset + slot.got));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) slot.error = errno;
        if (got <= 0) break;
        slot.got += static_cast<size_t>(got);
    }
}

// The thread: block after block, each into the slot the reader gave back
// (block j goes where block j - 2 was), until the file ends.
void ReadAhead::readLoop() {
    std::unique_lock lock(mutex_);
    while (!ended_) {
        changed_.wait(lock, [this] { return stopping_ || filled_ < taken_ + 1 || filled_ < 2; });
        if (stopping_) return;
        Slot &slot = slots_[filled_ % 2];
        const uint64_t offset = offset_;
        lock.unlock();
        fill(slot, offset);
        lock.lock();
        offset_ += slot.got;
        ended_ = slot.got < BlockSize;
        ++filled_;
        changed_.notify_all();
    }
}

ReadAhead::Block ReadAhead::next(const uint8_t *carried, size_t carry) {
    Slot &slot = slots_[taken_ % 2];
    if (!threadless_ && !thread_.joinable()) {
        try {
            thread_ = std::thread([this] { readLoop(); });
        } catch (const std::system_error &) {
            threadless_ = true;
        }
    }
    bool read = false;  // past the end nothing was read for this block
    {
        std::unique_lock lock(mutex_);
        if (threadless_) {
            if (filled_ == taken_ && !ended_) {
                fill(slot, offset_);
                offset_ += slot.got;
                ended_ = slot.got < BlockSize;
                ++filled_;
            }
        } else {
            changed_.wait(lock, [this] { return filled_ > taken_ || ended_; });
        }
        read = filled_ > taken_;
    }
    const size_t got = read ? slot.got : 0;
    if (read && slot.error != 0) error_ = slot.error;
    uint8_t *start = slot.bytes.data() + BlockSize - carry;
    if (carry > 0) std::memmove(start, carried, carry);
    if (read) {
        {
            std::lock_guard lock(mutex_);
            ++taken_;  // gives back the block before
        }
        changed_.notify_all();
    }
    return {start, carry + got};
}

}  // namespace sunras
