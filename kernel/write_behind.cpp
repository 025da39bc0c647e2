// The stand-in kernel's set of files that will replace an existing file
// (write_behind.h).
#include "kernel/stand_in.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace sunras_kernel {
namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

// Guards the list below; the three public functions take it only after their fstat, so no system
// call runs under the lock.
std::mutex markedMutex;
std::vector<FileIdentity> &markedFiles() {
    static std::vector<FileIdentity> files;
    return files;
}

// Fails for a negative descriptor or a failed fstat, and then leaves identity as it was.
bool identityOf(int descriptor, FileIdentity &identity) {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

}  // namespace

void markReplacingFile(int descriptor) {
    FileIdentity identity;
    if (!identityOf(descriptor, identity)) return;
    std::lock_guard lock(markedMutex);
    // Duplicates are kept: a file marked twice needs two forgets before it stops counting as
    // marked.
    markedFiles().push_back(identity);
}

// The descriptor must still be open, since its fstat finds the entry; after a close the mark would
// stay in the list.
void forgetReplacingFile(int descriptor) {
    FileIdentity identity;
    if (!identityOf(descriptor, identity)) return;
    std::lock_guard lock(markedMutex);
    auto &files = markedFiles();
    auto found = std::find(files.begin(), files.end(), identity);
    if (found != files.end()) files.erase(found);
}

bool isReplacingFile(int descriptor) {
    FileIdentity identity;
    if (!identityOf(descriptor, identity)) return false;
    std::lock_guard lock(markedMutex);
    const auto &files = markedFiles();
    return std::find(files.begin(), files.end(), identity) != files.end();
}

}  // namespace sunras_kernel
