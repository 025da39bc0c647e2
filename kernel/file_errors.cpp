// The kept first error of each file (file_errors.h).
#include "kernel/stand_in.h"

#include <map>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace sunras_kernel {
namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

std::mutex errorsMutex;
// Built on first use, so a call during another file's static initialization still finds a
// constructed map.
std::map<FileIdentity, int> &keptErrors() {
    static std::map<FileIdentity, int> errors;
    return errors;
}

}  // namespace

void keepFileError(int descriptor, int error) {
    struct stat status {};
    if (error == 0 || ::fstat(descriptor, &status) != 0) return;
    std::lock_guard lock(errorsMutex);
    // emplace leaves an existing entry alone: after EIO, a later ENOSPC for the same inode is
    // dropped.
    keptErrors().emplace(FileIdentity{status.st_dev, status.st_ino}, error);
}

int takeFileError(const char *fileName) {
    struct stat status {};
    if (fileName == nullptr || ::stat(fileName, &status) != 0) return 0;
    std::lock_guard lock(errorsMutex);
    auto &errors = keptErrors();
    auto found = errors.find({status.st_dev, status.st_ino});
    if (found == errors.end()) return 0;
    int error = found->second;
    // Erased under the same lock as the lookup, so of two concurrent callers only one gets the
    // error.
    errors.erase(found);
    return error;
}

}  // namespace sunras_kernel
