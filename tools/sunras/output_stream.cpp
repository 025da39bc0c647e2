/*
 * Gathers output bytes in one block and sends them on through a descriptor or a stdio stream,
 * whichever the constructor was given. Callers fill the block by rowSpace() and then commit(), or
 * by write(). The first error is kept and later bytes are dropped. finish() must come last:
 * without it the bytes still in the block are lost.
 */
#include "output_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "kernel/write_behind.h"

namespace sunras {

OutputStream::OutputStream(int descriptor, bool writtenBehind)
    : descriptor_(descriptor), writtenBehind_(writtenBehind), block_(BlockSize) {}
OutputStream::OutputStream(std::FILE *file) : file_(file), block_(BlockSize) {}

void OutputStream::flushBlock() {
    const uint8_t *at = block_.data();
    size_t left = used_;
    // Emptied even when writing fails; otherwise write() would find the block full forever and
    // never end.
    used_ = 0;
    if (file_ != nullptr) {
        if (left > 0 && errorNumber_ == 0 && std::fwrite(at, 1, left, file_) != left)
            errorNumber_ = errno != 0 ? errno : EIO;
        return;
    }
    while (left > 0 && errorNumber_ == 0) {
        ssize_t done = ::write(descriptor_, at, left);
        if (done < 0) {
            if (errno != EINTR) errorNumber_ = errno;
            continue;
        }
        // A write that takes nothing counts as an error, or this loop would not end.
        if (done == 0) errorNumber_ = EIO;
        at += done;
        left -= static_cast<size_t>(done);
        written_ += static_cast<uint64_t>(done);
        if (writtenBehind_)
            sunras_kernel::writeBehind(descriptor_, written_, static_cast<uint64_t>(done));
    }
}

uint8_t *OutputStream::rowSpace(size_t count) {
    if (block_.size() - used_ < count) {
        flushBlock();
        // A row longer than the block enlarges it for good; the flush has left nothing in it to
        // keep.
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
    flushBlock();
    if (file_ != nullptr && errorNumber_ == 0 && std::fflush(file_) != 0)
        errorNumber_ = errno != 0 ? errno : EIO;
    if (errorNumber_ != 0) {
        error = std::string("writing the file failed: ") + std::strerror(errorNumber_);
        return false;
    }
    return true;
}

}  // namespace sunras
