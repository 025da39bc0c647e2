// The raster savers: rassave (a file by name), rassave_buffer (a block of
// memory) and rassave_target (any VipsTarget). libvips hands each the
// picture cast to 8-bit samples with one to four bands, as its own 8-bit
// savers get it; the pipeline's save pulls its rows (image_rows.h) and
// writes the file through the filter. A file by name is replaced only
// when complete (PendingOutput); a buffer or a target gets the bytes of a
// private file (private_file.h) once the save has succeeded.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image_rows.h"
#include "module.h"
#include "pipeline/pending_output.h"
#include "raster_rows.h"

namespace {

using sunras::HostFailure;
using sunras::RasterSave;
using sunras::vips::ImageRows;

// Any depth is taken as an argument, so that one without a layout is
// refused in words (GLib drops a value out of range with a warning only).

// Every band format is cast to 8 bits, as libvips' 8-bit savers are given it.
VipsBandFormat castToUchar[VIPS_FORMAT_LAST] = {
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
};

}  // namespace

struct VipsForeignSaveRas {
    VipsForeignSave parent_object;
    gboolean rle;
    int depth;
};

struct VipsForeignSaveRasClass {
    VipsForeignSaveClass parent_class;
    // Puts the saved picture where the variant says; false with the reason.
    bool (*write)(VipsForeignSaveRas *save, RasterSave &raster, std::string &error);
};

extern "C" {
G_DEFINE_ABSTRACT_TYPE(VipsForeignSaveRas, vips_foreign_save_ras, VIPS_TYPE_FOREIGN_SAVE)
}

namespace {

const char *nicknameOf(void *object) { return VIPS_OBJECT_GET_CLASS(object)->nickname; }

int fail(void *object, const std::string &text) {
    vips_error(nicknameOf(object), "%s", text.c_str());
    return -1;
}

bool isSaveDepth(int depth) {
    return depth == 0 || depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
}

// The save into file, a private file. False with the reason.
bool saveToPrivateFile(VipsForeignSaveRas *save, RasterSave &raster, sunras::PrivateFile &file,
                       std::string &error) {
    if (!file.create(error)) return false;
    HostFailure failure;
    if (raster.write(file.path(), save->rle != 0, failure)) return true;
    error = sunras::failureText(failure, sunras::vips::DepthOption);
    return false;
}

// The save of the picture as the variant says. The rows and their
// computation are gone by the time it returns, so that a failure's words
// are the last in libvips' error buffer. False with the reason.
bool savePicture(VipsForeignSaveRas *save, std::string &error) {
    try {
        ImageRows rows(save->parent_object.ready);
        RasterSave raster;
        HostFailure failure;
        if (!raster.prepare(rows, save->depth, failure, sunras::DepthRule::SmallestExact)) {
            error = sunras::failureText(failure, sunras::vips::DepthOption);
            return false;
        }
        rows.stopRecording();
        auto *klass = reinterpret_cast<VipsForeignSaveRasClass *>(VIPS_OBJECT_GET_CLASS(save));
        if (!klass->write(save, raster, error)) return false;
        // What the file cannot keep (alpha 0 everywhere), as libvips warns.
        if (raster.warning()) g_warning("%s", raster.warning()->c_str());
        return true;
    } catch (const std::bad_alloc &) {
        error = "not enough memory to save the picture";
        return false;
    }
}

int buildSave(VipsObject *object) {
    auto *save = reinterpret_cast<VipsForeignSaveRas *>(object);
    if (VIPS_OBJECT_CLASS(vips_foreign_save_ras_parent_class)->build(object) != 0) return -1;
    if (!isSaveDepth(save->depth))
        return fail(object,
                    "depth is 1, 4, 8, 24 or 32 (0: the smallest that holds the picture), "
                    "not " +
                        std::to_string(save->depth));
    std::string error;
    if (!savePicture(save, error)) return fail(object, error);
    return 0;
}

}  // namespace

