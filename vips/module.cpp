// The libvips module vips-sunras.so: libvips loads every module in its
// module folder at start (or one named with --plugin) and calls
// g_module_check_init, which registers the raster classes.
#include "module.h"

#include <gmodule.h>

extern "C" {

G_MODULE_EXPORT const gchar *g_module_check_init(GModule *module) {
    vips_foreign_load_ras_file_get_type();
    vips_foreign_load_ras_buffer_get_type();
    vips_foreign_load_ras_source_get_type();
    vips_foreign_save_ras_file_get_type();
    vips_foreign_save_ras_buffer_get_type();
    vips_foreign_save_ras_target_get_type();
    // The classes stay registered, so their code must stay mapped.
    g_module_make_resident(module);
    return nullptr;
}

}  // extern "C"
