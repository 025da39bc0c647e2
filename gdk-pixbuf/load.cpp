// Loading raster files into pixbufs: the whole file at once (load), or
// fed a piece at a time (begin_load, load_increment, stop_load), as
// viewers and browsers read files and streams.
//
// Fed bytes, and those of a stream that is no regular file, are held in
// memory (pipeline/held_input.h: in a private file past what memory should
// hold) and reach the filter as a memory file of the kernel, written
// nowhere; a regular file is read through the caller's own descriptor. The
// rows are decoded once the bytes are all there (stop_load), each turned into the
// pixbuf's samples as the filter hands it over: prepared_func once, before
// the first row, then updated_func for every row that the file holds. A
// caller that asks for a smaller size (size_func) gets the picture scaled
// while its rows arrive, a pixbuf of that size and never one of the
// picture's; one that asks for a larger size gets the decoded picture
// scaled once.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

#include "loader.h"
#include "pipeline/pipeline.h"

namespace sunras::pixbuf {
namespace {

// The pixbuf a load fills, and whom it tells.
struct PixbufTarget {
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer userData = nullptr;
    // The size the caller asked for (size_func); 0 for the picture's own.
    int wantedWidth = 0;
    int wantedHeight = 0;
    RasterShape shape;
    GdkPixbuf *pixbuf = nullptr;
    guchar *pixels = nullptr;
    int rowStride = 0;

    PixbufTarget() = default;
    PixbufTarget(const PixbufTarget &) = delete;
    PixbufTarget &operator=(const PixbufTarget &) = delete;
    ~PixbufTarget() {
        if (pixbuf != nullptr) g_object_unref(pixbuf);
    }
    bool scaling() const {
        return wantedWidth > 0 && wantedHeight > 0 &&
               (wantedWidth != shape.width || wantedHeight != shape.height);
    }
    // The pixbuf handed over, and the target's reference with it.
    GdkPixbuf *take() {
        GdkPixbuf *taken = pixbuf;
        pixbuf = nullptr;
        return taken;
    }
};

// Whether a pixbuf of the shape can be made, checked before anything is
// allocated: gdk-pixbuf's own limit on its row length, and no more bytes
// than gdk_pixbuf_get_pixels_with_length can report (a guint).
bool pixbufFits(const RasterShape &shape, Failure &failure) {
    const int rowStride = gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, shape.alpha, 8,
                                                         shape.width, shape.height);
    if (rowStride > 0 &&
        static_cast<uint64_t>(rowStride) * static_cast<uint64_t>(shape.height) <= G_MAXUINT)
        return true;
    failure.kind = Failure::Kind::NoMemory;
    failure.message = "a picture of " + std::to_string(shape.width) + " x " +
                      std::to_string(shape.height) + " pixels is more than a pixbuf can hold";
    return false;
}

void setOption(GdkPixbuf *pixbuf, const char *key, const std::string &value) {
    gdk_pixbuf_set_option(pixbuf, key, value.c_str());
}

bool startPixbuf(PixbufTarget &target, const RasterShape &shape, Failure &failure) {
    target.shape = shape;
    target.pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, shape.alpha, 8, shape.width, shape.height);
    if (target.pixbuf == nullptr) {
        failure.kind = Failure::Kind::NoMemory;
        failure.message = "not enough memory for a picture of " + std::to_string(shape.width) +
                          " x " + std::to_string(shape.height) + " pixels";
        return false;
    }
    target.pixels = gdk_pixbuf_get_pixels(target.pixbuf);
    target.rowStride = gdk_pixbuf_get_rowstride(target.pixbuf);
    // gdk_pixbuf_new leaves the samples untouched: every row is written below.
    offerHugePages(target.pixels, gdk_pixbuf_get_byte_length(target.pixbuf));
    setOption(target.pixbuf, "sunras::depth", std::to_string(shape.depth));
    setOption(target.pixbuf, "sunras::type", std::to_string(shape.type));
    setOption(target.pixbuf, "sunras::compression", shape.type == 2 ? "rle" : "none");
    if (target.prepared != nullptr && !target.scaling())
        target.prepared(target.pixbuf, nullptr, target.userData);
    return true;
}

