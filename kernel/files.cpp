// File services of the stand-in kernel, over POSIX descriptors.
//
// Handles are indexes into a table of open files, so that a handle the
// kernel never gave out (or has closed) is refused instead of reaching some
// other descriptor of the process. An entry also says whether the file is
// written behind (write_behind.h) or read under a read watch
// (read_watch.h) and, for such a file, where its descriptor stands, kept up
// to date by every read, write and seek: a write then knows the end of what
// it wrote, and a watched read where it read, without asking the system. A read or
// write that fails keeps the system's error for the host (file_errors.h).
// An entry may instead be a memory file (stand_in.h): bytes the host lent,
// read from where the entry's position stands. The table is guarded by a
// mutex; the reads, writes and seeks themselves run outside it.
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/kernel.h"
#include "kernel/memory_files.h"
#include "kernel/read_watch.h"
#include "kernel/stand_in.h"

namespace {

// An open file: its descriptor, and for a file written behind
// (write_behind.h) or watched (read_watch.h) where the descriptor stands,
// so that a write knows the end of what it wrote, and a read where it read,
// without asking the system; or a memory file's lending, and where its
// reads stand.
struct OpenFile {
    int descriptor = -1;
    bool writtenBehind = false;
    uint32_t watch = 0;  // the read watch it falls under (read_watch.h), 0 for none
    uint64_t position = 0;
    std::optional<uint64_t> lending;
    bool open() const { return descriptor >= 0 || lending.has_value(); }
    // Whether a descriptor's position is kept: for the write-behind and for
    // a read watch.
    bool placed() const { return writtenBehind || watch != 0; }
};

std::mutex tableMutex;
std::vector<OpenFile> &fileTable() {
    static std::vector<OpenFile> table;
    return table;
}

OpenFile *entryOf(std::vector<OpenFile> &table, int32_t handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= table.size()) return nullptr;
    OpenFile &entry = table[static_cast<size_t>(handle)];
    return entry.open() ? &entry : nullptr;
}

// The entry as it stands; a descriptor of -1 for a handle the kernel did
// not give out.
OpenFile fileOf(int32_t handle) {
    std::lock_guard lock(tableMutex);
    OpenFile *entry = entryOf(fileTable(), handle);
    return entry != nullptr ? *entry : OpenFile{};
}

int32_t addFile(const OpenFile &file) {
    std::lock_guard lock(tableMutex);
    auto &table = fileTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i].open()) {
            table[i] = file;
            return static_cast<int32_t>(i);
        }
    }
    if (table.size() >= INT32_MAX) return -1;
    table.push_back(file);
    return static_cast<int32_t>(table.size() - 1);
}

// The entry of handle, which the handle no longer names; not open() for a
// handle the kernel did not give out.
OpenFile removeFile(int32_t handle) {
    std::lock_guard lock(tableMutex);
    OpenFile *entry = entryOf(fileTable(), handle);
    if (entry == nullptr) return {};
    OpenFile removed = *entry;
    *entry = OpenFile{};
    return removed;
}

// The position of a written-behind or watched file or a memory file after
// a read or write of count bytes, or at offset after a seek; its new value.
uint64_t advancePosition(int32_t handle, uint64_t count) {
    std::lock_guard lock(tableMutex);
    OpenFile *entry = entryOf(fileTable(), handle);
    if (entry == nullptr) return 0;
    entry->position += count;
    return entry->position;
}

void setPosition(int32_t handle, uint64_t offset) {
    std::lock_guard lock(tableMutex);
    if (OpenFile *entry = entryOf(fileTable(), handle)) entry->position = offset;
}

// The kernel's open flags in POSIX terms. KernelOpenBinary means nothing
// here: POSIX files are never translated.
int posixFlags(uint32_t openFlags) {
    int flags = 0;
    switch (openFlags & 0x3) {
    case KernelOpenWriteOnly: flags = O_WRONLY; break;
    case KernelOpenReadWrite: flags = O_RDWR; break;
    default: flags = O_RDONLY; break;
    }
    if (openFlags & KernelOpenCreate) flags |= O_CREAT;
    if (openFlags & KernelOpenTruncate) flags |= O_TRUNC;
    return flags | O_CLOEXEC;
}

// The permission of a file the open creates: readable always, writable when
// asked (the umask still applies).
mode_t posixMode(uint32_t permission) {
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    if (permission & KernelPermissionWrite) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    return mode;
}

// A memory file's new position after a seek, or nothing where the seek
// would go before its start.
std::optional<uint64_t> memorySeek(const OpenFile &file, int32_t offset, int32_t origin) {
    int64_t base;
    switch (origin) {
    case KernelSeekStart: base = 0; break;
    case KernelSeekCurrent: base = static_cast<int64_t>(file.position); break;
    case KernelSeekEnd: {
        std::optional<uint64_t> size = sunras_kernel::lentSize(*file.lending);
        if (!size) return std::nullopt;
        base = static_cast<int64_t>(*size);
        break;
    }
    default: return std::nullopt;
    }
    const int64_t position = base + offset;
    if (position < 0) return std::nullopt;
    return static_cast<uint64_t>(position);
}

}  // namespace

