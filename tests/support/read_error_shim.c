/* A preloaded library for tests: read() and pread() of one file
 * fail with EIO once they reach a given offset, as a disk with a bad
 * block would. The file is named by SUNRAS_TEST_EIO_FILE (compared by
 * device and inode, whatever name or descriptor it is read through) and
 * the offset by SUNRAS_TEST_EIO_AFTER (bytes; a read across it returns the
 * bytes before it). Without SUNRAS_TEST_EIO_FILE nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*ReadFunction)(int, void *, size_t);
typedef ssize_t (*PreadFunction)(int, void *, size_t, off_t);

static int targetKnown = -1; /* -1 not looked up yet, 0 none, 1 known */
static dev_t targetDevice;
static ino_t targetInode;
static off_t failAt;

static void lookUpTarget(void) {
    const char *name = getenv("SUNRAS_TEST_EIO_FILE");
    const char *after = getenv("SUNRAS_TEST_EIO_AFTER");
    struct stat status;
    targetKnown = 0;
    if (name == NULL || stat(name, &status) != 0) return;
    targetDevice = status.st_dev;
    targetInode = status.st_ino;
    failAt = after != NULL ? (off_t)strtoll(after, NULL, 10) : 0;
    targetKnown = 1;
}

/* The count a read of count bytes at offset may return: -1 (EIO) at or
 * past the bad offset, fewer bytes across it, else count. */
static ssize_t allowed(int fd, off_t offset, size_t count) {
    struct stat status;
    if (targetKnown < 0) lookUpTarget();
    if (targetKnown == 0 || fstat(fd, &status) != 0 || status.st_dev != targetDevice ||
        status.st_ino != targetInode)
        return (ssize_t)count;
    if (offset >= failAt) {
        errno = EIO;
        return -1;
    }
    if ((off_t)count > failAt - offset) return (ssize_t)(failAt - offset);
    return (ssize_t)count;
}

ssize_t read(int fd, void *buffer, size_t count) {
    static ReadFunction real;
    if (real == NULL) real = (ReadFunction)dlsym(RTLD_NEXT, "read");
    off_t at = lseek(fd, 0, SEEK_CUR);
    ssize_t room = at >= 0 ? allowed(fd, at, count) : (ssize_t)count;
    if (room < 0) return -1;
    return real(fd, buffer, (size_t)room);
}

static ssize_t preadAt(int fd, void *buffer, size_t count, off_t offset) {
    static PreadFunction real;
    if (real == NULL) real = (PreadFunction)dlsym(RTLD_NEXT, "pread64");
    ssize_t room = allowed(fd, offset, count);
    if (room < 0) return -1;
    return real(fd, buffer, (size_t)room, offset);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    return preadAt(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) {
    return preadAt(fd, buffer, count, offset);
}
