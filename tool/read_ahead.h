// Reading a regular file ahead of its reader: a thread reads the next block
// of the file (with pread, from an offset of its own, so the descriptor's
// position never moves) while the reader works through the current one, so
// that the system's copy of the file into memory runs beside the work on
// the bytes. Two blocks of 512 KB, each with as much room before it, where
// the reader's unread bytes of the block before are carried: a view of up
// to a block's size across two blocks stays one piece. The thread starts at
// the first block asked for; without one (none can be started) the blocks
// are read in turn.
#ifndef SUNRAS_TOOL_READ_AHEAD_H
#define SUNRAS_TOOL_READ_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sunras {

class ReadAhead {
public:
    static constexpr size_t BlockSize = size_t{1} << 19;

    // Reads descriptor (not owned) from offset on.
    ReadAhead(int descriptor, uint64_t offset);
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead();

    // The next block, with the carry bytes at carried (at most BlockSize,
    // and not in the block handed out before the last one) copied in front
    // of it: its bytes, carry first, are [start, start + count). count is
    // the carry alone at the end of the file or after a read error (then
    // error() is its errno).
    struct Block {
        const uint8_t *start;
        size_t count;
    };
    Block next(const uint8_t *carried, size_t carry);
    int error() const { return error_; }

private:
    struct Slot {
        std::vector<uint8_t> bytes;  // BlockSize of room, then BlockSize of data
        size_t got = 0;
        int error = 0;
    };
    void fill(Slot &slot, uint64_t offset);
    void readLoop();

    int descriptor_;
    Slot slots_[2];
    uint64_t taken_ = 0;  // blocks handed out; the reader holds block taken_ - 1
    int error_ = 0;

    // Guarded by mutex_: blocks read so far, where the next begins, and
    // whether the reading is over.
    uint64_t filled_ = 0;
    uint64_t offset_;
    bool ended_ = false;     // the file ended or a read failed: no more blocks
    bool stopping_ = false;  // the reader is gone
    bool threadless_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace sunras

#endif
