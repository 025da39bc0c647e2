// The raster loaders: rasload (a file by name), rasload_buffer (a block of
// memory) and rasload_source (any VipsSource: pipes, descriptors, memory).
// They differ only in how the bytes arrive: a file is opened by name, a
// buffer's bytes are read where they are (lent to the kernel as a memory
// file), and any other source is read once and held (held_input.h: at
// most the bytes the header's rows can need, in memory, or past 1 GB in a
// private file).
//
// header() opens the file, settles the kind of picture (a first look at
// the rows where the depth and palette need one) and tells libvips its
// size, bands and fields. load() gives libvips an image whose regions,
// asked top first through vips_sequential, pull their rows from the
// pipeline's decode running on a thread of its own (raster_rows.h): the
// picture is never held, whatever its size, unless the caller asked for
// random access, when libvips itself keeps the rows in memory or on disc.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "module.h"
#include "raster_rows.h"

const char *rasterSuffixes[] = {".ras", ".sun", ".rs", ".im1", ".im8", ".im24", ".im32", nullptr};

namespace {

using sunras::HostFailure;
using sunras::PadLane;
using sunras::vips::LoadChoices;
using sunras::vips::RasterRows;

constexpr size_t CopyBlock = size_t{1} << 20;
// Rows a region of the load asks for at once.
constexpr int StripHeight = 16;

bool hasRasterMagic(const void *bytes, size_t count) {
    static const unsigned char magic[4] = {0x59, 0xA6, 0x6A, 0x95};
    return count >= sizeof magic && std::memcmp(bytes, magic, sizeof magic) == 0;
}

// What the generated image owns: what the input reads (bytes held from a
// source, or a buffer's blob kept referenced), the rows, and where they come
// from for the words of a warning. The rows go first.
struct RowStream {
    RowStream() = default;
    RowStream(const RowStream &) = delete;
    RowStream &operator=(const RowStream &) = delete;
    ~RowStream() {
        rows.reset();
        if (blob != nullptr) vips_area_unref(blob);
    }
    sunras::HeldInput held;
    VipsArea *blob = nullptr;
    std::unique_ptr<RasterRows> rows;
    std::string where;
    bool named = false;  // where is a file's name
    std::string nickname;
    std::vector<uint8_t> scratch;  // one row, for regions narrower than the picture
};

void freeRowStream(VipsImage *, RowStream *stream) { delete stream; }

}  // namespace

struct VipsForeignLoadRas {
    VipsForeignLoad parent_object;
    char *pad;
    char *alpha;
    RowStream *stream;  // opened by header(), handed to the image by load()
};

struct VipsForeignLoadRasClass {
    VipsForeignLoadClass parent_class;
    // Opens the variant's bytes as stream's rows; false with the failure.
    bool (*open)(VipsForeignLoadRas *load, const LoadChoices &choices, RowStream &stream,
                 HostFailure &failure);
};

extern "C" {
G_DEFINE_ABSTRACT_TYPE(VipsForeignLoadRas, vips_foreign_load_ras, VIPS_TYPE_FOREIGN_LOAD)
}

