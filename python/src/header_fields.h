// The header words a host reports that the filter's probe does not hand
// back: the type, the map type and the map length (bytes 20 to 31 of the
// 32-byte header, big-endian). Like the filter, only the low half of each
// word counts.
#ifndef SUNRAS_PYTHON_HEADER_FIELDS_H
#define SUNRAS_PYTHON_HEADER_FIELDS_H

#include <cstdint>
#include <string>

namespace sunras::python {

struct HeaderFields {
    uint32_t type = 0;       // 1 plain, 2 run-length, 3 plain in RGB order, ...
    uint32_t mapType = 0;    // 0 none, 1 RGB planes, 2 raw
    uint32_t mapLength = 0;  // bytes of color map behind the header
};

inline constexpr uint32_t RunLengthType = 2;
inline constexpr uint32_t MapTypeRgbPlanes = 1;
inline constexpr uint32_t MapTypeRaw = 2;

// The fields of fileName's header. False, with the reason in error, when
// the file cannot be read or is shorter than a header.
bool readHeaderFields(const std::string &fileName, HeaderFields &fields, std::string &error);

// The offset of the first byte of pixel data: behind the header and the
// color map, which the filter reads (map type 1) or passes over (map type 2);
// a map length given with any other map type is not passed over.
uint64_t pixelDataOffset(const HeaderFields &fields);

// Entries of the file's own color map: map length / 3 for RGB planes, of
// which the filter keeps the first 256; none otherwise.
uint32_t mapEntryCount(const HeaderFields &fields);

}  // namespace sunras::python

#endif
