// Outputs that replace their target only when complete (pending_output.h).
#include "pipeline/pending_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/proc_names.h"
#include "pipeline/signal_cleanup.h"
#include "kernel/stand_in.h"

namespace sunras {
namespace {

std::string withSystemError(const std::string &what) { return what + ": " + std::strerror(errno); }

std::string folderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The process's umask, without changing it where the system reports it
// (changing it would race with other threads creating files). Read at
// each commit: a library host's program may change it between outputs.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    mode_t old = ::umask(0);
    ::umask(old);
    return old;
}

// An unnamed file in folder that can later be given a name (linkTemporary):
// -1 where the file system or the system has no O_TMPFILE, or /proc is
// not there to link it through.
int openLinkable(const std::string &folder) {
#if defined(O_TMPFILE)
    if (descriptorsHaveNames()) return ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
#else
    (void)folder;
#endif
    return -1;
}

// Six random letters and digits, for a temporary name.
std::string randomSuffix() {
    static constexpr char Letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        auto seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                    reinterpret_cast<uintptr_t>(&bytes) ^ static_cast<uint64_t>(::time(nullptr));
        for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(seed >>= 5);
    }
    std::string suffix;
    for (uint8_t byte : bytes) suffix += Letters[byte % (sizeof Letters - 1)];
    return suffix;
}

// Gives the unnamed file fd the name path (which must not exist): true, or
// false with errno (EEXIST when the name is taken).
bool linkTemporary(int fd, const std::string &path) {
    return ::linkat(AT_FDCWD, descriptorName(fd).c_str(), AT_FDCWD, path.c_str(),
                    AT_SYMLINK_FOLLOW) == 0;
}

// The descriptor of this process that a name stands for: /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/PID/fd/N of this process, /dev/fd/N; -1
// for any other name, or a descriptor that is not open.
int descriptorNamed(const std::string &path) {
    for (const std::string &prefix :
         {std::string(DescriptorFolder) + "/", std::string("/proc/thread-self/fd/"),
          "/proc/" + std::to_string(::getpid()) + "/fd/", std::string("/dev/fd/")}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = path.substr(prefix.size());
        if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        const int fd = std::stoi(number);
        return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
    }
    return -1;
}

// Where a symlink chain from path ends: the name of the file to write (a
// dangling link names the file to create), and the descriptor of this
// process that a name on the way stands for (/dev/stdout, /proc/self/fd/1:
// written into, never replaced), else -1. False with errno ELOOP after 40
// links, as the system counts them.
bool followLinks(std::string &path, int &descriptor) {
    for (int depth = 0; depth <= 40; ++depth) {
        descriptor = descriptorNamed(path);
        if (descriptor >= 0) return true;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
        if (length <= 0) return true;
        std::string next(link, static_cast<size_t>(length));
        path = next[0] == '/' ? next : folderOf(path) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// Puts the finished temporary file at target with a rename: the name
// holds the old file or the whole new one at every moment. Over an existing
// file, ext4 starts writing the new file out before the rename returns (its
// guard for programs that replace files this way), so that after a crash
// the name holds the old bytes or the new ones, never an empty file. That
// costs a few milliseconds a megabyte and is kept: the output is the user's
// data. (Swapping the files with RENAME_EXCHANGE and removing the old one
// would skip the guard.)
bool putInPlace(const std::string &temporary, const std::string &target) {
    return ::rename(temporary.c_str(), target.c_str()) == 0;
}

// Copies the finished file into the target that is written into, not
// replaced (standard output, a device, a FIFO).
bool copyInto(int from, const std::string &target, int targetDescriptor, std::string &error) {
    const bool intoDescriptor = targetDescriptor >= 0;
    const bool standardOutput = targetDescriptor == STDOUT_FILENO;
    int destination =
        intoDescriptor ? targetDescriptor : ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (destination < 0) {
        error = withSystemError("cannot open");
        return false;
    }
    std::vector<uint8_t> block(1 << 20);
    off_t offset = 0;
    bool ok = true;
    for (;;) {
        ssize_t got = ::pread(from, block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!writeAll(destination, block.data(), static_cast<size_t>(got))) {
            ok = false;
            break;
        }
        offset += got;
    }
    if (!ok)
        error =
            withSystemError(standardOutput ? "cannot write to standard output" : "cannot write");
    if (!intoDescriptor && ::close(destination) != 0 && ok) {
        ok = false;
        error = withSystemError("cannot write");
    }
    return ok;
}

}  // namespace

std::string temporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// In folder, without a name where the system allows (O_TMPFILE, which can
// never be linked, or a mkstemp name removed at once) when unnamed is
// asked, else with a short mkstemp name, registered for removal on a
// signal. A name is made and registered (or removed) within one naming
// section, so that a signal cannot end the process between the two.
bool createTemporary(const std::string &folder, bool unnamed, Temporary &out, std::string &error) {
    out = Temporary{};
    bool unlinkAtOnce = unnamed && descriptorsHaveNames();
    if (unlinkAtOnce) {
#if defined(O_TMPFILE)
        out.fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd >= 0) return true;
#endif
    }
    NamingSection section;
    if (!section.started()) {
        error = "cannot make a temporary file: the process is ending";
        return false;
    }
    std::string pattern = folder + "/.sunrasXXXXXX";
    out.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out.fd < 0) {
        error = withSystemError("cannot make a temporary file in " + folder);
        return false;
    }
    if (unlinkAtOnce) {
        ::unlink(pattern.c_str());
    } else {
        out.name = pattern;
        out.slot = removeOnSignal(pattern.c_str());
    }
    return true;
}

