// The private file.
#include "private_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sunras::pixbuf {
namespace {

// Reads errno, so it must run straight after the failed call, before another call can change it.
std::string systemError(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

PrivateFile::~PrivateFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool PrivateFile::create(std::string &error) {
    const char *folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == 0) folder = "/tmp";
    // O_TMPFILE takes a folder and makes a nameless file in it. Not every file system offers this,
    // so a failure here falls through to memfd_create.
    descriptor_ = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor_ >= 0) return true;
    descriptor_ = ::memfd_create("sunras-pixbuf", MFD_CLOEXEC);
    if (descriptor_ >= 0) return true;
    error = systemError("cannot make a private file");
    return false;
}

// Pieces gathered before they are written.
constexpr size_t GatherBytes = 256 << 10;

// Loops because pwrite may store only part of what is asked. written_ advances only once all count
// bytes are stored, so a failed write leaves it at the old end.
bool PrivateFile::write(const uint8_t *bytes, size_t count, std::string &error) {
    size_t done = 0;
    while (done < count) {
        ssize_t put =
            ::pwrite(descriptor_, bytes + done, count - done, static_cast<off_t>(written_ + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = systemError("cannot keep the bytes read");
            return false;
        }
        done += static_cast<size_t>(put);
    }
    written_ += count;
    return true;
}

bool PrivateFile::flush(std::string &error) {
    if (gathered_.empty()) return true;
    const bool ok = write(gathered_.data(), gathered_.size(), error);
    gathered_.clear();
    return ok;
}

// Keeps the bytes in order: whatever is gathered goes out before a piece that would overfill it.
// With 4 KB pieces, 64 fill the 256 KB exactly and the 65th triggers the flush. A piece of 256 KB
// or more skips the gathering.
bool PrivateFile::append(const uint8_t *bytes, size_t count, std::string &error) {
    if (gathered_.size() + count > GatherBytes && !flush(error)) return false;
    if (count >= GatherBytes) {
        if (!write(bytes, count, error)) return false;
    } else {
        // Reserved once, as clear() in flush keeps the capacity.
        if (gathered_.capacity() == 0) gathered_.reserve(GatherBytes);
        gathered_.insert(gathered_.end(), bytes, bytes + count);
    }
    size_ += count;
    return true;
}

// Gathered bytes are not visible here until flushed. The count may fall short of what was asked,
// and is 0 at the end of the file.
long PrivateFile::readAt(uint64_t offset, uint8_t *bytes, size_t count) const {
    for (;;) {
        ssize_t got = ::pread(descriptor_, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

// Asks the system because size_ counts only appended bytes, not those written through path().
bool PrivateFile::measure(uint64_t &length, std::string &error) const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        error = systemError("cannot measure the file written");
        return false;
    }
    length = static_cast<uint64_t>(status.st_size);
    return true;
}

}  // namespace sunras::pixbuf