namespace {

const char *nicknameOf(void *object) { return VIPS_OBJECT_GET_CLASS(object)->nickname; }

int fail(void *object, const std::string &text) {
    vips_error(nicknameOf(object), "%s", text.c_str());
    return -1;
}

std::string vipsError(const char *what) {
    std::string text = std::string(what) + ": " + vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool isLane(const char *word, PadLane &lane) {
    if (std::strcmp(word, "first") == 0) {
        lane = PadLane::First;
        return true;
    }
    if (std::strcmp(word, "last") == 0) {
        lane = PadLane::Last;
        return true;
    }
    return false;
}

bool choicesOf(VipsForeignLoadRas *ras, LoadChoices &choices) {
    const bool padGiven =
        ras->pad != nullptr && *ras->pad != '\0' && std::strcmp(ras->pad, "auto") != 0;
    const bool alphaGiven = ras->alpha != nullptr && *ras->alpha != '\0';
    PadLane lane = PadLane::First;
    if (padGiven && alphaGiven) {
        fail(ras,
             "pad and alpha cannot both be given: alpha names the lane kept, pad the one "
             "dropped");
        return false;
    }
    if (padGiven && !isLane(ras->pad, lane)) {
        fail(ras, std::string("pad is auto, first or last, not ") + ras->pad);
        return false;
    }
    if (alphaGiven && !isLane(ras->alpha, lane)) {
        fail(ras, std::string("alpha is first or last, not ") + ras->alpha);
        return false;
    }
    if (padGiven || alphaGiven) choices.pad = lane;
    choices.padIsAlpha = alphaGiven;
    choices.refuseIncomplete = ras->parent_object.fail_on >= VIPS_FAIL_ON_TRUNCATED;
    choices.strict = choices.refuseIncomplete;
    return true;
}

// The picture's size, bands and the raster header's fields on image.
void describe(const RasterRows &rows, VipsImage *image) {
    const sunras::PictureShape &shape = rows.shape();
    const int bands = static_cast<int>(rows.bands());
    vips_image_init_fields(image, static_cast<int>(shape.width), static_cast<int>(shape.height),
                           bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, 1.0,
                           1.0);
    (void)vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr);
    const sunras::RasterHeaderFields &header = rows.input().header();
    vips_image_set_int(image, "sunras-depth", static_cast<int>(header.depth));
    vips_image_set_int(image, "sunras-type", static_cast<int>(header.type));
    vips_image_set_int(image, "sunras-maptype", static_cast<int>(header.mapType));
    vips_image_set_int(image, "sunras-maplength", static_cast<int>(header.mapLength));
    vips_image_set_int(image, "sunras-length", static_cast<int>(header.length));
}

int loadHeader(VipsForeignLoad *load) {
    auto *ras = reinterpret_cast<VipsForeignLoadRas *>(load);
    LoadChoices choices;
    if (!choicesOf(ras, choices)) return -1;
    try {
        auto stream = std::make_unique<RowStream>();
        stream->rows = std::make_unique<RasterRows>();
        stream->nickname = nicknameOf(load);
        HostFailure failure;
        auto *klass = reinterpret_cast<VipsForeignLoadRasClass *>(VIPS_OBJECT_GET_CLASS(load));
        if (!klass->open(ras, choices, *stream, failure))
            return fail(load, stream->where + ": " +
                                  sunras::failureText(failure, sunras::vips::DepthOption));
        const sunras::PictureShape &shape = stream->rows->shape();
        if (shape.width > VIPS_MAX_COORD || shape.height > VIPS_MAX_COORD)
            return fail(load, stream->where + ": a picture of " + std::to_string(shape.width) +
                                  " x " + std::to_string(shape.height) +
                                  " pixels is larger than libvips takes");
        describe(*stream->rows, load->out);
        if (stream->named) {
            g_free(load->out->filename);
            load->out->filename = g_strdup(stream->where.c_str());
        }
        delete ras->stream;
        ras->stream = stream.release();
        return 0;
    } catch (const std::bad_alloc &) {
        return fail(load, "not enough memory to open the file");
    }
}

int generateRows(VipsRegion *out, void *, void *a, void *, gboolean *) {
    auto *stream = static_cast<RowStream *>(a);
    const VipsRect &r = out->valid;
    RasterRows &rows = *stream->rows;
    const size_t pixelBytes = rows.bands();
    const bool whole = r.left == 0 && static_cast<uint32_t>(r.width) == rows.shape().width;
    const std::string &where = stream->where;
    const std::string &nickname = stream->nickname;
    const RasterRows::Warn warn = [where, nickname](const std::string &text) {
        g_log("VIPS", G_LOG_LEVEL_WARNING, "%s: %s: %s", nickname.c_str(), where.c_str(),
              text.c_str());
    };
    for (int y = r.top; y < r.top + r.height; ++y) {
        auto *place = reinterpret_cast<uint8_t *>(regionPixel(out, r.left, y));
        std::string error;
        if (!whole && stream->scratch.empty()) stream->scratch.resize(rows.shape().rowBytes());
        uint8_t *into = whole ? place : stream->scratch.data();
        if (!rows.read(static_cast<uint32_t>(y), into, error, warn)) {
            vips_error(nickname.c_str(), "%s: %s", where.c_str(), error.c_str());
            return -1;
        }
        if (!whole)
            std::memcpy(place, into + static_cast<size_t>(r.left) * pixelBytes,
                        static_cast<size_t>(r.width) * pixelBytes);
    }
    return 0;
}

int loadRows(VipsForeignLoad *load) {
    auto *ras = reinterpret_cast<VipsForeignLoadRas *>(load);
    if (ras->stream == nullptr) return fail(load, "the file was not opened");
    VipsImage **t = reinterpret_cast<VipsImage **>(vips_object_local_array(VIPS_OBJECT(load), 2));
    t[0] = vips_image_new();
    describe(*ras->stream->rows, t[0]);
    RowStream *stream = ras->stream;
    ras->stream = nullptr;
    g_signal_connect(t[0], "close", G_CALLBACK(freeRowStream), stream);
    if (vips_image_generate(t[0], nullptr, generateRows, nullptr, stream, nullptr) != 0 ||
        vips_sequential(t[0], &t[1], "tile_height", StripHeight, nullptr) != 0 ||
        vips_image_write(t[1], load->real) != 0)
        return -1;
    return 0;
}

VipsForeignFlags sequentialFlags(VipsForeignLoad *) { return VIPS_FOREIGN_SEQUENTIAL; }
VipsForeignFlags sequentialFileFlags(const char *) { return VIPS_FOREIGN_SEQUENTIAL; }

void disposeLoad(GObject *object) {
    auto *ras = reinterpret_cast<VipsForeignLoadRas *>(object);
    delete ras->stream;
    ras->stream = nullptr;
    G_OBJECT_CLASS(vips_foreign_load_ras_parent_class)->dispose(object);
}

// Reads the source's bytes into held, as far as its header says a load can
// need them. False with the reason.
bool holdSource(VipsSource *source, sunras::HeldInput &held, std::string &error) {
    if (vips_source_rewind(source) != 0) {
        error = vipsError("cannot read the source");
        return false;
    }
    std::vector<uint8_t> block(CopyBlock);
    while (held.wanted() > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), held.wanted()));
        const gint64 got = vips_source_read(source, block.data(), want);
        if (got < 0) {
            error = vipsError("cannot read the source");
            return false;
        }
        if (got == 0) break;
        if (!held.take(block.data(), static_cast<size_t>(got), error)) return false;
    }
    return true;
}