// libvips' argument macros pass their flags and offsets as int where
// GObject takes guint.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"

extern "C" {

static void vips_foreign_save_ras_class_init(VipsForeignSaveRasClass *klass) {
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignSaveClass *save_class = VIPS_FOREIGN_SAVE_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "rassave_base";
    object_class->description = "save Sun raster";
    object_class->build = buildSave;
    save_class->saveable = VIPS_SAVEABLE_RGBA;
    save_class->format_table = castToUchar;

    VIPS_ARG_BOOL(klass, "rle", 20, "RLE", "Write a run-length encoded file (type 2)",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignSaveRas, rle), FALSE);
    VIPS_ARG_INT(klass, "depth", 21, "Depth",
                 "Bits a pixel: 1, 4, 8, 24 or 32 (0: the smallest that holds the picture)",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignSaveRas, depth), 0,
                 G_MAXINT, 0);
}

static void vips_foreign_save_ras_init(VipsForeignSaveRas *) {}

// --- rassave: a file by name

struct VipsForeignSaveRasFile {
    VipsForeignSaveRas parent_object;
    char *filename;
};
using VipsForeignSaveRasFileClass = VipsForeignSaveRasClass;

G_DEFINE_TYPE(VipsForeignSaveRasFile, vips_foreign_save_ras_file, vips_foreign_save_ras_get_type())

static bool rasFileWrite(VipsForeignSaveRas *save, RasterSave &raster, std::string &error) {
    const char *fileName = reinterpret_cast<VipsForeignSaveRasFile *>(save)->filename;
    sunras::PendingOutput output;
    if (!output.open(fileName, error)) {
        error = std::string(fileName) + ": " + error;
        return false;
    }
    output.reserve(raster.fileEstimate());
    HostFailure failure;
    if (!raster.write(output.temporaryPath(), save->rle != 0, failure)) {
        error =
            std::string(fileName) + ": " + sunras::failureText(failure, sunras::vips::DepthOption);
        return false;
    }
    if (!output.commit(error)) {
        error = std::string(fileName) + ": " + error;
        return false;
    }
    return true;
}

static void vips_foreign_save_ras_file_class_init(VipsForeignSaveRasFileClass *klass) {
    G_OBJECT_CLASS(klass)->set_property = vips_object_set_property;
    G_OBJECT_CLASS(klass)->get_property = vips_object_get_property;
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    object_class->nickname = "rassave";
    object_class->description = "save image to Sun raster file";
    VIPS_FOREIGN_CLASS(klass)->suffs = rasterSuffixes;
    klass->write = rasFileWrite;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to save to",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignSaveRasFile, filename),
                    nullptr);
}

static void vips_foreign_save_ras_file_init(VipsForeignSaveRasFile *) {}

// --- rassave_buffer: a block of memory

struct VipsForeignSaveRasBuffer {
    VipsForeignSaveRas parent_object;
    VipsArea *buf;
};
using VipsForeignSaveRasBufferClass = VipsForeignSaveRasClass;

G_DEFINE_TYPE(VipsForeignSaveRasBuffer, vips_foreign_save_ras_buffer,
              vips_foreign_save_ras_get_type())

static int freeBytes(void *bytes, void *) {
    g_free(bytes);
    return 0;
}

static bool rasBufferWrite(VipsForeignSaveRas *save, RasterSave &raster, std::string &error) {
    sunras::PrivateFile file;
    uint64_t size = 0;
    if (!saveToPrivateFile(save, raster, file, error) || !file.measure(size, error)) return false;
    auto *bytes = static_cast<uint8_t *>(g_try_malloc(static_cast<size_t>(size) + 1));
    if (bytes == nullptr) {
        error = "not enough memory for the saved file";
        return false;
    }
    size_t filled = 0;
    const bool read = file.copyOut(
        [&](const uint8_t *block, size_t count, std::string &grew) {
            if (filled + count > size) {
                grew = "the saved file grew while it was read back";
                return false;
            }
            std::memcpy(bytes + filled, block, count);
            filled += count;
            return true;
        },
        error);
    if (!read) {
        g_free(bytes);
        return false;
    }
    VipsBlob *blob = vips_blob_new(freeBytes, bytes, filled);
    g_object_set(save, "buffer", blob, nullptr);
    vips_area_unref(VIPS_AREA(blob));
    return true;
}

