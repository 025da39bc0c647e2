// The raster writer of OpenImageIO (ras_output.cpp).
#ifndef SUNRAS_OIIO_RAS_OUTPUT_H
#define SUNRAS_OIIO_RAS_OUTPUT_H

#include <OpenImageIO/imageio.h>

namespace sunras::oiio {

OIIO::ImageOutput *createRasOutput();

}  // namespace sunras::oiio

#endif
