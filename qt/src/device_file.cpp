// QIODevices as files the filter can open (device_file.h).
#include "device_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileDevice>
#include <QIODevice>

namespace sunras::qt {
namespace {

constexpr size_t BlockSize = size_t{1} << 20;

// How long a read of a sequential device (a socket, a process) waits for
// its bytes, in all, before it takes what came as the whole file.
constexpr qint64 WaitMilliseconds = 30000;

std::string systemError(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeAll(int descriptor, const char *bytes, size_t count, std::string &error) {
    while (count > 0) {
        ssize_t put = ::write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            error = systemError("cannot write the memory file");
            return false;
        }
        bytes += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

// A QFile whose descriptor is the file itself, from its first byte.
bool handsDescriptor(QIODevice &device) {
    auto *file = qobject_cast<QFile *>(&device);
    if (file == nullptr || file->handle() < 0 || file->isSequential() || file->pos() != 0)
        return false;
    struct stat status {};
    return ::fstat(file->handle(), &status) == 0 && S_ISREG(status.st_mode);
}

// Waits for more bytes of a sequential device until the deadline; false
// when none came (it ended, or the deadline passed). Bytes already there
// are taken in even once the deadline has passed.
bool waitForMore(QIODevice &device, const QDeadlineTimer &deadline) {
    return device.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
}

}  // namespace

QDeadlineTimer readDeadline() { return QDeadlineTimer(WaitMilliseconds); }

QByteArray peekBytes(QIODevice &device, qint64 count, const QDeadlineTimer &deadline) {
    while (device.isSequential() && device.bytesAvailable() < count &&
           waitForMore(device, deadline)) {}
    return device.peek(count);
}

QByteArray peekPresentBytes(QIODevice &device, qint64 count) {
    if (device.isSequential() && device.bytesAvailable() < count) device.waitForReadyRead(0);
    return device.peek(count);
}

std::string descriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool createMemoryFile(DeviceFile &file, std::string &error) {
    int descriptor = ::memfd_create("sunras-qt", MFD_CLOEXEC);
    if (descriptor < 0) {
        error = systemError("cannot create a memory file");
        return false;
    }
    file.memory = std::make_unique<Descriptor>(descriptor);
    file.path = descriptorPath(descriptor);
    return true;
}

bool fileOfDevice(QIODevice &device, uint64_t largest, const QDeadlineTimer &deadline,
                  DeviceFile &file, std::string &error) {
    if (handsDescriptor(device)) {
        file.path = descriptorPath(qobject_cast<QFile *>(&device)->handle());
        return true;
    }
    if (!createMemoryFile(file, error)) return false;
    std::vector<char> block(BlockSize);
    uint64_t copied = 0;
    while (copied < largest) {
        const auto want = static_cast<qint64>(std::min<uint64_t>(block.size(), largest - copied));
        const qint64 got = device.read(block.data(), want);
        if (got < 0) {
            error = "cannot read the device: " + device.errorString().toStdString();
            return false;
        }
        if (got == 0) {
            if (device.isSequential() && waitForMore(device, deadline)) continue;
            break;
        }
        if (!writeAll(file.memory->get(), block.data(), static_cast<size_t>(got), error))
            return false;
        copied += static_cast<uint64_t>(got);
    }
    return true;
}

bool copyToDevice(const DeviceFile &file, QIODevice &device, std::string &error) {
    std::vector<char> block(BlockSize);
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(file.memory->get(), block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = systemError("cannot read the memory file");
            return false;
        }
        if (got == 0) break;
        for (qint64 done = 0; done < got;) {
            const qint64 put = device.write(block.data() + done, got - done);
            if (put <= 0) {
                error = "cannot write to the device: " + device.errorString().toStdString();
                return false;
            }
            done += put;
        }
        offset += got;
    }
    // A file's buffered bytes are written now, so that a full disk is told.
    auto *written = qobject_cast<QFileDevice *>(&device);
    if (written != nullptr && !written->flush()) {
        error = "cannot write to the file: " + written->errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace sunras::qt
