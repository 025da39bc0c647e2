// The stand-in kernel's read watches, one a thread (stand_in.h).
#include "kernel/read_watch.h"

#include <sys/stat.h>

#include "kernel/stand_in.h"

namespace sunras_kernel {
namespace {

struct Watch {
    uint32_t number = 0;  // 0: no watch
    dev_t device = 0;
    ino_t inode = 0;
    ReadWatcher watcher = nullptr;
    void *context = nullptr;
};

thread_local Watch watch;
// Numbers given out on this thread, so that a handle opened under an
// earlier watch shows nothing to a later one.
thread_local uint32_t watchesGiven = 0;

}  // namespace

bool watchReads(int descriptor, ReadWatcher watcher, void *context) {
    watch = Watch{};
    struct stat status {};
    if (descriptor < 0 || watcher == nullptr || ::fstat(descriptor, &status) != 0) return false;
    if (++watchesGiven == 0) ++watchesGiven;
    watch = Watch{watchesGiven, status.st_dev, status.st_ino, watcher, context};
    return true;
}

void stopWatchingReads() { watch = Watch{}; }

uint32_t watchOfFile(int descriptor) {
    if (watch.number == 0) return 0;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return 0;
    return status.st_dev == watch.device && status.st_ino == watch.inode ? watch.number : 0;
}

void showRead(uint32_t number, uint64_t offset, const void *bytes, size_t count) {
    if (number == 0 || number != watch.number || count == 0) return;
    watch.watcher(watch.context, offset, static_cast<const uint8_t *>(bytes), count);
}

}  // namespace sunras_kernel
