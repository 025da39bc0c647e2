// File descriptors as the hosts read files by themselves (the completeness
// count, the stream survey, the tool's spools): an owner that closes its
// descriptor, and a read that goes on until it has what it asked for; and
// an input's bytes as the host reads them, through a descriptor or in
// memory.
#ifndef SUNRAS_PIPELINE_DESCRIPTOR_H
#define SUNRAS_PIPELINE_DESCRIPTOR_H

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/types.h>
#include <unistd.h>

namespace sunras {

// Owns an open descriptor (or -1) and closes it when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to count bytes at fd's position: the count read (short only at
// the end of the file), or -1 on a read error (errno tells it).
inline ssize_t readUpTo(int fd, uint8_t *bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Reads up to count bytes at offset, not moving fd's position (so that
// threads may read one descriptor at once): the count read, short only at
// the end of the file, or -1 on a read error (errno tells it).
inline ssize_t readAt(int fd, uint8_t *bytes, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// An input's bytes as the host's own reads find them: the file open at
// descriptor, or (held not null) the size bytes at held.
struct InputBytes {
    int descriptor = -1;
    const uint8_t *held = nullptr;
    uint64_t size = 0;
};

// Reads up to count bytes at offset of input, as readAt does for a
// descriptor: short only at the end, -1 on a read error (errno tells it).
inline ssize_t readAt(const InputBytes &input, uint8_t *bytes, size_t count, uint64_t offset) {
    if (input.held == nullptr) return readAt(input.descriptor, bytes, count, offset);
    if (offset >= input.size) return 0;
    const auto copied = static_cast<size_t>(std::min<uint64_t>(count, input.size - offset));
    std::memcpy(bytes, input.held + offset, copied);
    return static_cast<ssize_t>(copied);
}

}  // namespace sunras

#endif
