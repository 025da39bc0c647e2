// An output file written through its descriptor in blocks of 1 MB: rows
// are placed straight into the block (rowSpace), which goes out with one
// write when full. A full block is handed to a writer thread, which writes
// it while the next block fills, so that making the rows and the system's
// copy of them into the file run side by side; the stream holds two
// blocks. Write errors are kept, and reported by finish(). A file that will
// replace another is written behind as it grows (kernel/stand_in.h).
#ifndef SUNRAS_TOOL_OUTPUT_STREAM_H
#define SUNRAS_TOOL_OUTPUT_STREAM_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sunras {

class OutputStream {
public:
    // Writes to descriptor, which stays the caller's (it is not closed).
    OutputStream(int descriptor, bool writtenBehind);
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;
    // Waits for the writer; what was not finished is not reported.
    ~OutputStream();

    // Room for count bytes at the end of the block, emptying the block first
    // when they do not fit; the bytes are taken by a commit of count.
    uint8_t *rowSpace(size_t count);
    void commit(size_t count) { used_ += count; }
    void write(const void *bytes, size_t count);
    // Writes out the block and waits for every write; false (with the
    // reason in error) when any write failed.
    bool finish(std::string &error);
    bool failed() const { return errorNumber_.load(std::memory_order_relaxed) != 0; }

    static constexpr size_t BlockSize = size_t{1} << 20;

private:
    void flushBlock();
    void writeBlock(const uint8_t *at, size_t count);
    void writeLoop();
    void waitForWriter();

    int descriptor_ = -1;
    bool writtenBehind_ = false;
    std::vector<uint8_t> block_;  // being filled
    size_t used_ = 0;
    std::atomic<int> errorNumber_{0};
    uint64_t written_ = 0;  // bytes written through descriptor_ (by the writer)

    // The block being written and its byte count (0: the writer is idle),
    // guarded by mutex_.
    std::vector<uint8_t> writing_;
    size_t pending_ = 0;
    bool stopping_ = false;
    bool threadless_ = false;  // no thread could be started: blocks written in turn
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread writer_;
};

}  // namespace sunras

#endif
