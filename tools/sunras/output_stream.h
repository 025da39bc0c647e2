// An output file written through its descriptor in blocks of 1 MB: rows
// are placed straight into the block (rowSpace), which goes out with one
// write when full. Write errors are kept, and reported by finish(). A file
// that will replace another is written behind as it grows
// (kernel/write_behind.h).
#ifndef SUNRAS_TOOL_OUTPUT_STREAM_H
#define SUNRAS_TOOL_OUTPUT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sunras {

class OutputStream {
public:
    // Writes to descriptor, or through file, which stay the caller's (they
    // are not closed).
    OutputStream(int descriptor, bool writtenBehind);
    explicit OutputStream(std::FILE *file);
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;

    // Room for count bytes at the end of the block, emptying the block first
    // when they do not fit; the bytes are taken by a commit of count.
    uint8_t *rowSpace(size_t count);
    void commit(size_t count) { used_ += count; }
    void write(const void *bytes, size_t count);
    // Writes out the block; false (with the reason in error) when any write
    // failed.
    bool finish(std::string &error);
    bool failed() const { return errorNumber_ != 0; }

    static constexpr size_t BlockSize = size_t{1} << 20;

private:
    void flushBlock();

    int descriptor_ = -1;
    bool writtenBehind_ = false;
    std::FILE *file_ = nullptr;
    std::vector<uint8_t> block_;
    size_t used_ = 0;
    int errorNumber_ = 0;
    uint64_t written_ = 0;  // bytes written through descriptor_ (write-behind)
};

}  // namespace sunras

#endif
