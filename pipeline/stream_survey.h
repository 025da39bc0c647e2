// The survey of an 8-bit run-length file's rows taken from its stream,
// without decoding it: each element places one value (a literal byte, or a
// run's value), so the classes of the indexes the rows hold are the classes
// of those values, leaving out a value that lands only on the fill bytes of
// rows of odd width, and adding index 0 for the pixels the stream does not
// reach (the loader hands those over as zero). It reads only as far as the
// survey needs: a color ends it.
#ifndef SUNRAS_PIPELINE_STREAM_SURVEY_H
#define SUNRAS_PIPELINE_STREAM_SURVEY_H

#include <cstdint>
#include "pipeline/picture_rows.h"
#include "pipeline/raster_header.h"

namespace sunras {

// Feeds survey (whose colors are those of the file's palette) with the
// pixels of the rows of input's file (read with pread), an 8-bit
// run-length raster file with the header given. False when the file cannot
// be read or is no such file; survey is then as it was.
bool surveyRunLengthStream(const InputBytes &input, const RasterHeaderFields &header,
                           IndexClassSurvey &survey);

}  // namespace sunras

#endif
