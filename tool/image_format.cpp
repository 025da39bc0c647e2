// Image formats by name and by a file name's extension.
#include <cctype>

#include "image_io.h"

namespace sunras {

// Takes the bare name in any case: "PNG" matches, ".png" with its dot does not. The cast to
// unsigned char matters because tolower is undefined for negative char values.
std::optional<ImageFormat> formatNamed(const std::string &name) {
    std::string lower;
    for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "png") return ImageFormat::Png;
    if (lower == "pnm") return ImageFormat::Pnm;
    if (lower == "pbm") return ImageFormat::Pbm;
    if (lower == "pgm") return ImageFormat::Pgm;
    if (lower == "ppm") return ImageFormat::Ppm;
    if (lower == "pam") return ImageFormat::Pam;
    return std::nullopt;
}

// The dot is included, so the result can be put straight after a stem, but formatNamed won't take
// it back.
std::string extensionOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return ".png";
    case ImageFormat::Pnm: return ".pnm";
    case ImageFormat::Pbm: return ".pbm";
    case ImageFormat::Pgm: return ".pgm";
    case ImageFormat::Ppm: return ".ppm";
    case ImageFormat::Pam: return ".pam";
    }
    return "";
}

namespace {

// The lowercase text after the last dot, without the dot: "a.tar.PNG" gives "png", and "a." gives
// an empty string.
std::string extensionOfName(const std::string &fileName) {
    size_t dot = fileName.find_last_of('.');
    size_t slash = fileName.find_last_of('/');
    // A dot before the last slash belongs to a folder: "out.d/picture" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string lower;
    for (char c : fileName.substr(dot + 1))
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower;
}

}  // namespace

// A name without an extension gives nullopt, as no format matches the empty string; decodeFile
// then asks for --format.
std::optional<ImageFormat> formatOfFileName(const std::string &fileName) {
    return formatNamed(extensionOfName(fileName));
}

// The display name for a known extension, so "photo.JPG" gives "JPEG", or an empty string. The
// formats of ImageFormat are in the table too, so a non-empty result doesn't mean an unsupported
// one.
std::string otherFormatOfFileName(const std::string &fileName) {
    static const char *const others[][2] = {
        {"png", "PNG"},   {"pnm", "PNM"},   {"pbm", "PBM"},   {"pgm", "PGM"},   {"ppm", "PPM"},
        {"pam", "PAM"},   {"jpg", "JPEG"},  {"jpeg", "JPEG"}, {"gif", "GIF"},   {"bmp", "BMP"},
        {"tif", "TIFF"},  {"tiff", "TIFF"}, {"webp", "WebP"}, {"avif", "AVIF"}, {"ico", "ICO"},
        {"tga", "TGA"},   {"pcx", "PCX"},   {"xpm", "XPM"},   {"xbm", "XBM"},   {"jxl", "JPEG XL"},
        {"heic", "HEIC"}, {"svg", "SVG"},   {"pdf", "PDF"},   {"psd", "PSD"},   {"exr", "OpenEXR"}};
    const std::string extension = extensionOfName(fileName);
    for (const auto &other : others)
        if (extension == other[0]) return other[1];
    return "";
}

}  // namespace sunras
