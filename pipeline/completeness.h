// How much of a raster file's pixel data is there: what the header's rows
// need, against what the file holds. A host tells from it whether a load
// gives the whole picture or rows that the file lacks (which the filter
// hands over as zero), and where the data ends.
//
// Plain files hold their rows directly; how many bytes a row takes in the
// file (with or without its fill byte) follows the loader's rule
// (raster/row_bytes.h), with the file's true size. Run-length
// files are measured by their decoded length: the stream is scanned once,
// counting what each element places without placing it, in bounded memory.
#ifndef SUNRAS_PIPELINE_COMPLETENESS_H
#define SUNRAS_PIPELINE_COMPLETENESS_H

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/raster_header.h"
#include "raster/run_length_walk.h"

namespace sunras {

struct PixelDataExtent {
    int32_t width = 0;        // from the header
    int32_t height = 0;       // rows the header claims
    int32_t depth = 0;        // bits per pixel
    uint32_t type = 0;        // header type word (2: run-length)
    uint64_t fileSize = 0;    // bytes in the file
    uint64_t dataStart = 0;   // where the pixel data begins
    uint64_t lineLength = 0;  // bytes per row as the file stores them (the loader's rule)
    // The file's rows carry no fill byte, but the filter reads them with
    // one: a plain file over 2 GiB, whose end the kernel's 32-bit seek
    // cannot tell it. Its picture would come out shifted.
    bool rowsMisread = false;
    uint64_t expectedBytes = 0;  // pixel data the rows need: height * lineLength
    uint64_t presentBytes = 0;   // of those, how many the file holds (decoded, for run-length)
    uint64_t trailingBytes = 0;  // file bytes after the pixel data the rows need
    int32_t endRow = 0;          // rows that hold any data: the last byte is in row endRow
                                 // (counting from 1); == height when complete
    bool complete() const { return presentBytes >= expectedBytes; }
    uint64_t missingBytes() const { return complete() ? 0 : expectedBytes - presentBytes; }
    // The rows whose every byte the file holds: the rows past them are the
    // decoder's zeros, not the file's pixels.
    int32_t wholeRows() const {
        if (complete() || lineLength == 0) return complete() ? height : 0;
        return static_cast<int32_t>(presentBytes / lineLength);
    }
};

// How far a run-length stream has been counted (completeness.cpp).
struct StreamCount {
    raster::RunLengthWalk walk;  // an element the last block cut
    uint64_t taken = 0;          // stream bytes counted
    uint64_t decoded = 0;        // bytes they place, up to the rows' need
    uint64_t consumed = 0;       // once reached: stream bytes up to the element that met the need
    bool reached = false;        // the stream places all the rows need
};

// A file's pixel data measured from bytes that someone else reads anyway
// (the filter's load, whose reads the stand-in kernel shows: kernel/
// stand_in.h), so that the file is not read a second time for it; what
// those reads do not reach is read at the end. Start, feed the reads in
// any order (only those that go on where the stream stands count), finish.
class ExtentMeasure {
public:
    // For the file of fileSize bytes whose header is header: false, with
    // the reason, for a depth without a row layout.
    bool start(uint64_t fileSize, const RasterHeaderFields &header, std::string &error);
    // count bytes of the file at offset.
    void feed(uint64_t offset, const uint8_t *bytes, size_t count);
    // The extent, the stream the reads did not reach taken from input (the
    // same file) as measurePixelData takes it. False as measurePixelData.
    bool finish(const InputBytes &input, PixelDataExtent &extent, std::string &error,
                int *systemError = nullptr);

private:
    bool started_ = false;
    PixelDataExtent extent_;
    StreamCount count_;
};

// Measures the raster file of input (a regular file of fileSize bytes,
// read with pread: its descriptor's position is not moved, and other
// threads may read it at once; or bytes in memory) whose header is header. False, with the reason in words,
// when it cannot be read or has a depth without a row layout; a read that
// failed also sets systemError, when given, to the system's error (it
// stays 0 when the file's bytes are the reason).
bool measurePixelData(const InputBytes &input, uint64_t fileSize, const RasterHeaderFields &header,
                      PixelDataExtent &extent, std::string &error, int *systemError = nullptr);

// The same for the file fileName, which must be a regular file; false too
// when it cannot be opened or holds no raster header.
bool measurePixelData(const std::string &fileName, PixelDataExtent &extent, std::string &error);

// "pixel data ends in row R of H, N bytes missing": one phrase for a
// message about an incomplete extent.
std::string describeIncomplete(const PixelDataExtent &extent);

// Whether the pixel data is all there for a picture of at least one row and
// one column, and the same in words, as info reports it: "complete",
// describeIncomplete's phrase, "N bytes after the pixel data", or
// describeEmptyPicture's.
bool isComplete(const PixelDataExtent &extent);
std::string completenessWords(const PixelDataExtent &extent);

// Whether each row carries a fill byte: its length as the loader takes it
// is more than the pixels' bytes.
bool rowsCarryFillByte(const PixelDataExtent &extent);

// Why a header of width or height 0 is refused: "the header says W x H
// pixels: a picture has at least one row and one column".
std::string describeEmptyPicture(const PixelDataExtent &extent);

}  // namespace sunras

#endif
