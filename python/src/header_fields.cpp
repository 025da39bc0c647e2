// Reading the header words the probe leaves out.
#include "header_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace sunras::python {
namespace {

// Both the least a file must hold to be read here and the base of every pixel data offset.
constexpr size_t HeaderSize = 32;

// Takes bytes 2 and 3 of a big-endian word: 00 01 03 00 gives 0x0300, or 768.
uint32_t lowHalf(const uint8_t *word) { return (uint32_t{word[2]} << 8) | uint32_t{word[3]}; }

}  // namespace

bool readHeaderFields(const std::string &fileName, HeaderFields &fields, std::string &error) {
    int descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    uint8_t header[HeaderSize];
    size_t got = 0;
    // A read may return fewer bytes than asked, so it is repeated; an early end leaves got short,
    // and the check below refuses the file.
    while (got < HeaderSize) {
        ssize_t n = ::read(descriptor, header + got, HeaderSize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(descriptor);
    if (got < HeaderSize) {
        error = "not a raster file (shorter than a raster header)";
        return false;
    }
    fields.type = lowHalf(header + 20);
    fields.mapType = lowHalf(header + 24);
    fields.mapLength = lowHalf(header + 28);
    return true;
}

uint64_t pixelDataOffset(const HeaderFields &fields) {
    // With a map length of 768, map type 1 gives offset 800, but map type 0 gives 32.
    bool mapPassed = fields.mapType == MapTypeRgbPlanes || fields.mapType == MapTypeRaw;
    return HeaderSize + (mapPassed ? fields.mapLength : 0);
}

uint32_t mapEntryCount(const HeaderFields &fields) {
    if (fields.mapType != MapTypeRgbPlanes) return 0;
    // The division drops an incomplete last entry: 31 bytes give 10 entries, and 900 bytes give
    // 300, cut to 256.
    return std::min<uint32_t>(fields.mapLength / 3, 256);
}

}  // namespace sunras::python
