// The stand-in kernel's read watches, one a thread (stand_in.h).
#include "kernel/read_watch.h"

#include <string>

#include "kernel/stand_in.h"

namespace sunras_kernel {
namespace {

struct Watch {
    uint32_t number = 0;  // 0: no watch
    std::string fileName;
    ReadWatcher watcher = nullptr;
    void *context = nullptr;
};

thread_local Watch watch;
// Numbers given out on this thread, so that a handle opened under an
// earlier watch shows nothing to a later one.
thread_local uint32_t watchesGiven = 0;

}  // namespace

bool watchReads(const char *fileName, ReadWatcher watcher, void *context) {
    watch = Watch{};
    if (fileName == nullptr || watcher == nullptr) return false;
    if (++watchesGiven == 0) ++watchesGiven;
    try {
        watch = Watch{watchesGiven, fileName, watcher, context};
    } catch (...) {
        return false;  // no memory for the name: no watch
    }
    return true;
}

void stopWatchingReads() { watch = Watch{}; }

uint32_t watchOfName(const char *fileName) {
    return watch.number != 0 && watch.fileName == fileName ? watch.number : 0;
}

void showRead(uint32_t number, uint64_t offset, const void *bytes, size_t count) {
    if (number == 0 || number != watch.number || count == 0) return;
    watch.watcher(watch.context, offset, static_cast<const uint8_t *>(bytes), count);
}

}  // namespace sunras_kernel
