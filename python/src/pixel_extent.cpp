// Measuring the pixel data of a raster file against what its header claims.
//
// Plain files: the rows follow the map, each of the depth's row bytes, with
// a fill byte making odd rows even unless the rows fill the rest of the
// file exactly without one (the loader's rule). Run-length files: the
// stream runs from the map to the end of the file and decodes, element by
// element, to rows that always carry the fill byte:
//   0x80 0x00        one byte 0x80
//   0x80 n v (n > 0) n + 1 bytes v
//   b (b != 0x80)    the byte b itself
#include "pixel_extent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bitmap.h"
#include "header_fields.h"
#include "raster_file.h"

namespace sunras::python {
namespace {

// Closes a descriptor on every exit.
struct Descriptor {
    int value = -1;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

// The bytes the run-length stream of file, from offset on, decodes to.
bool decodedStreamBytes(int file, uint64_t offset, uint64_t &decoded, std::string &error) {
    if (::lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> block(1 << 16);
    // Bytes still to come of the element under way: 0 none; 2 its count;
    // 1 its value, with count + 1 bytes to add.
    int pending = 0;
    uint32_t count = 0;
    decoded = 0;
    for (;;) {
        ssize_t got = ::read(file, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        for (ssize_t i = 0; i < got; ++i) {
            const uint8_t byte = block[static_cast<size_t>(i)];
            if (pending == 2) {
                if (byte == 0) {
                    decoded += 1;
                    pending = 0;
                } else {
                    count = byte;
                    pending = 1;
                }
            } else if (pending == 1) {
                decoded += uint64_t{count} + 1;
                pending = 0;
            } else if (byte == 0x80) {
                pending = 2;
            } else {
                decoded += 1;
            }
        }
    }
}

}  // namespace

bool measurePixelData(const std::string &fileName, PixelDataExtent &extent, std::string &error) {
    FileInfoRecord info{};
    HeaderFields fields;
    if (!probeRasterFile(fileName, info, error) || !readHeaderFields(fileName, fields, error))
        return false;
    auto rowBytes = bitmapRowBytes(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    if (!rowBytes) {
        error = "depth " + std::to_string(info.bitsPerPixel) + " has no row layout";
        return false;
    }
    Descriptor file;
    file.value = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (file.value < 0 || ::fstat(file.value, &status) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    const uint64_t height = static_cast<uint64_t>(std::max(info.height, 0));
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    const uint64_t offset = pixelDataOffset(fields);
    const uint64_t held = size > offset ? size - offset : 0;
    const bool runLength = fields.type == RunLengthType;

    uint64_t line = *rowBytes;
    if (runLength || held != line * height) line = (line + 1) / 2 * 2;
    uint64_t available = held;
    if (runLength && !decodedStreamBytes(file.value, offset, available, error)) return false;

    extent.height = info.height;
    extent.expectedBytes = line * height;
    extent.presentBytes = std::min(available, extent.expectedBytes);
    extent.trailingBytes = available - extent.presentBytes;
    extent.endRow = line == 0 ? info.height
                              : static_cast<int32_t>(std::min(height, extent.presentBytes / line));
    return true;
}

}  // namespace sunras::python
