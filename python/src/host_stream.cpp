// The Python module's streamed read: rows from the filter converted
// straight into the picture's samples (host_adapter.h).
#include <cerrno>
#include <new>

#include "host_adapter.h"
#include "hostlib/large_buffer.h"
#include "hostlib/picture_rows.h"
#include "hostlib/raster_file.h"

namespace sunras::python {
bool streams(const FileInfoRecord &info) { return info.bitsPerPixel == 24; }

bool streamPicture(const std::string &fileName, FileInfoRecord &info, StreamedPicture &picture,
                   Failure &failure) {
    std::string error;
    if (!checkRasterClaims(fileName, info, error))
        return formatFailure(failure, error, StatusSuccess);
    if (info.width <= 0 || info.height <= 0) {
        PixelDataExtent empty;
        empty.width = info.width;
        empty.height = info.height;
        return formatFailure(failure, describeEmptyPicture(empty), StatusSuccess);
    }
    picture.kind = PictureKind::Rgb;
    const size_t rowSamples =
        size_t{static_cast<uint32_t>(info.width)} * samplesPerPixel(picture.kind);
    const size_t total = rowSamples * static_cast<uint32_t>(info.height);
    // Every row is written below (the filter hands over missing rows as
    // zeros), so the samples need no clearing first.
    if (!picture.into) {
        picture.samples.reset(new (std::nothrow) uint8_t[total]);
        adviseHugePages(picture.samples.get(), total);
        if (!picture.samples) {
            failure.kind = Failure::Kind::System;
            failure.systemError = ENOMEM;
            return false;
        }
    }
    RowConverter converter;
    bool chosen = false;
    uint8_t *samples = picture.into ? picture.into : picture.samples.get();
    auto convertRow = [&](const BitmapDescriptor &bitmap, const uint8_t *row,
                          int32_t rowIndex) -> int32_t {
        // The palette and color order are set by the first row.
        if (!chosen && !chooseRowConverter(bitmap, picture.kind, converter))
            return StatusInvalidFormat;
        chosen = true;
        converter.convert(row, samples + rowSamples * static_cast<uint32_t>(rowIndex));
        return StatusSuccess;
    };
    int32_t status = streamRasterRows(fileName, info, convertRow);
    if (status == StatusSuccess) return true;
    picture.samples.reset();
    return formatFailure(failure, loadFailureText(status, info), status);
}

}  // namespace sunras::python
