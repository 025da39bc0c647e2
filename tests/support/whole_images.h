// Whole pictures in the tool's image files, for the tests: read from a
// file's bytes and written into a stdio stream, through the tool's row
// readers (image_reader.h) and row writers (image_write.h).
#ifndef SUNRAS_TESTS_WHOLE_IMAGES_H
#define SUNRAS_TESTS_WHOLE_IMAGES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/picture.h"
#include "image_io.h"

namespace testimages {

// A picture from the bytes of a PNG or PNM/PAM file, told apart by their
// first bytes: samples of more than 8 bits rounded to 8; PNG transparency
// becomes alpha.
bool readImage(const std::vector<uint8_t> &bytes, sunras::Picture &picture, std::string &error);

// Writes picture into file as format, as decode writes its rows: PNG
// (bilevel as 1-bit gray, gray as 8-bit gray, a palette indexed, RGB, RGBA),
// PNM (PBM for bilevel, PGM for gray, PPM otherwise), PBM, PGM, PPM (alpha
// left out) or PAM. A palette is written as its colors where the format
// holds no indexes. A picture that PBM or PGM cannot hold is refused at its
// first row that does not fit, after the rows above it were written.
bool writeImage(std::FILE *file, const sunras::Picture &picture, sunras::ImageFormat format,
                std::string &error);

}  // namespace testimages

#endif