bool writeAll(int fd, const uint8_t *bytes, size_t count) {
    while (count != 0) {
        ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

void writeBehind(int descriptor, uint64_t end, uint64_t count) {
    sunras_kernel::writeBehind(descriptor, end, count);
}

// --- PendingOutput ------------------------------------------------------------

PendingOutput::~PendingOutput() {
    if (!temporaryName_.empty()) ::unlink(temporaryName_.c_str());
    forgetRemoval(removalSlot_);
    if (marked_) sunras_kernel::forgetReplacingFile(descriptor_);
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool PendingOutput::open(const std::string &target, std::string &error) {
    errno = 0;
    if (openTarget(target, error)) return true;
    systemError_ = errno != 0 ? errno : EIO;
    return false;
}

bool PendingOutput::openTarget(const std::string &target, std::string &error) {
    target_ = target;
    if (target == "-") {
        copyOut_ = true;
        intoDescriptor_ = STDOUT_FILENO;
        return openUnnamed(error);
    }
    // A name that stands for an open descriptor is written into it, at its
    // place (standard output opened for appending stays so).
    std::string followed = target;
    if (!followLinks(followed, intoDescriptor_)) {
        error = withSystemError("cannot open");
        return false;
    }
    if (intoDescriptor_ >= 0) {
        copyOut_ = true;
        return openUnnamed(error);
    }
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            error = "is a folder";
            return false;
        }
        if (::access(target.c_str(), W_OK) != 0) {
            error = withSystemError("cannot replace it");
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            // A device, a FIFO, a terminal: written into, never replaced.
            copyOut_ = true;
            return openUnnamed(error);
        }
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) == nullptr) {
            error = withSystemError("cannot resolve the name");
            return false;
        }
        target_ = resolved;
        exists_ = true;
        mode_ = status.st_mode & 07777;
        owner_ = status.st_uid;
        group_ = status.st_gid;
    } else if (errno != ENOENT) {
        // A loop of links, a name through a file: what the shell would say.
        error = withSystemError("cannot open");
        return false;
    } else {
        target_ = followed;
    }
    return openInFolder(error);
}

bool PendingOutput::open(const std::string &target, std::string &error,
                         StandardOutput standardOutput) {
    if (target != "-" || standardOutput == StandardOutput::Spooled) return open(target, error);
    target_ = target;
    direct_ = true;
    descriptor_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) {
        error = withSystemError("cannot write to standard output");
        return false;
    }
    return true;
}

bool PendingOutput::openInFolder(std::string &error) {
    std::string folder = folderOf(target_);
    descriptor_ = openLinkable(folder);
    if (descriptor_ >= 0) {
        linkable_ = true;
    } else {
        Temporary file;
        if (!createTemporary(folder, false, file, error)) return false;
        descriptor_ = file.fd;
        temporaryName_ = file.name;
        removalSlot_ = file.slot;
    }
    path_ = descriptorsHaveNames() ? descriptorName(descriptor_) : temporaryName_;
    if (exists_) {
        sunras_kernel::markReplacingFile(descriptor_);
        marked_ = true;
    }
    return true;
}

bool PendingOutput::openUnnamed(std::string &error) {
    Temporary file;
    if (!createTemporary(temporaryFolder(), true, file, error)) return false;
    descriptor_ = file.fd;
    temporaryName_ = file.name;
    removalSlot_ = file.slot;
    path_ = temporaryName_.empty() ? descriptorName(descriptor_) : temporaryName_;
    return true;
}

