// The raster reader of OpenImageIO (ras_input.cpp).
#ifndef SUNRAS_OIIO_RAS_INPUT_H
#define SUNRAS_OIIO_RAS_INPUT_H

#include <OpenImageIO/imageio.h>

namespace sunras::oiio {

OIIO::ImageInput *createRasInput();

}  // namespace sunras::oiio

#endif
