// The libvips module's classes: raster loaders and savers, each with a
// file, a buffer and a source or target variant, registered with libvips
// when the module is loaded (module.cpp).
#ifndef SUNRAS_VIPS_MODULE_H
#define SUNRAS_VIPS_MODULE_H

#include <vips/vips.h>

extern "C" {

GType vips_foreign_load_ras_file_get_type(void);
GType vips_foreign_load_ras_buffer_get_type(void);
GType vips_foreign_load_ras_source_get_type(void);
GType vips_foreign_save_ras_file_get_type(void);
GType vips_foreign_save_ras_buffer_get_type(void);
GType vips_foreign_save_ras_target_get_type(void);

}  // extern "C"

// The suffixes raster files go by, null-terminated (load and save).
extern const char *rasterSuffixes[];

// Where pixel (x, y) of region's valid area is (VIPS_REGION_ADDR, with the
// sizes kept unsigned).
inline VipsPel *regionPixel(VipsRegion *region, int x, int y) {
    const auto line = static_cast<size_t>(VIPS_REGION_LSKIP(region));
    const size_t pixel =
        static_cast<size_t>(region->im->Bands) * vips_format_sizeof(region->im->BandFmt);
    return region->data + static_cast<size_t>(y - region->valid.top) * line +
           static_cast<size_t>(x - region->valid.left) * pixel;
}

#endif