bool openSource(VipsSource *source, const LoadChoices &choices, RowStream &stream,
                HostFailure &failure) {
    const char *fileName = vips_connection_filename(VIPS_CONNECTION(source));
    const sunras::InputOptions options = sunras::vips::inputOptions(choices);
    sunras::RasterInput &input = stream.rows->input();
    if (vips_source_is_file(source) && fileName != nullptr) {
        stream.where = fileName;
        stream.named = true;
        return input.open(fileName, options, failure) && stream.rows->settle(choices, failure);
    }
    stream.where = fileName != nullptr ? fileName : vips_connection_nick(VIPS_CONNECTION(source));
    std::string error;
    if (!holdSource(source, stream.held, error)) {
        failure.kind = HostFailure::Kind::System;
        failure.message = error;
        return false;
    }
    return stream.held.open(input, options, failure) && stream.rows->settle(choices, failure);
}

}  // namespace

// libvips' argument macros pass their flags and offsets as int where
// GObject takes guint.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"

extern "C" {

static void vips_foreign_load_ras_class_init(VipsForeignLoadRasClass *klass) {
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass *foreign_class = VIPS_FOREIGN_CLASS(klass);
    VipsForeignLoadClass *load_class = VIPS_FOREIGN_LOAD_CLASS(klass);

    gobject_class->dispose = disposeLoad;
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "rasload_base";
    object_class->description = "load Sun raster";
    // Before ImageMagick's loader (-100), which reads some raster files wrong.
    foreign_class->priority = 50;
    foreign_class->suffs = rasterSuffixes;
    load_class->get_flags = sequentialFlags;
    load_class->get_flags_filename = sequentialFileFlags;
    load_class->header = loadHeader;
    load_class->load = loadRows;

    VIPS_ARG_STRING(klass, "pad", 20, "Pad", "The pad byte of 32-bit pixels: auto, first or last",
                    VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignLoadRas, pad), "auto");
    VIPS_ARG_STRING(
        klass, "alpha", 21, "Alpha", "The byte of 32-bit pixels kept as alpha: first or last",
        VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignLoadRas, alpha), nullptr);
}

static void vips_foreign_load_ras_init(VipsForeignLoadRas *) {}

// --- rasload: a file by name

struct VipsForeignLoadRasFile {
    VipsForeignLoadRas parent_object;
    char *filename;
};
using VipsForeignLoadRasFileClass = VipsForeignLoadRasClass;

G_DEFINE_TYPE(VipsForeignLoadRasFile, vips_foreign_load_ras_file, vips_foreign_load_ras_get_type())

static gboolean rasFileIsA(const char *fileName) {
    unsigned char head[4];
    const int descriptor = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return FALSE;
    const ssize_t got = ::pread(descriptor, head, sizeof head, 0);
    ::close(descriptor);
    return got == sizeof head && hasRasterMagic(head, sizeof head);
}

static bool rasFileOpen(VipsForeignLoadRas *load, const LoadChoices &choices, RowStream &stream,
                        HostFailure &failure) {
    const char *fileName = reinterpret_cast<VipsForeignLoadRasFile *>(load)->filename;
    stream.where = fileName;
    stream.named = true;
    return stream.rows->input().open(fileName, sunras::vips::inputOptions(choices), failure) &&
           stream.rows->settle(choices, failure);
}

