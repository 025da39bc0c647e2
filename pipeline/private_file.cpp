// Private files (private_file.h).
#include "pipeline/private_file.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/descriptor.h"
#include "pipeline/pending_output.h"
#include "pipeline/proc_names.h"
#include "pipeline/signal_cleanup.h"

namespace sunras {
namespace {

// Reads errno, so it must be called before any other call can change it.
std::string systemError(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Pieces gathered before they are written.
constexpr size_t GatherBytes = 256 << 10;

}  // namespace

PrivateFile::~PrivateFile() {
    // The name is removed before its slot is given up, so a signal arriving between the two still
    // finds it registered.
    if (!name_.empty()) ::unlink(name_.c_str());
    forgetRemoval(removalSlot_);
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool PrivateFile::create(std::string &error) {
    Temporary made;
    std::string why;
    // The reason goes to why and is reported only if the memory file fails as well; error is
    // untouched on success.
    if (createTemporary(temporaryFolder(), true, made, why)) {
        descriptor_ = made.fd;
        name_ = made.name;
        removalSlot_ = made.slot;
        path_ = name_.empty() ? descriptorName(descriptor_) : name_;
        return true;
    }
#if defined(__linux__)
    descriptor_ = ::memfd_create("sunras", MFD_CLOEXEC);
    // The memory file has no other name to open it by, so it serves only where descriptors have
    // names.
    if (descriptor_ >= 0 && descriptorsHaveNames()) {
        path_ = descriptorName(descriptor_);
        return true;
    }
#endif
    error = why;
    return false;
}

bool PrivateFile::write(const uint8_t *bytes, size_t count, std::string &error) {
    size_t done = 0;
    while (done < count) {
        // Each write gives its own offset, so the descriptor's file position plays no part.
        // written_ moves only after all bytes are in, so after a failure the next write starts at
        // the old end.
        ssize_t put =
            ::pwrite(descriptor_, bytes + done, count - done, static_cast<off_t>(written_ + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, and systemError takes its words from there.
            if (put == 0) errno = EIO;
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
    // Emptied whether or not the write succeeded; the capacity stays for the next pieces.
    gathered_.clear();
    return ok;
}

bool PrivateFile::append(const uint8_t *bytes, size_t count, std::string &error) {
    // With 4096-byte pieces, 64 fill the 262144 bytes exactly, and the 65th causes the flush. A
    // piece of GatherBytes or more also flushes what was gathered before it, which keeps the bytes
    // in order when it is written directly.
    if (gathered_.size() + count > GatherBytes && !flush(error)) return false;
    if (count >= GatherBytes) {
        if (!write(bytes, count, error)) return false;
    } else {
        if (gathered_.capacity() == 0) gathered_.reserve(GatherBytes);
        gathered_.insert(gathered_.end(), bytes, bytes + count);
    }
    size_ += count;
    return true;
}

ssize_t PrivateFile::readAt(uint64_t offset, uint8_t *bytes, size_t count) const {
    // The qualified name picks the namespace's function, whose arguments come in another order,
    // instead of this method.
    return sunras::readAt(descriptor_, bytes, count, offset);
}

bool PrivateFile::readFailed(std::string &error) const {
    error = systemError("cannot read the file written");
    return false;
}

// Asks the system because size_ counts only what append took, not what the filter writes through
// path_.
bool PrivateFile::measure(uint64_t &length, std::string &error) const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        error = systemError("cannot measure the file written");
        return false;
    }
    length = static_cast<uint64_t>(status.st_size);
    return true;
}

int PrivateFile::release() {
    const int descriptor = descriptor_;
    // With -1 here the destructor closes nothing, though it still removes the file's name if there
    // is one.
    descriptor_ = -1;
    return descriptor;
}

}  // namespace sunras