RowTarget rowsInto(PixbufTarget &target) {
    RowTarget rows;
    rows.wantedWidth = target.wantedWidth;
    rows.wantedHeight = target.wantedHeight;
    rows.fits = pixbufFits;
    rows.start = [&target](const RasterShape &shape, Failure &failure) {
        return startPixbuf(target, shape, failure);
    };
    rows.place = [&target](int32_t row) {
        return target.pixels + static_cast<size_t>(row) * static_cast<size_t>(target.rowStride);
    };
    rows.done = [&target](int32_t row) {
        if (target.updated != nullptr && !target.scaling() && row < target.shape.presentRows)
            target.updated(target.pixbuf, 0, row, target.shape.width, 1, target.userData);
    };
    // Told as the file's other facts are, in an option of the pixbuf.
    rows.ambiguousPad = [&target](const std::string &text) {
        setOption(target.pixbuf, "sunras::pad", text);
    };
    return rows;
}

// The decoded picture at the larger size the caller asked for, shown to
// it at once: prepared, and updated over the rows that the file held.
bool scaleToWanted(PixbufTarget &target, Failure &failure) {
    GdkPixbuf *scaled = gdk_pixbuf_scale_simple(target.pixbuf, target.wantedWidth,
                                                target.wantedHeight, GDK_INTERP_BILINEAR);
    if (scaled == nullptr) {
        failure.kind = Failure::Kind::NoMemory;
        failure.message = "not enough memory to scale the picture";
        return false;
    }
    gdk_pixbuf_copy_options(target.pixbuf, scaled);
    g_object_unref(target.pixbuf);
    target.pixbuf = scaled;
    const int64_t shown =
        (int64_t{target.shape.presentRows} * target.wantedHeight + target.shape.height - 1) /
        target.shape.height;
    if (target.prepared != nullptr) target.prepared(scaled, nullptr, target.userData);
    if (target.updated != nullptr && shown > 0)
        target.updated(scaled, 0, 0, target.wantedWidth, static_cast<int>(shown), target.userData);
    return true;
}

// The load of a raster file into target; the picture scaled when asked,
// also when the file ended early.
bool loadInto(const LoadSource &source, PixbufTarget &target, Failure &failure) {
    bool loaded = readRaster(source, rowsInto(target), failure);
    if (target.pixbuf == nullptr || !target.scaling()) return loaded;
    Failure scaling;
    if (!scaleToWanted(target, scaling) && loaded) {
        failure = scaling;
        return false;
    }
    return loaded;
}

// The bytes of a stream that is no regular file, read once, as far as its
// header says a load can need them.
bool holdStream(FILE *file, HeldInput &held, Failure &failure) {
    std::array<uint8_t, 65536> block;
    std::string error;
    while (held.wanted() > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), held.wanted()));
        const size_t got = std::fread(block.data(), 1, want, file);
        if (got > 0 && !held.take(block.data(), got, error)) {
            failure = {Failure::Kind::NoMemory, error};
            return false;
        }
        if (got < want) break;
    }
    if (std::ferror(file)) {
        failure = {Failure::Kind::Failed,
                   std::string("cannot read the file: ") + std::strerror(errno)};
        return false;
    }
    return true;
}

// What an incremental load keeps between the pieces it is fed.
struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    PixbufTarget target;
    HeldInput held;
    std::array<uint8_t, HeaderBytes> header{};
    size_t headerCount = 0;
    InputBound bound;
    // The caller asked for no pixels (size_func gave 0): only the size.
    bool unwanted = false;
    // Why a piece was refused; the load is over, and stop_load says so again.
    Failure failure;
};