static void vips_foreign_load_ras_file_class_init(VipsForeignLoadRasFileClass *klass) {
    G_OBJECT_CLASS(klass)->set_property = vips_object_set_property;
    G_OBJECT_CLASS(klass)->get_property = vips_object_get_property;
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    object_class->nickname = "rasload";
    object_class->description = "load Sun raster file";
    VIPS_FOREIGN_LOAD_CLASS(klass)->is_a = rasFileIsA;
    klass->open = rasFileOpen;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadRasFile, filename),
                    nullptr);
}

static void vips_foreign_load_ras_file_init(VipsForeignLoadRasFile *) {}

// --- rasload_buffer: a block of memory

struct VipsForeignLoadRasBuffer {
    VipsForeignLoadRas parent_object;
    VipsBlob *blob;
};
using VipsForeignLoadRasBufferClass = VipsForeignLoadRasClass;

G_DEFINE_TYPE(VipsForeignLoadRasBuffer, vips_foreign_load_ras_buffer,
              vips_foreign_load_ras_get_type())

static gboolean rasBufferIsA(const void *data, size_t size) { return hasRasterMagic(data, size); }

static bool rasBufferOpen(VipsForeignLoadRas *load, const LoadChoices &choices, RowStream &stream,
                          HostFailure &failure) {
    // The blob's bytes are read where they are, kept while the rows last.
    VipsBlob *blob = reinterpret_cast<VipsForeignLoadRasBuffer *>(load)->blob;
    size_t size = 0;
    const void *data = vips_blob_get(blob, &size);
    stream.where = "buffer";
    stream.blob = vips_area_copy(VIPS_AREA(blob));
    return stream.rows->input().openBytes(static_cast<const uint8_t *>(data), size,
                                          sunras::vips::inputOptions(choices), failure) &&
           stream.rows->settle(choices, failure);
}

static void vips_foreign_load_ras_buffer_class_init(VipsForeignLoadRasBufferClass *klass) {
    G_OBJECT_CLASS(klass)->set_property = vips_object_set_property;
    G_OBJECT_CLASS(klass)->get_property = vips_object_get_property;
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    object_class->nickname = "rasload_buffer";
    object_class->description = "load Sun raster from a buffer";
    VIPS_FOREIGN_LOAD_CLASS(klass)->is_a_buffer = rasBufferIsA;
    klass->open = rasBufferOpen;
    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to load from",
                   VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadRasBuffer, blob),
                   VIPS_TYPE_BLOB);
}

static void vips_foreign_load_ras_buffer_init(VipsForeignLoadRasBuffer *) {}

// --- rasload_source: any VipsSource

struct VipsForeignLoadRasSource {
    VipsForeignLoadRas parent_object;
    VipsSource *source;
};
using VipsForeignLoadRasSourceClass = VipsForeignLoadRasClass;

G_DEFINE_TYPE(VipsForeignLoadRasSource, vips_foreign_load_ras_source,
              vips_foreign_load_ras_get_type())

static gboolean rasSourceIsA(VipsSource *source) {
    const unsigned char *head = vips_source_sniff(source, 4);
    return head != nullptr && hasRasterMagic(head, 4);
}

static bool rasSourceOpen(VipsForeignLoadRas *load, const LoadChoices &choices, RowStream &stream,
                          HostFailure &failure) {
    return openSource(reinterpret_cast<VipsForeignLoadRasSource *>(load)->source, choices, stream,
                      failure);
}

static void vips_foreign_load_ras_source_class_init(VipsForeignLoadRasSourceClass *klass) {
    G_OBJECT_CLASS(klass)->set_property = vips_object_set_property;
    G_OBJECT_CLASS(klass)->get_property = vips_object_get_property;
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    object_class->nickname = "rasload_source";
    object_class->description = "load Sun raster from a source";
    // A source is read once: libvips never caches its loads.
    VipsOperationClass *operation_class = VIPS_OPERATION_CLASS(klass);
    operation_class->flags =
        static_cast<VipsOperationFlags>(operation_class->flags | VIPS_OPERATION_NOCACHE);
    VIPS_FOREIGN_LOAD_CLASS(klass)->is_a_source = rasSourceIsA;
    klass->open = rasSourceOpen;
    VIPS_ARG_OBJECT(klass, "source", 1, "Source", "Source to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadRasSource, source),
                    VIPS_TYPE_SOURCE);
}

static void vips_foreign_load_ras_source_init(VipsForeignLoadRasSource *) {}

}  // extern "C"

#pragma GCC diagnostic pop
