// Reading and writing the image files the tool converts from and to: PNG
// (through libpng), PBM/PGM/PPM (P1 to P6) and PAM (P7).
#ifndef SUNRAS_TOOL_IMAGE_IO_H
#define SUNRAS_TOOL_IMAGE_IO_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/picture.h"

namespace sunras {

enum class ImageFormat { Png, Pnm, Pbm, Pgm, Ppm, Pam };

// "png", "pnm", "pbm", "pgm", "ppm", "pam" (also as a file name's
// extension, in any case).
std::optional<ImageFormat> formatNamed(const std::string &name);
std::optional<ImageFormat> formatOfFileName(const std::string &fileName);
// The format that a file name's extension names when it is another image
// format than raster ("PNG" for out.png, "JPEG" for out.jpg), else "".
std::string otherFormatOfFileName(const std::string &fileName);
// The file name extension of a format: ".png", ".pnm", ".pbm" and so on.
std::string extensionOf(ImageFormat format);

// A picture from the bytes of a PNG or PNM/PAM file, told apart by their
// first bytes, read through the row readers (image_reader.h): samples of
// more than 8 bits rounded to 8; PNG transparency becomes alpha.
bool readImage(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error);
bool readPng(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error);
bool readPnm(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error);

// Whether a message of libpng (or of zlib through it) says that memory ran
// out ("Out of memory", zlib's "insufficient memory"): such a failure is
// the system's, not the file's.
bool pngSaysOutOfMemory(const std::string &message);

// Writes picture as PNG: bilevel as 1-bit gray, gray as 8-bit gray,
// palette and RGB as RGB, RGBA as RGBA.
bool writePng(std::FILE *file, const Picture &picture, std::string &error);

// Writes picture as format (one of the PNM kinds). Pnm picks PBM for a
// bilevel picture, PGM for gray, PPM otherwise. PBM and PGM refuse a picture
// they cannot hold (colors, gray levels) with the reason in error; PBM,
// PGM and PPM have no alpha and leave it out.
// Both write row by row through the streamed writers (image_write.h); a
// picture that PBM or PGM cannot hold is refused at its first row that does
// not fit, after the rows above it were written.
bool writePnm(std::FILE *file, const Picture &picture, ImageFormat format, std::string &error);

// An 8-bit sample for value v of a file whose largest value is maxValue;
// nothing when 8 bits cannot give it back exactly (maxValue above 255).
std::optional<uint8_t> eightBitSample(uint32_t v, uint32_t maxValue);

}  // namespace sunras

#endif
