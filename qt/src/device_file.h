// QIODevices as the files the filter reads and writes. A QFile on a local
// file hands its own descriptor; a QBuffer's bytes are read where they
// are, and any other device's bytes are read once and held
// (pipeline/held_input.h): both reach the filter as a memory file of the
// kernel, written nowhere. A save is written into a private file
// (pipeline/private_file.h) and then copied to the device.
#ifndef SUNRAS_QT_DEVICE_FILE_H
#define SUNRAS_QT_DEVICE_FILE_H

#include <cstdint>
#include <memory>
#include <string>

#include <QByteArray>
#include <QDeadlineTimer>

#include "pipeline/pipeline.h"

class QIODevice;

namespace sunras::qt {

// The bytes of a device as the filter reads them: a QFile's descriptor
// (the file's own, which it keeps), a QBuffer's bytes (its QByteArray,
// shared, so that a write to the buffer meanwhile changes a copy of its
// own), or the bytes read once from any other device.
struct DeviceFile {
    int descriptor = -1;
    QByteArray buffer;
    uint64_t start = 0;  // where the device stood in buffer
    uint64_t size = 0;   // the bytes of buffer from start that are read
    std::unique_ptr<HeldInput> held;
};

// When a read of a sequential device (a socket, a process) that began now
// stops waiting for more bytes and takes what came as the whole file: one
// deadline for every wait of the read, however the bytes trickle in.
QDeadlineTimer readDeadline();

// The device's next count bytes, peeked (not read); fewer when it has no
// more. A sequential device is waited for until they have come, it ends or
// the deadline passes.
QByteArray peekBytes(QIODevice &device, qint64 count, const QDeadlineTimer &deadline);

// The device's next count bytes as far as they are there now, peeked: a
// sequential device's bytes that have arrived are taken in, none waited for.
QByteArray peekPresentBytes(QIODevice &device, qint64 count);

// The device's bytes from its position as a file: a QFile on a local,
// seekable file at position 0 by its descriptor; a QBuffer's bytes, at
// most largest of them; anything else read, at most largest bytes (a
// header says how many it can need; what lies beyond is not read), a
// sequential device waited for until the deadline. The device is left past
// the bytes taken. False with the reason in error.
bool fileOfDevice(QIODevice &device, uint64_t largest, const QDeadlineTimer &deadline,
                  DeviceFile &file, std::string &error);

// Opens input over file's bytes.
bool openDeviceFile(DeviceFile &file, RasterInput &input, HostFailure &failure);

// The whole of a private file written to the device. False with the
// reason in error.
bool copyToDevice(const PrivateFile &file, QIODevice &device, std::string &error);

}  // namespace sunras::qt

#endif
