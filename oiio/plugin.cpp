// ras.imageio.so: the symbols OpenImageIO looks up in a format plugin it
// finds on its search path (OIIO_LIBRARY_PATH, or the plugin_searchpath
// attribute), for the format "ras".
#include <OpenImageIO/imageio.h>

#include "ras_input.h"
#include "ras_output.h"

namespace {

// The names raster files go by, as the other hosts know them.
#define SUNRAS_OIIO_EXTENSIONS "ras", "sun", "rs", "im1", "im8", "im24", "im32", nullptr

}  // namespace

OIIO_PLUGIN_EXPORTS_BEGIN

OIIO_EXPORT int ras_imageio_version = OIIO_PLUGIN_VERSION;

OIIO_EXPORT const char *ras_imageio_library_version() { return "sunras " SUNRAS_VERSION; }

OIIO_EXPORT OIIO::ImageInput *ras_input_imageio_create() { return sunras::oiio::createRasInput(); }

OIIO_EXPORT const char *ras_input_extensions[] = {SUNRAS_OIIO_EXTENSIONS};

OIIO_EXPORT OIIO::ImageOutput *ras_output_imageio_create() {
    return sunras::oiio::createRasOutput();
}

OIIO_EXPORT const char *ras_output_extensions[] = {SUNRAS_OIIO_EXTENSIONS};

OIIO_PLUGIN_EXPORTS_END
