// A private file in memory (memfd_create): where the loader keeps the
// bytes a caller feeds it, and where a save is written before its bytes go
// to the caller, so that the filter, which reads and writes named files,
// can be handed /proc/self/fd/N.
#ifndef SUNRAS_GDK_PIXBUF_MEMORY_FILE_H
#define SUNRAS_GDK_PIXBUF_MEMORY_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sunras::pixbuf {

class MemoryFile {
public:
    MemoryFile() = default;
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    ~MemoryFile();

    // Makes the file. False, with the reason in error, when the system
    // refuses.
    bool create(std::string &error);
    // Appends count bytes. False, with the reason in error, when they
    // cannot all be written.
    bool append(const uint8_t *bytes, size_t count, std::string &error);
    // Reads up to count bytes at offset: the count read, or -1 (errno).
    long readAt(uint64_t offset, uint8_t *bytes, size_t count) const;

    // The name the filter opens the file by.
    std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }
    uint64_t size() const { return size_; }
    // The file's length as the system has it (after the filter wrote it).
    bool measure(uint64_t &length, std::string &error) const;

private:
    int descriptor_ = -1;
    uint64_t size_ = 0;
};

}  // namespace sunras::pixbuf

#endif
