// The byte source under the row readers, the choice of reader, and the
// rounding of deep samples.
#include "image_reader.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace sunras {
namespace {

// Large enough for the widest row of 8-bit samples (65535 pixels of four)
// in one piece, small beside a picture.
constexpr size_t SourceBufferSize = size_t{1} << 19;

const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

static_assert(ReadAhead::BlockSize == SourceBufferSize);

ByteSource::ByteSource(int descriptor) : descriptor_(descriptor), bufferSize_(SourceBufferSize) {
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        off_t at = ::lseek(descriptor, 0, SEEK_CUR);
        if (at >= 0 && at <= status.st_size) {
            unread_ = static_cast<uint64_t>(status.st_size - at);
            ahead_ = std::make_unique<ReadAhead>(descriptor, static_cast<uint64_t>(at));
            return;
        }
    }
    buffer_.resize(SourceBufferSize);
    data_ = buffer_.data();
}

ByteSource::ByteSource(const std::vector<uint8_t> &bytes)
    : data_(bytes.data()), fill_(bytes.size()), unread_(0) {}

// The next block of the file, with the carry unread bytes at data_ +
// position_ in front of it.
void ByteSource::takeAhead(size_t carry) {
    ReadAhead::Block block = ahead_->next(data_ + position_, carry);
    data_ = block.start;
    fill_ = block.count;
    position_ = 0;
    readError_ = ahead_->error();
    const uint64_t got = block.count - carry;
    if (unread_) *unread_ = *unread_ > got ? *unread_ - got : 0;
}

bool ByteSource::refill() {
    if (ahead_ != nullptr) {
        if (readError_ != 0) return false;
        takeAhead(0);
        return fill_ > 0;
    }
    if (descriptor_ < 0 || readError_ != 0) return false;
    fill_ = 0;
    position_ = 0;
    while (true) {
        ssize_t got = ::read(descriptor_, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readError_ = errno;
        if (got <= 0) return false;
        fill_ = static_cast<size_t>(got);
        if (unread_) *unread_ = *unread_ > fill_ ? *unread_ - fill_ : 0;
        return true;
    }
}

size_t ByteSource::read(uint8_t *out, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (position_ == fill_ && !refill()) break;
        size_t piece = std::min(count - done, fill_ - position_);
        std::memcpy(out + done, data_ + position_, piece);
        position_ += piece;
        done += piece;
    }
    return done;
}

const uint8_t *ByteSource::view(size_t count) {
    if (fill_ - position_ < count) {
        if (descriptor_ < 0 || count > bufferSize_) return nullptr;
        if (ahead_ != nullptr) {
            // What is left goes in front of the next block; after a read
            // error there is none (the bytes before position_ are rows
            // already handed out, never to be handed out again).
            if (readError_ != 0) {
                position_ = fill_;
                return nullptr;
            }
            takeAhead(fill_ - position_);
            if (fill_ < count) {
                position_ = fill_;
                return nullptr;
            }
            position_ = count;
            return data_;
        }
        // What is left moves to the front, and reads fill the rest.
        std::memmove(buffer_.data(), data_ + position_, fill_ - position_);
        fill_ -= position_;
        position_ = 0;
        while (fill_ < count && readError_ == 0) {
            ssize_t got = ::read(descriptor_, buffer_.data() + fill_, buffer_.size() - fill_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readError_ = errno;
            if (got <= 0) break;
            fill_ += static_cast<size_t>(got);
            if (unread_)
                *unread_ = *unread_ > static_cast<uint64_t>(got)
                               ? *unread_ - static_cast<uint64_t>(got)
                               : 0;
        }
        if (fill_ < count) {
            position_ = fill_;
            return nullptr;
        }
    }
    const uint8_t *at = data_ + position_;
    position_ += count;
    return at;
}

std::optional<uint64_t> ByteSource::remaining() const {
    if (!unread_) return std::nullopt;
    return *unread_ + (fill_ - position_);
}

const uint8_t *ImageReader::viewRow(std::string &error) {
    row_.resize(size_t{header_.width} * samplesPerPixel(header_.kind));
    return readRow(row_.data(), error) ? row_.data() : nullptr;
}

bool looksLikeImage(const uint8_t *bytes, size_t count) {
    if (count >= 8 && std::memcmp(bytes, PngSignature, 8) == 0) return true;
    return count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

std::unique_ptr<ImageReader> openImageReader(ByteSource &source, const ReadOptions &options,
                                             std::string &error) {
    if (source.peek() == PngSignature[0]) return openPngReader(source, options, error);
    return openPnmReader(source, options, error);
}

SampleScale sampleScale(uint32_t maxValue) {
    SampleScale scale;
    const size_t values = maxValue < 256 ? 256 : 65536;
    scale.eight.assign(values, 0);
    scale.flags.assign(values, SampleScale::AboveMaximum);
    for (uint32_t v = 0; v <= maxValue && v < values; ++v) {
        auto sample = static_cast<uint32_t>((uint64_t{v} * 255 + maxValue / 2) / maxValue);
        scale.eight[v] = static_cast<uint8_t>(sample);
        // Below 256 values every level has an 8-bit level of its own.
        bool exact = maxValue <= 255 || (uint64_t{sample} * maxValue + 127) / 255 == v;
        scale.flags[v] = exact ? 0 : SampleScale::Changed;
    }
    return scale;
}

std::string sampleDepthName(uint32_t maxValue) {
    if (maxValue == 65535) return "16-bit samples";
    return "samples of maxval " + std::to_string(maxValue);
}

}  // namespace sunras