std::FILE *PendingOutput::stream() const {
    int copy = ::dup(descriptor_);
    if (copy < 0) return nullptr;
    if (!direct_) ::lseek(copy, 0, SEEK_SET);
    std::FILE *file = ::fdopen(copy, "wb");
    if (file == nullptr) ::close(copy);
    return file;
}

void PendingOutput::reserve([[maybe_unused]] uint64_t bytes) {
#if defined(__linux__)
    if (direct_ || exists_ || descriptor_ < 0 || bytes == 0 || bytes > INT64_MAX) return;
    // The file's size stays as written: a reservation beyond it is not
    // part of the file, and the filter's open finds the file empty.
    reserved_ = ::fallocate(descriptor_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
#endif
}

bool PendingOutput::commit(std::string &error) {
    errno = 0;
    if (commitFile(error)) return true;
    systemError_ = errno != 0 ? errno : EIO;
    return false;
}

bool PendingOutput::commitFile(std::string &error) {
    if (direct_) return true;  // the writer has closed and checked its stream
    if (copyOut_) return copyInto(descriptor_, target_, intoDescriptor_, error);
    // Reserved space past the end goes back (truncating to the file's own
    // size releases it); a failure leaves the bytes as they are, so it is
    // not an error of the output.
    struct stat written {};
    if (reserved_ && ::fstat(descriptor_, &written) == 0) {
        [[maybe_unused]] int released = ::ftruncate(descriptor_, written.st_size);
    }
    // The old file's owner and group first (changing them may clear the
    // set-id bits), then its mode; a new file gets what creating it would.
    if (exists_) {
        if (::fchown(descriptor_, owner_, group_) != 0 && errno != EPERM) {
            error = withSystemError("cannot keep the owner of the file");
            return false;
        }
    }
    mode_t mode = exists_ ? static_cast<mode_t>(mode_) : (0666 & ~currentUmask());
    if (::fchmod(descriptor_, mode) != 0) {
        error = withSystemError("cannot set the mode of the file");
        return false;
    }
    if (marked_) sunras_kernel::forgetReplacingFile(descriptor_);
    marked_ = false;
    return linkable_ ? linkInPlace(error) : renameInPlace(error);
}

// The temporary file has a name (mkstemp's): closed, then renamed over the
// target.
bool PendingOutput::renameInPlace(std::string &error) {
    int fd = descriptor_;
    descriptor_ = -1;
    if (::close(fd) != 0) {
        error = withSystemError("writing the file failed");
        return false;
    }
    if (!putInPlace(temporaryName_, target_)) {
        error = withSystemError("cannot put the file in place");
        return false;
    }
    temporaryName_.clear();
    forgetRemoval(removalSlot_);
    removalSlot_ = -1;
    return true;
}

// The temporary file has no name until here. A new target is the file's
// first name (linked in place as one step); an existing one is replaced by
// linking the file under a temporary name and renaming that over it. Both
// run in a naming section: a signal that ends the process meanwhile waits
// for the name to be the target's or gone, so that no temporary name is
// ever left (only SIGKILL between the link and the rename can leave one).
bool PendingOutput::linkInPlace(std::string &error) {
    NamingSection section;
    if (!section.started()) {
        error = "not written: the process is ending";
        return false;
    }
    std::string linked;  // the name given to the file
    bool renamed = false;
    if (!exists_ && linkTemporary(descriptor_, target_)) {
        linked = target_;
        renamed = true;
    } else if (!exists_ && errno != EEXIST) {
        error = withSystemError("cannot put the file in place");
        return false;
    } else {
        // The target exists (or was made since open): a temporary name.
        std::string folder = folderOf(target_);
        for (int attempt = 0; attempt < 100 && linked.empty(); ++attempt) {
            std::string name = folder + "/.sunras" + randomSuffix();
            if (linkTemporary(descriptor_, name)) {
                linked = name;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (linked.empty()) {
            error = withSystemError("cannot put the file in place");
            return false;
        }
    }
    int fd = descriptor_;
    descriptor_ = -1;
    if (::close(fd) != 0) {
        error = withSystemError("writing the file failed");
        ::unlink(linked.c_str());
        return false;
    }
    if (!renamed && !putInPlace(linked, target_)) {
        error = withSystemError("cannot put the file in place");
        ::unlink(linked.c_str());
        return false;
    }
    return true;
}

}  // namespace sunras