extern "C" {

int32_t KernelOpenFile(const char *fileName, uint32_t openFlags, uint32_t permission) {
    if (fileName == nullptr) return -1;
    // Lent bytes are read only; a name of their form that is not lent (any
    // more) opens nothing, as it would on the system.
    if (std::strncmp(fileName, sunras_kernel::MemoryFilePrefix,
                     sizeof sunras_kernel::MemoryFilePrefix - 1) == 0) {
        std::optional<uint64_t> lending = sunras_kernel::lendingNamed(fileName);
        if (!lending || (openFlags & 0x3) != KernelOpenReadOnly ||
            (openFlags & (KernelOpenCreate | KernelOpenTruncate)) != 0)
            return -1;
        OpenFile file;
        file.lending = lending;
        file.watch = sunras_kernel::watchOfName(fileName);
        return addFile(file);
    }
    int flags = posixFlags(openFlags);
    // A file opened for writing is emptied after the open, and only when it
    // holds anything: on ext4, emptying a file (even an empty one) makes its
    // close write all of it out at once.
    const bool emptyAfterOpen = (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY;
    if (emptyAfterOpen) flags &= ~O_TRUNC;
    int descriptor;
    do {
        descriptor = ::open(fileName, flags, posixMode(permission));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return -1;
    OpenFile file;
    file.descriptor = descriptor;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        struct stat status {};
        const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
        const bool emptied = emptyAfterOpen && regular && status.st_size != 0;
        if (emptied && ::ftruncate(descriptor, 0) != 0) {
            ::close(descriptor);
            return -1;
        }
        // Written behind: a file emptied here (its close writes it out) or
        // one the host will rename over another (write_behind.h). The
        // position starts where the open leaves it.
        off_t start = regular ? ::lseek(descriptor, 0, SEEK_CUR) : -1;
        file.writtenBehind = start >= 0 && (emptied || sunras_kernel::isReplacingFile(descriptor));
        file.position = start >= 0 ? static_cast<uint64_t>(start) : 0;
    }
    // A file this thread's read watch names: its reads are shown, with
    // where they read.
    if (uint32_t watch = sunras_kernel::watchOfName(fileName); watch != 0) {
        const off_t start = ::lseek(descriptor, 0, SEEK_CUR);
        if (start >= 0 && !file.writtenBehind) {
            file.watch = watch;
            file.position = static_cast<uint64_t>(start);
        }
    }
    int32_t handle = addFile(file);
    if (handle < 0) ::close(descriptor);
    return handle;
}

int32_t KernelCloseFile(int32_t handle) {
    const OpenFile file = removeFile(handle);
    if (!file.open()) return -1;
    if (file.lending) return 0;
    return ::close(file.descriptor) == 0 ? 0 : -1;
}

uint32_t KernelReadFile(int32_t handle, void *buffer, uint32_t count) {
    const OpenFile file = fileOf(handle);
    if (buffer == nullptr && count != 0) return 0;
    if (file.lending) {
        const uint32_t copied =
            sunras_kernel::readLent(*file.lending, file.position, buffer, count);
        advancePosition(handle, copied);
        sunras_kernel::showRead(file.watch, file.position, buffer, copied);
        return copied;
    }
    const int descriptor = file.descriptor;
    if (descriptor < 0) return 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(descriptor, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) sunras_kernel::keepFileError(descriptor, errno);
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    if (file.placed()) {
        const uint64_t end = advancePosition(handle, done);
        sunras_kernel::showRead(file.watch, end - done, bytes, done);
    }
    return done;
}

uint32_t KernelWriteFile(int32_t handle, const void *buffer, uint32_t count) {
    const OpenFile file = fileOf(handle);
    const int descriptor = file.descriptor;
    if (descriptor < 0 || (buffer == nullptr && count != 0)) return 0;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = ::write(descriptor, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            sunras_kernel::keepFileError(descriptor, put < 0 ? errno : EIO);
            break;
        }
        done += static_cast<uint32_t>(put);
    }
    if (file.placed() && done > 0) {
        const uint64_t end = advancePosition(handle, done);
        if (file.writtenBehind) sunras_kernel::writeBehind(descriptor, end, done);
    }
    return done;
}

int32_t KernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    const OpenFile file = fileOf(handle);
    if (file.lending) {
        std::optional<uint64_t> position = memorySeek(file, offset, origin);
        if (!position) return -1;
        setPosition(handle, *position);
        return *position > INT32_MAX ? -1 : static_cast<int32_t>(*position);
    }
    const int descriptor = file.descriptor;
    if (descriptor < 0) return -1;
    int whence;
    switch (origin) {
    case KernelSeekStart: whence = SEEK_SET; break;
    case KernelSeekCurrent: whence = SEEK_CUR; break;
    case KernelSeekEnd: whence = SEEK_END; break;
    default: return -1;
    }
    off_t position = ::lseek(descriptor, offset, whence);
    if (file.placed() && position >= 0) setPosition(handle, static_cast<uint64_t>(position));
    if (position < 0 || position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}

}  // extern "C"
