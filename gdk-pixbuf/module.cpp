// The gdk-pixbuf module: the two functions gdk-pixbuf looks up in a
// loader, which describe the format and name the module's operations.
// Nothing else is exported (loader.map).
#include "loader.h"

namespace {

// The raster magic number, the first four bytes of every file.
char rasterMagic[] = "\x59\xA6\x6A\x95";
GdkPixbufModulePattern signature[] = {
    {rasterMagic, nullptr, 100},
    {nullptr, nullptr, 0},
};
char formatName[] = "ras";
char description[] = "Sun raster image";
char mimeType[] = "image/x-sun-raster";
gchar *mimeTypes[] = {mimeType, nullptr};
char extensionRas[] = "ras", extensionSun[] = "sun", extensionRs[] = "rs", extensionIm1[] = "im1",
     extensionIm8[] = "im8", extensionIm24[] = "im24", extensionIm32[] = "im32";
gchar *extensions[] = {extensionRas, extensionSun,  extensionRs,   extensionIm1,
                       extensionIm8, extensionIm24, extensionIm32, nullptr};
char license[] = "MIT";

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    using namespace sunras::pixbuf;
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->load_increment = loadIncrement;
    module->stop_load = stopLoad;
    module->save = saveFile;
    module->save_to_callback = saveToCallback;
    module->is_save_option_supported = isSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    info->name = formatName;
    info->signature = signature;
    info->domain = nullptr;
    info->description = description;
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = license;
}

}  // extern "C"
