// The image files the tool converts from and to: PNG (through libpng),
// PBM/PGM/PPM (P1 to P6) and PAM (P7), and how file names name them. They
// are read by image_reader.h and written by image_write.h, a row at a time.
#ifndef SUNRAS_TOOL_IMAGE_IO_H
#define SUNRAS_TOOL_IMAGE_IO_H

#include <optional>
#include <string>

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

// Whether a message of libpng (or of zlib through it) says that memory ran
// out ("Out of memory", zlib's "insufficient memory"): such a failure is
// the system's, not the file's.
bool pngSaysOutOfMemory(const std::string &message);

}  // namespace sunras

#endif
