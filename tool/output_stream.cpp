#include "output_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include "pipeline/pending_output.h"

namespace sunras {

OutputStream::OutputStream(int descriptor, bool writtenBehind)
    : descriptor_(descriptor), writtenBehind_(writtenBehind), block_(BlockSize) {}

OutputStream::~OutputStream() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

// Writes count bytes at at, unless an earlier write failed.
void OutputStream::writeBlock(const uint8_t *at, size_t count) {
    while (count > 0 && !failed()) {
        ssize_t done = ::write(descriptor_, at, count);
        if (done < 0) {
            if (errno != EINTR) errorNumber_ = errno;
            continue;
        }
        if (done == 0) errorNumber_ = EIO;
        at += done;
        count -= static_cast<size_t>(done);
        written_ += static_cast<uint64_t>(done);
        if (writtenBehind_) writeBehind(descriptor_, written_, static_cast<uint64_t>(done));
    }
}

// The writer thread: each block handed over, in order, until stopped.
void OutputStream::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ != 0 || stopping_; });
        if (pending_ == 0) return;
        const size_t count = pending_;
        lock.unlock();
        writeBlock(writing_.data(), count);
        lock.lock();
        pending_ = 0;
        changed_.notify_all();
    }
}

void OutputStream::waitForWriter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
}

// Hands the block to the writer (once the block before it is written) and
// goes on with the other one; without a thread, writes it here.
void OutputStream::flushBlock() {
    const size_t count = used_;
    used_ = 0;
    if (count == 0) return;
    if (threadless_) return writeBlock(block_.data(), count);
    if (!writer_.joinable()) {
        try {
            writer_ = std::thread([this] { writeLoop(); });
        } catch (const std::system_error &) {
            threadless_ = true;
            return writeBlock(block_.data(), count);
        }
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == 0; });
        std::swap(block_, writing_);
        pending_ = count;
    }
    changed_.notify_all();
    if (block_.size() < BlockSize) block_.resize(BlockSize);
}

uint8_t *OutputStream::rowSpace(size_t count) {
    if (block_.size() - used_ < count) {
        flushBlock();
        if (block_.size() < count) block_.resize(count);
    }
    return block_.data() + used_;
}

void OutputStream::write(const void *bytes, size_t count) {
    const auto *from = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        if (used_ == block_.size()) flushBlock();
        size_t piece = std::min(count, block_.size() - used_);
        std::memcpy(block_.data() + used_, from, piece);
        used_ += piece;
        from += piece;
        count -= piece;
    }
}

bool OutputStream::finish(std::string &error) {
    // The last block is written here, once the writer has written the
    // blocks before it (a small file starts no thread at all).
    if (writer_.joinable()) waitForWriter();
    writeBlock(block_.data(), used_);
    used_ = 0;
    if (const int number = errorNumber_.load(); number != 0) {
        error = std::string("writing the file failed: ") + std::strerror(number);
        return false;
    }
    return true;
}

}  // namespace sunras
