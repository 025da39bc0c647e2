// Private files: files of this process alone, without a name in any
// folder where the system allows, which the filter opens by the name of
// their descriptor. The hosts write a save into one before its bytes go to
// a caller's stream or device, and keep in one the bytes of a stream too
// large to hold in memory (held_input.h).
//
// Made as the tool's spools are (pending_output.h: O_TMPFILE in the
// temporary folder, else a mkstemp name removed at once, else a name
// removed when the file goes or a signal ends the process), or where the
// folder refuses, as a memory file of the system (memfd). Reading back a
// disk file system's page cache measures faster than memory files
// (shmem), and the file is gone when closed either way.
#ifndef SUNRAS_PIPELINE_PRIVATE_FILE_H
#define SUNRAS_PIPELINE_PRIVATE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sunras {

class PrivateFile {
public:
    PrivateFile() = default;
    PrivateFile(const PrivateFile &) = delete;
    PrivateFile &operator=(const PrivateFile &) = delete;
    ~PrivateFile();

    // Makes the file. False, with the reason in error, when the system
    // refuses every kind.
    bool create(std::string &error);
    // Appends count bytes. Small pieces are gathered and written a few
    // hundred KB at a time (a viewer may feed 4 KB pieces of a picture of
    // tens of MB): flush before the file is read. False, with the reason
    // in error, when they cannot all be written.
    bool append(const uint8_t *bytes, size_t count, std::string &error);
    // Writes what append has gathered.
    bool flush(std::string &error);
    // Reads up to count bytes at offset: the count read, short only at the
    // end, or -1 (errno).
    ssize_t readAt(uint64_t offset, uint8_t *bytes, size_t count) const;
    // Reads the whole file in blocks, handing each to put; false, with the
    // reason in error, when a read fails or put does (put then says why).
    template <typename Put>
    bool copyOut(Put put, std::string &error) const;

    int descriptor() const { return descriptor_; }
    // The name the filter opens the file by (after flush).
    const std::string &path() const { return path_; }
    // Bytes appended, gathered ones included.
    uint64_t size() const { return size_; }
    // The file's length as the system has it (after the filter wrote it).
    bool measure(uint64_t &length, std::string &error) const;
    // Hands the descriptor over (to RasterInput::adopt): the file is the
    // taker's to close, and this object forgets it.
    int release();

private:
    bool write(const uint8_t *bytes, size_t count, std::string &error);
    bool readFailed(std::string &error) const;

    int descriptor_ = -1;
    std::string path_;
    std::string name_;  // its name in the temporary folder, when it has one
    int removalSlot_ = -1;
    uint64_t size_ = 0;
    uint64_t written_ = 0;  // bytes in the file
    std::vector<uint8_t> gathered_;
};

template <typename Put>
bool PrivateFile::copyOut(Put put, std::string &error) const {
    std::vector<uint8_t> block(size_t{1} << 20);
    for (uint64_t offset = 0;;) {
        const ssize_t got = readAt(offset, block.data(), block.size());
        if (got < 0) return readFailed(error);
        if (got == 0) return true;
        if (!put(block.data(), static_cast<size_t>(got), error)) return false;
        offset += static_cast<uint64_t>(got);
    }
}

}  // namespace sunras

#endif
