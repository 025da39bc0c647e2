// The libvips module's loads over any bytes, as libvips drives them: the
// input as a buffer through rasload_buffer, in sequential access (rows
// pulled from the decode thread through the ring) or random access (the
// picture made in memory by libvips), chosen by the input's last byte;
// every pixel computed (vips_avg), and a picture that loads saved back
// through rassave_buffer and loaded again.
//
// Checked: a load either gives a picture of 1, 3 or 4 uchar bands or fails
// with a libvips error; a picture saved back loads again at its size.
#include <cstdlib>
#include <cstring>

#include <vips/vips.h>

#include "fuzz_input.h"
#include "module.h"

namespace {

using fuzzing::check;

FUZZ_HARNESS VipsImage *load(const void *data, size_t size, VipsAccess access) {
    VipsBlob *blob = vips_blob_new(nullptr, data, size);
    VipsImage *image = nullptr;
    const int failed = vips_call("rasload_buffer", blob, &image, "access", access, nullptr);
    vips_area_unref(VIPS_AREA(blob));
    if (failed != 0) {
        check(std::strlen(vips_error_buffer()) > 0, "a failed load says why");
        vips_error_clear();
        return nullptr;
    }
    return image;
}

}  // namespace

extern "C" FUZZ_HARNESS int LLVMFuzzerInitialize(int *, char ***argv) {
    if (VIPS_INIT((*argv)[0]) != 0) std::abort();
    vips_foreign_load_ras_buffer_get_type();
    vips_foreign_save_ras_buffer_get_type();
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    return 0;
}

extern "C" FUZZ_HARNESS int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    const VipsAccess access =
        input.takeByte() % 2 != 0 ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
    VipsImage *image = load(data, size, access);
    if (image == nullptr) return 0;
    check(image->BandFmt == VIPS_FORMAT_UCHAR, "the bands are uchar");
    check(image->Bands == 1 || image->Bands == 3 || image->Bands == 4, "1, 3 or 4 bands");
    double mean = 0;
    if (vips_avg(image, &mean, nullptr) != 0) {
        vips_error_clear();
    } else if (access == VIPS_ACCESS_RANDOM) {
        void *saved = nullptr;
        size_t length = 0;
        if (vips_image_write_to_buffer(image, ".ras", &saved, &length, nullptr) == 0) {
            VipsImage *again = load(saved, length, VIPS_ACCESS_RANDOM);
            check(again != nullptr, "a saved picture loads again");
            check(again->Xsize == image->Xsize && again->Ysize == image->Ysize, "at its size");
            g_object_unref(again);
            g_free(saved);
        }
        vips_error_clear();
    }
    g_object_unref(image);
    return 0;
}