static void vips_foreign_save_ras_buffer_class_init(VipsForeignSaveRasBufferClass *klass) {
    G_OBJECT_CLASS(klass)->set_property = vips_object_set_property;
    G_OBJECT_CLASS(klass)->get_property = vips_object_get_property;
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    object_class->nickname = "rassave_buffer";
    object_class->description = "save image to Sun raster buffer";
    VIPS_FOREIGN_CLASS(klass)->suffs = rasterSuffixes;
    klass->write = rasBufferWrite;
    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to save to", VIPS_ARGUMENT_REQUIRED_OUTPUT,
                   G_STRUCT_OFFSET(VipsForeignSaveRasBuffer, buf), VIPS_TYPE_BLOB);
}

static void vips_foreign_save_ras_buffer_init(VipsForeignSaveRasBuffer *) {}

// --- rassave_target: any VipsTarget
//
// Not found by suffix: libvips saves a file by name through a target saver
// of its suffix when there is one, and the target has emptied the file
// before the saver runs, so that a failed save would leave an empty file
// where the old one was. Named files go to rassave instead, which replaces
// the file only when the new one is complete; rassave_target is called by
// name (vips_rassave_target, `vips rassave_target`, ruby-vips'
// rassave_target). libvips wants a suffix of every saver: this one's holds
// a slash, which no file name's suffix does.
static const char *targetSuffixes[] = {".ras/", nullptr};

struct VipsForeignSaveRasTarget {
    VipsForeignSaveRas parent_object;
    VipsTarget *target;
};
using VipsForeignSaveRasTargetClass = VipsForeignSaveRasClass;

G_DEFINE_TYPE(VipsForeignSaveRasTarget, vips_foreign_save_ras_target,
              vips_foreign_save_ras_get_type())

static bool rasTargetWrite(VipsForeignSaveRas *save, RasterSave &raster, std::string &error) {
    VipsTarget *target = reinterpret_cast<VipsForeignSaveRasTarget *>(save)->target;
    sunras::PrivateFile file;
    if (!saveToPrivateFile(save, raster, file, error)) return false;
    const bool copied = file.copyOut(
        [target](const uint8_t *block, size_t count, std::string &failed) {
            if (vips_target_write(target, block, count) == 0) return true;
            failed = std::string("cannot write to the target: ") + vips_error_buffer();
            vips_error_clear();
            return false;
        },
        error);
    if (!copied) return false;
    if (vips_target_end(target) != 0) {
        error = std::string("cannot finish the target: ") + vips_error_buffer();
        vips_error_clear();
        return false;
    }
    return true;
}

static void vips_foreign_save_ras_target_class_init(VipsForeignSaveRasTargetClass *klass) {
    G_OBJECT_CLASS(klass)->set_property = vips_object_set_property;
    G_OBJECT_CLASS(klass)->get_property = vips_object_get_property;
    VipsObjectClass *object_class = VIPS_OBJECT_CLASS(klass);
    object_class->nickname = "rassave_target";
    object_class->description = "save image to Sun raster target";
    VIPS_FOREIGN_CLASS(klass)->suffs = targetSuffixes;
    klass->write = rasTargetWrite;
    VIPS_ARG_OBJECT(klass, "target", 1, "Target", "Target to save to", VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignSaveRasTarget, target), VIPS_TYPE_TARGET);
}

static void vips_foreign_save_ras_target_init(VipsForeignSaveRasTarget *) {}

}  // extern "C"

#pragma GCC diagnostic pop
