// A private file without a name: where the loader keeps the bytes a caller
// feeds it, and where a save is written before its bytes go to the caller,
// so that the filter, which reads and writes named files, can be handed
// /proc/self/fd/N. Made with O_TMPFILE in the temporary folder ($TMPDIR or
// /tmp), or, where that cannot be had, in memory (memfd_create): reading
// back from a disk file system's page cache measures faster than from
// memory files (shmem), and the file is gone when closed either way.
#ifndef SUNRAS_GDK_PIXBUF_PRIVATE_FILE_H
#define SUNRAS_GDK_PIXBUF_PRIVATE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sunras::pixbuf {

class PrivateFile {
public:
    PrivateFile() = default;
    PrivateFile(const PrivateFile &) = delete;
    PrivateFile &operator=(const PrivateFile &) = delete;
    ~PrivateFile();

    // Makes the file. False, with the reason in error, when the system
    // refuses both kinds.
    bool create(std::string &error);
    // Appends count bytes. Small pieces are gathered and written a few
    // hundred KB at a time (a viewer may feed 4 KB pieces of a picture of
    // tens of MB): flush before the file is read. False, with the reason
    // in error, when they cannot all be written.
    bool append(const uint8_t *bytes, size_t count, std::string &error);
    // Writes what append has gathered.
    bool flush(std::string &error);
    // Reads up to count bytes at offset: the count read, or -1 (errno).
    long readAt(uint64_t offset, uint8_t *bytes, size_t count) const;

    // The name the filter opens the file by (after flush).
    std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }
    uint64_t size() const { return size_; }
    // The file's length as the system has it (after the filter wrote it).
    bool measure(uint64_t &length, std::string &error) const;

private:
    bool write(const uint8_t *bytes, size_t count, std::string &error);

    int descriptor_ = -1;
    uint64_t size_ = 0;     // bytes appended, gathered ones included
    uint64_t written_ = 0;  // bytes in the file
    std::vector<uint8_t> gathered_;
};

}  // namespace sunras::pixbuf

#endif
