// I/O proxies as memory files (proxy_file.h).
#include "proxy_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "pipeline/pending_output.h"

namespace sunras::oiio {
namespace {

constexpr size_t BlockSize = size_t{1} << 20;

// Reads errno, so call it straight after the failing call, before another one can change it.
std::string systemError(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

MemoryFile::~MemoryFile() {
    // After release() the descriptor is -1, so a file given away is not closed here a second time.
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool MemoryFile::create(std::string &error) {
    descriptor_ = ::memfd_create("sunras-oiio", MFD_CLOEXEC);
    if (descriptor_ >= 0) return true;
    error = systemError("cannot create a memory file");
    return false;
}

int MemoryFile::release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

// Asks again after a short read, until count bytes are there or the proxy gives 0. With count 32
// and a proxy of 20 bytes it returns 20.
size_t peekProxy(OIIO::Filesystem::IOProxy &proxy, uint8_t *bytes, size_t count) {
    size_t got = 0;
    while (got < count) {
        const size_t read = proxy.pread(bytes + got, count - got, static_cast<int64_t>(got));
        if (read == 0) break;
        got += read;
    }
    return got;
}

bool copyFromProxy(OIIO::Filesystem::IOProxy &proxy, uint64_t largest, const MemoryFile &file,
                   std::string &error) {
    // The block never exceeds largest; with largest 0 it is empty, the loop does not run and the
    // copy succeeds.
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(BlockSize, largest)));
    for (uint64_t copied = 0; copied < largest;) {
        // The last request shrinks to what is left: a largest of 2.5 MiB is asked for as 1, 1 and
        // 0.5 MiB.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), largest - copied));
        const size_t got = proxy.pread(block.data(), want, static_cast<int64_t>(copied));
        // A proxy that ends before largest is no failure.
        if (got == 0) break;
        if (!writeAll(file.descriptor(), block.data(), got)) {
            error = systemError("cannot write the memory file");
            return false;
        }
        copied += got;
    }
    return true;
}

bool copyToProxy(const MemoryFile &file, OIIO::Filesystem::IOProxy &proxy, std::string &error) {
    std::vector<uint8_t> block(BlockSize);
    for (off_t offset = 0;;) {
        // Reading at an explicit offset starts at byte 0 wherever earlier writes left the
        // descriptor's own position.
        const ssize_t got = ::pread(file.descriptor(), block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = systemError("cannot read the memory file");
            return false;
        }
        if (got == 0) return true;
        // A short write ends the copy, and the proxy keeps the bytes it already took.
        if (proxy.write(block.data(), static_cast<size_t>(got)) != static_cast<size_t>(got)) {
            error = "cannot write the output: the proxy took fewer bytes than it was given";
            return false;
        }
        offset += got;
    }
}

}  // namespace sunras::oiio
