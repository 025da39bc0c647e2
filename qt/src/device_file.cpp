// QIODevices as files the filter can open (device_file.h).
#include "device_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>

namespace sunras::qt {
namespace {

// Carries bytes between a QIODevice and a descriptor that the filter can open through its
// /proc/self/fd name. For reading, fileOfDevice either borrows the descriptor of a plain QFile or
// fills a fresh memory file; for writing, createMemoryFile comes first, the filter fills the file
// by name, and copyToDevice then drains it. A borrowed descriptor stays the QFile's, with memory
// left null, so path holds only while that QFile is open.
constexpr size_t BlockSize = size_t{1} << 20;

// How long a read of a sequential device (a socket, a process) waits for
// its bytes, in all, before it takes what came as the whole file.
constexpr qint64 WaitMilliseconds = 30000;

// Waits for more bytes of a sequential device until the deadline; false
// when none came (it ended, or the deadline passed). Bytes already there
// are taken in even once the deadline has passed.
bool waitForMore(QIODevice &device, const QDeadlineTimer &deadline) {
    return device.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
}

// A QFile whose descriptor is the file itself, from its first byte.
bool handsDescriptor(QIODevice &device) {
    auto *file = qobject_cast<QFile *>(&device);
    // Opening the /proc name of a regular file starts at byte 0, so a QFile positioned further on
    // has to be copied instead.
    if (file == nullptr || file->handle() < 0 || file->isSequential() || file->pos() != 0)
        return false;
    struct stat status {};
    return ::fstat(file->handle(), &status) == 0 && S_ISREG(status.st_mode);
}

// The device's bytes read once into held, at most largest, waiting for
// them until the deadline.
bool readOnce(QIODevice &device, uint64_t largest, const QDeadlineTimer &deadline, HeldInput &held,
              std::string &error) {
    std::vector<char> block(BlockSize);
    for (uint64_t copied = 0; copied < largest;) {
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
        if (!held.take(reinterpret_cast<const uint8_t *>(block.data()), static_cast<size_t>(got),
                       error))
            return false;
        copied += static_cast<uint64_t>(got);
    }
    return true;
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

bool fileOfDevice(QIODevice &device, uint64_t largest, const QDeadlineTimer &deadline,
                  DeviceFile &file, std::string &error) {
    if (handsDescriptor(device)) {
        file.descriptor = qobject_cast<QFile *>(&device)->handle();
        return true;
    }
    if (auto *buffer = qobject_cast<QBuffer *>(&device); buffer != nullptr && buffer->pos() >= 0) {
        file.buffer = buffer->data();
        file.start = std::min(static_cast<uint64_t>(buffer->pos()),
                              static_cast<uint64_t>(file.buffer.size()));
        file.size = std::min(static_cast<uint64_t>(file.buffer.size()) - file.start, largest);
        // Past the bytes taken, as a read of them would leave it.
        if (!buffer->seek(static_cast<qint64>(file.start + file.size))) {
            error = "cannot move past the bytes read: " + buffer->errorString().toStdString();
            return false;
        }
        return true;
    }
    file.held = std::make_unique<HeldInput>();
    return readOnce(device, largest, deadline, *file.held, error);
}

bool openDeviceFile(DeviceFile &file, RasterInput &input, HostFailure &failure) {
    if (file.held) return file.held->open(input, {}, failure);
    if (file.descriptor < 0)
        return input.openBytes(
            reinterpret_cast<const uint8_t *>(file.buffer.constData()) + file.start, file.size, {},
            failure);
    return input.openDuplicate(file.descriptor, {}, failure);
}

bool copyToDevice(const PrivateFile &file, QIODevice &device, std::string &error) {
    const bool copied = file.copyOut(
        [&device](const uint8_t *bytes, size_t count, std::string &why) {
            for (size_t done = 0; done < count;) {
                const qint64 put = device.write(reinterpret_cast<const char *>(bytes) + done,
                                                static_cast<qint64>(count - done));
                if (put <= 0) {
                    why = "cannot write to the device: " + device.errorString().toStdString();
                    return false;
                }
                done += static_cast<size_t>(put);
            }
            return true;
        },
        error);
    if (!copied) return false;
    // A file's buffered bytes are written now, so that a full disk is told.
    auto *written = qobject_cast<QFileDevice *>(&device);
    if (written != nullptr && !written->flush()) {
        error = "cannot write to the file: " + written->errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace sunras::qt
