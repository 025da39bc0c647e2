// Saving pixbufs as raster files (save, save_to_callback), with the options
//
//   compression  "none" (plain rows, type 1) or "rle" (run-length, type 2)
//   depth        "1", "4", "8", "24" or "32"; by default the smallest of 1,
//                8 and 24 that holds the picture exactly, and 32 (alpha in
//                the pad byte) for RGBA pixbufs, as the tool chooses
//
// Saves never lose colors: a depth too small for the picture's colors, or
// without room for its transparency, is refused (GDK_PIXBUF_ERROR_BAD_OPTION)
// with the depth that would hold it. The file is written by the filter into
// a private file without a name (pipeline/private_file.h), whose bytes then go to
// the caller's file or callback.
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "loader.h"
#include "pipeline/pipeline.h"

namespace sunras::pixbuf {
namespace {

struct SaveOptions {
    int32_t depth = 0;  // 0: as the picture calls for
    bool runLength = false;
};

bool badOption(GError **error, const std::string &message) {
    reportFailure({Failure::Kind::BadOption, message}, error);
    return false;
}

bool parseDepth(const char *value, int32_t &depth) {
    static constexpr std::array<const char *, 5> names = {"1", "4", "8", "24", "32"};
    for (const char *name : names)
        if (std::strcmp(value, name) == 0) {
            depth = std::stoi(name);
            return isSaveDepth(depth);
        }
    return false;
}

bool parseOptions(gchar **keys, gchar **values, SaveOptions &options, GError **error) {
    for (size_t i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
        const char *key = keys[i];
        const char *value = values != nullptr && values[i] != nullptr ? values[i] : "";
        if (std::strcmp(key, "compression") == 0) {
            if (std::strcmp(value, "none") == 0)
                options.runLength = false;
            else if (std::strcmp(value, "rle") == 0)
                options.runLength = true;
            else
                return badOption(
                    error,
                    std::string("compression must be \"none\" or \"rle\", not \"") + value + "\"");
        } else if (std::strcmp(key, "depth") == 0) {
            if (!parseDepth(value, options.depth))
                return badOption(
                    error, std::string("depth must be 1, 4, 8, 24 or 32, not \"") + value + "\"");
        } else {
            // As gdk-pixbuf's own savers do: an option of another format is
            // left alone.
            g_warning("Unrecognized parameter (%s) passed to the raster saver.", key);
        }
    }
    return true;
}

// The pixbuf saved into file by the filter.
bool writePixbuf(GdkPixbuf *pixbuf, gchar **keys, gchar **values, PrivateFile &file,
                 GError **error) {
    SaveOptions options;
    if (!parseOptions(keys, values, options, error)) return false;
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf) != (alpha ? 4 : 3)) {
        reportFailure({Failure::Kind::UnknownType, "only 8-bit RGB and RGBA pixbufs are saved"},
                      error);
        return false;
    }
    SamplesView view;
    view.width = gdk_pixbuf_get_width(pixbuf);
    view.height = gdk_pixbuf_get_height(pixbuf);
    view.rowStride = gdk_pixbuf_get_rowstride(pixbuf);
    view.alpha = alpha;
    view.pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string why;
    if (!file.create(why)) {
        reportFailure({Failure::Kind::Failed, why}, error);
        return false;
    }
    Failure failure;
    std::string lost;
    if (writeRaster(file.path(), view, options.depth, options.runLength, lost, failure)) {
        // As gdk-pixbuf's savers warn of what they cannot do.
        if (!lost.empty()) g_warning("The raster saver: %s.", lost.c_str());
        return true;
    }
    reportFailure(failure, error);
    return false;
}

// Hands the bytes of file, in blocks, to put; false when put refuses.
template <typename Put>
bool copyOut(const PrivateFile &file, GError **error, Put put) {
    std::string why;
    uint64_t length = 0;
    if (!file.measure(length, why)) {
        reportFailure({Failure::Kind::Failed, why}, error);
        return false;
    }
    std::array<uint8_t, 1 << 16> block;
    for (uint64_t offset = 0; offset < length;) {
        const ssize_t got = file.readAt(offset, block.data(), block.size());
        if (got <= 0) {
            reportFailure({Failure::Kind::Failed, std::string("cannot read the saved file back: ") +
                                                      std::strerror(got < 0 ? errno : EIO)},
                          error);
            return false;
        }
        if (!put(block.data(), static_cast<size_t>(got))) return false;
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

gboolean isSaveOptionSupported(const gchar *key) {
    return key != nullptr &&
           (std::strcmp(key, "compression") == 0 || std::strcmp(key, "depth") == 0);
}

gboolean saveFile(FILE *out, GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error) {
    try {
        PrivateFile file;
        if (!writePixbuf(pixbuf, keys, values, file, error)) return FALSE;
        auto writeError = [error] {
            reportFailure({Failure::Kind::Failed,
                           std::string("cannot write the file: ") + std::strerror(errno)},
                          error);
            return false;
        };
        const bool copied = copyOut(file, error, [&](const uint8_t *bytes, size_t count) {
            return std::fwrite(bytes, 1, count, out) == count || writeError();
        });
        return copied && (std::fflush(out) == 0 || writeError());
    } catch (const std::bad_alloc &) {
        reportFailure({Failure::Kind::NoMemory, "not enough memory to save the picture"}, error);
        return FALSE;
    }
}

gboolean saveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf *pixbuf,
                        gchar **keys, gchar **values, GError **error) {
    try {
        PrivateFile file;
        if (!writePixbuf(pixbuf, keys, values, file, error)) return FALSE;
        return copyOut(file, error, [&](const uint8_t *bytes, size_t count) {
            GError *refused = nullptr;
            if (saveFunc(reinterpret_cast<const gchar *>(bytes), count, &refused, userData))
                return true;
            if (refused != nullptr)
                g_propagate_error(error, refused);
            else
                reportFailure({Failure::Kind::Failed, "the save callback refused the bytes"},
                              error);
            return false;
        });
    } catch (const std::bad_alloc &) {
        reportFailure({Failure::Kind::NoMemory, "not enough memory to save the picture"}, error);
        return FALSE;
    }
}

}  // namespace sunras::pixbuf
