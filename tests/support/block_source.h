// A byte source for decodeRunLength that hands out a stream in blocks of a
// chosen size, each in a heap block of exactly that size that is freed at
// the next refill: AddressSanitizer (and memcheck) then catch a decoder that
// reads past a span or keeps using a span after asking for the next. Past
// the end of the stream the source yields blocks of zero bytes. It counts
// the bytes that the decoder has taken and its refills, and stops the
// process when it is refilled before its span was used up.
#ifndef SUNRAS_TESTS_BLOCK_SOURCE_H
#define SUNRAS_TESTS_BLOCK_SOURCE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/run_length.h"

namespace testbytes {

class BlockSource {
public:
    BlockSource(const std::vector<uint8_t> &stream, size_t blockSize)
        : stream_(stream), blockSize_(blockSize == 0 ? 1 : blockSize) {
        source_.refill = &BlockSource::refill;
        source_.context = this;
        nextBlock();
    }
    ~BlockSource() { std::free(block_); }
    BlockSource(const BlockSource &) = delete;
    BlockSource &operator=(const BlockSource &) = delete;

    raster::ByteSpanSource &source() { return source_; }

    // Bytes taken by the decoder so far.
    uint64_t taken() const {
        return handedOut_ - static_cast<uint64_t>(source_.end - source_.next);
    }
    int refills() const { return refills_; }

private:
    static void refill(raster::ByteSpanSource *source) {
        auto *self = static_cast<BlockSource *>(source->context);
        if (source->next != source->end) std::abort();  // refilled before the span was used up
        ++self->refills_;
        self->nextBlock();
    }

    void nextBlock() {
        std::free(block_);
        block_ = static_cast<uint8_t *>(std::malloc(blockSize_));
        if (block_ == nullptr) std::abort();
        size_t from = std::min(position_, stream_.size());
        size_t count = std::min(blockSize_, stream_.size() - from);
        std::memset(block_, 0, blockSize_);
        if (count != 0) std::memcpy(block_, stream_.data() + from, count);
        position_ += blockSize_;
        handedOut_ += blockSize_;
        source_.next = block_;
        source_.end = block_ + blockSize_;
    }

    const std::vector<uint8_t> &stream_;
    size_t blockSize_;
    size_t position_ = 0;
    uint64_t handedOut_ = 0;
    uint8_t *block_ = nullptr;
    int refills_ = 0;
    raster::ByteSpanSource source_{};
};

}  // namespace testbytes

#endif