// Takes the header in as its bytes come; once it is whole, tells the
// caller the picture's size, which it may change.
bool takeHeader(IncrementalLoad &load, const guchar *bytes, guint count, Failure &failure) {
    const size_t room = load.header.size() - load.headerCount;
    const size_t taken = count < room ? count : room;
    std::memcpy(load.header.data() + load.headerCount, bytes, taken);
    load.headerCount += taken;
    load.bound = inputBound(load.header.data(), load.headerCount);
    if (!load.bound.known) return true;
    if (!load.bound.raster) {
        failure = {Failure::Kind::UnknownType, "not a raster file (no raster magic)"};
        return false;
    }
    int width = load.bound.width, height = load.bound.height;
    if (load.sizeFunc == nullptr || width <= 0 || height <= 0) return true;
    load.sizeFunc(&width, &height, load.target.userData);
    if (width <= 0 || height <= 0) {
        load.unwanted = true;
        return true;
    }
    load.target.wantedWidth = width;
    load.target.wantedHeight = height;
    return true;
}

}  // namespace

void reportFailure(const Failure &failure, GError **error) {
    GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
    switch (failure.kind) {
    case Failure::Kind::Corrupt: code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE; break;
    case Failure::Kind::NoMemory: code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY; break;
    case Failure::Kind::UnknownType: code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE; break;
    case Failure::Kind::BadOption: code = GDK_PIXBUF_ERROR_BAD_OPTION; break;
    default: break;
    }
    g_set_error_literal(
        error, GDK_PIXBUF_ERROR, code,
        failure.message.empty() ? "the raster file cannot be read" : failure.message.c_str());
}

GdkPixbuf *loadFile(FILE *file, GError **error) {
    try {
        Failure failure;
        PixbufTarget target;
        HeldInput held;
        struct stat status {};
        const int descriptor = fileno(file);
        LoadSource source;
        if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
            source.descriptor = descriptor;
        } else {
            if (!holdStream(file, held, failure)) {
                reportFailure(failure, error);
                return nullptr;
            }
            source.held = &held;
        }
        if (loadInto(source, target, failure)) return target.take();
        reportFailure(failure, error);
        return nullptr;
    } catch (const std::bad_alloc &) {
        reportFailure({Failure::Kind::NoMemory, "not enough memory to load the picture"}, error);
        return nullptr;
    }
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error) {
    auto load = std::unique_ptr<IncrementalLoad>(new (std::nothrow) IncrementalLoad);
    if (load == nullptr) {
        reportFailure({Failure::Kind::NoMemory, "not enough memory"}, error);
        return nullptr;
    }
    load->sizeFunc = sizeFunc;
    load->target.prepared = preparedFunc;
    load->target.updated = updatedFunc;
    load->target.userData = userData;
    return load.release();
}

gboolean loadIncrement(gpointer context, const guchar *bytes, guint count, GError **error) {
    auto &load = *static_cast<IncrementalLoad *>(context);
    if (load.failure.kind != Failure::Kind::None) {
        reportFailure(load.failure, error);
        return FALSE;
    }
    if (load.unwanted || count == 0) return TRUE;
    if (!load.bound.known && !takeHeader(load, bytes, count, load.failure)) {
        reportFailure(load.failure, error);
        return FALSE;
    }
    // Bytes past what the header's rows can need are never read: not kept.
    std::string why;
    if (!load.held.take(bytes, count, why)) {
        load.failure = {Failure::Kind::NoMemory, why};
        reportFailure(load.failure, error);
        return FALSE;
    }
    return TRUE;
}

gboolean stopLoad(gpointer context, GError **error) {
    std::unique_ptr<IncrementalLoad> load(static_cast<IncrementalLoad *>(context));
    if (load == nullptr || load->unwanted) return TRUE;
    if (load->failure.kind != Failure::Kind::None) {
        reportFailure(load->failure, error);
        return FALSE;
    }
    try {
        Failure failure;
        LoadSource source;
        source.held = &load->held;
        if (loadInto(source, load->target, failure)) return TRUE;
        reportFailure(failure, error);
    } catch (const std::bad_alloc &) {
        reportFailure({Failure::Kind::NoMemory, "not enough memory to load the picture"}, error);
    }
    return FALSE;
}

}  // namespace sunras::pixbuf
