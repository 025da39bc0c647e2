// Inputs read once, held in memory or in a private file (held_input.h).
#include "pipeline/held_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pipeline/large_buffer.h"
#include "pipeline/pipeline.h"
#include "pipeline/raster_header.h"
#include "raster/format.h"

namespace sunras {
namespace {

// The first block held: a stream's header and a little more.
constexpr uint64_t FirstCapacity = uint64_t{64} << 10;

}  // namespace

HeldInput::~HeldInput() { std::free(bytes_); }

HeldInput::HeldInput(uint64_t memoryLimit) : memoryLimit_(memoryLimit) {
    static_assert(sizeof header_ == raster::RasterHeaderSize);
}

// Room for capacity bytes, those held kept. glibc's realloc moves a large
// block by remapping its pages, never by copying them; pages that are
// never written cost nothing, and large blocks get huge pages where the
// system gives them (each first touch of a 4 KB page is a fault that costs
// more than the bytes copied into it).
bool HeldInput::reserve(uint64_t capacity, std::string &error) {
    auto *grown = static_cast<uint8_t *>(std::realloc(bytes_, static_cast<size_t>(capacity)));
    if (grown == nullptr) {
        error = "not enough memory to hold the bytes read";
        return false;
    }
    bytes_ = grown;
    capacity_ = capacity;
    adviseHugePages(bytes_ + size_, static_cast<size_t>(capacity_ - size_));
    return true;
}

// Keeps count more bytes in memory, the block grown by doubling when the
// header's limit did not give it room enough.
bool HeldInput::hold(const uint8_t *bytes, size_t count, std::string &error) {
    if (size_ + count > capacity_) {
        uint64_t capacity = std::max(capacity_ * 2, FirstCapacity);
        while (capacity < size_ + count) capacity *= 2;
        if (!reserve(capacity, error)) return false;
    }
    std::memcpy(bytes_ + size_, bytes, count);
    size_ += count;
    return true;
}

bool HeldInput::moveToFile(std::string &error) {
    file_ = std::make_unique<PrivateFile>();
    if (!file_->create(error) || !file_->append(bytes_, static_cast<size_t>(size_), error))
        return false;
    std::free(bytes_);
    bytes_ = nullptr;
    capacity_ = 0;
    return true;
}

bool HeldInput::take(const uint8_t *bytes, size_t count, std::string &error) {
    while (count > 0) {
        if (size_ == limit_) {
            cut_ = true;
            return true;
        }
        // Up to the header's end first, then up to the limit it sets.
        uint64_t room = limit_ - size_;
        if (!bounded_) room = std::min<uint64_t>(room, raster::RasterHeaderSize - size_);
        const auto kept = static_cast<size_t>(std::min<uint64_t>(count, room));
        if (file_ == nullptr && size_ + kept > memoryLimit_ && !moveToFile(error)) return false;
        if (file_ != nullptr) {
            if (!file_->append(bytes, kept, error)) return false;
            size_ += kept;
        } else if (!hold(bytes, kept, error)) {
            return false;
        }
        if (!bounded_) std::memcpy(header_.data() + size_ - kept, bytes, kept);
        bytes += kept;
        count -= kept;
        if (!bounded_ && size_ == raster::RasterHeaderSize) {
            bounded_ = true;
            const std::optional<RasterHeaderFields> header =
                parseRasterHeader(header_.data(), header_.size());
            limit_ = header ? std::max(rasterInputLimit(*header), size_) : size_;
            // Room for all the header lets in, at once.
            const uint64_t held = std::min(limit_, memoryLimit_);
            if (held > capacity_ && !reserve(held, error)) return false;
        }
    }
    return true;
}

bool HeldInput::open(RasterInput &input, const InputOptions &options, HostFailure &failure) {
    if (file_ == nullptr) return input.openBytes(bytes_, size_, options, failure);
    std::string error;
    if (!file_->flush(error)) {
        failure.kind = HostFailure::Kind::System;
        failure.systemError = errno;
        failure.message = error;
        return false;
    }
    return input.adopt(file_->release(), options, failure);
}

}  // namespace sunras
