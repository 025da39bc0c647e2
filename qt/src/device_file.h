// QIODevices as the files the filter reads and writes: the filter opens
// files by name, so a device's bytes go to a private memory file (memfd),
// which the filter is handed as /proc/self/fd/N. A QFile on a local file
// hands its own descriptor instead.
#ifndef SUNRAS_QT_DEVICE_FILE_H
#define SUNRAS_QT_DEVICE_FILE_H

#include <cstdint>
#include <memory>
#include <string>

#include <QByteArray>

#include "pipeline/pipeline.h"

class QIODevice;

namespace sunras::qt {

// A file the filter can open by name; owns the memory file it made, if any.
struct DeviceFile {
    std::unique_ptr<Descriptor> memory;
    std::string path;
};

// The device's next count bytes, peeked (not read); fewer when it has no
// more. A sequential device (a socket, a process) is waited for until they
// have come or it ends.
QByteArray peekBytes(QIODevice &device, qint64 count);

// The name of an open descriptor, for the filter to open.
std::string descriptorPath(int descriptor);

// A private memory file, empty. False with the reason in error.
bool createMemoryFile(DeviceFile &file, std::string &error);

// The device's bytes from its position as a file: a QFile on a local,
// seekable file at position 0 by its descriptor; anything else copied into
// a memory file, at most largest bytes (a header says how many it can need;
// what lies beyond is not read). False with the reason in error.
bool fileOfDevice(QIODevice &device, uint64_t largest, DeviceFile &file, std::string &error);

// The whole of a memory file written to the device. False with the reason
// in error.
bool copyToDevice(const DeviceFile &file, QIODevice &device, std::string &error);

}  // namespace sunras::qt

#endif
