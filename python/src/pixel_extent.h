// How much of a raster file's pixel data is there: the bytes its rows take,
// the bytes the file holds (for run-length files, the bytes its stream
// decodes to), and the row in which the data ends.
#ifndef SUNRAS_PYTHON_PIXEL_EXTENT_H
#define SUNRAS_PYTHON_PIXEL_EXTENT_H

#include <cstdint>
#include <string>

namespace sunras::python {

struct PixelDataExtent {
    int32_t height = 0;
    uint64_t expectedBytes = 0;  // height rows of the line length the loader uses
    uint64_t presentBytes = 0;   // of those, the bytes the file holds
    uint64_t trailingBytes = 0;  // bytes (decoded, for run-length) past the last row
    int32_t endRow = 0;          // the first row not wholly present; height when complete
    bool complete() const { return presentBytes >= expectedBytes; }
};

// Measures fileName's pixel data. False, with the reason in error, when the
// file cannot be read or is no raster file.
bool measurePixelData(const std::string &fileName, PixelDataExtent &extent, std::string &error);

}  // namespace sunras::python

#endif
