// The rows of a run-length file decoded here, a row at a time, for loads
// that must hold no more than a few rows (a scaled read: a thumbnail of a
// picture that claims 16000 x 65535 pixels). fltLoad decodes a run-length
// file's whole stream into a buffer of the picture's size before it hands
// over the first row; this walks the same stream (raster/run_length_walk.h)
// as the rows are taken, and hands over the rows fltLoad would hand over,
// byte for byte: the decoded bytes, an element cut short by the end of the
// file finished as the loader finishes it, and zero where the stream ends
// before the rows do.
//
// The bitmap the rows come with (palette, color order) is still the
// filter's: a load whose bitmap is one row high, so that the filter
// decodes no more than a row, stopped at its first row.
#ifndef SUNRAS_PIPELINE_RUN_LENGTH_ROWS_H
#define SUNRAS_PIPELINE_RUN_LENGTH_ROWS_H

#include <cstdint>
#include <string>

#include "host/records.h"
#include "pipeline/descriptor.h"
#include "pipeline/raster_file.h"
#include "pipeline/raster_header.h"

namespace sunras {

// fltLoad of fileName (probed into info) into a bitmap one row high,
// stopped at its first row: bitmap as the filter sets it before the rows
// (palette, color order, row order), its height the file's, for the cost
// of a row (a run-length file's stream is decoded no further). StatusSuccess,
// or the load's status.
int32_t loadBitmapMarks(const std::string &fileName, FileInfoRecord &info,
                        BitmapDescriptor &bitmap);

// The run-length file whose bytes input gives (fileSize of them, header
// as read), whose name for the filter is fileName and which was probed
// into info: every row handed to handler as streamRasterRows hands it
// (raster_file.h), with the same statuses; a read that failed is
// fileErrorStatus of the system's error.
int32_t streamRunLengthRows(const std::string &fileName, const InputBytes &input, uint64_t fileSize,
                            const RasterHeaderFields &header, FileInfoRecord &info,
                            const RowHandler &handler);

}  // namespace sunras

#endif
