// A raster file described as info reports it (pipeline.h).
#include <cerrno>
#include <cstring>
#include <new>

#include "pipeline/pipeline.h"
#include "pipeline/raster_file.h"
#include "raster/color_map.h"

namespace sunras {
namespace {

// Always returns false, so a caller can fill the failure and leave in one return statement.
// Without an error argument systemError becomes 0, which clears any earlier value.
bool failWith(HostFailure &failure, HostFailure::Kind kind, std::string message, int error = 0) {
    failure.kind = kind;
    failure.message = std::move(message);
    failure.systemError = error;
    return false;
}

// The probe and the header as they stand, and the counts that follow from
// them alone.
RasterDescription probed(const RasterInput &input) {
    // The palette count here comes from the header's map type and length and the probed depth.
    // describeInput and describeDecoded replace it when they have a count from the file's rows or
    // the decode.
    RasterDescription d;
    d.info = input.info();
    d.header = input.header();
    d.paletteEntries = static_cast<int32_t>(
        raster::paletteEntryCount(d.header.mapType, d.header.mapLength, d.info.bitsPerPixel));
    d.bytesInMemory = bytesInMemory(d.info);
    return d;
}

// The rest of a description, from an input opened to describe it.
bool describeInput(RasterInput &input, const DescribeOptions &options, RasterDescription &d,
                   HostFailure &failure) {
    // This check comes before probed, which reads the header's fields and would otherwise count a
    // palette from a header that was cut short.
    if (!input.wholeHeader()) return failWith(failure, HostFailure::Kind::Format, ShortHeaderText);
    d = probed(input);
    std::string error;
    int readError = 0;
    // The input keeps a successful measurement, so asking again costs nothing. readError stays 0
    // unless a read failed, and that decides below whether the failure is the system's or the
    // format's.
    const std::optional<PixelDataExtent> &extent = input.measure(&error, &readError);
    if (!extent)
        return failWith(failure,
                        readError != 0 ? HostFailure::Kind::System : HostFailure::Kind::Format,
                        error, readError);
    d.extent = *extent;
    // Without inspect the palette count stays the header's, and pad keeps the value it has in a
    // fresh description.
    if (!options.inspect) return true;
    RasterInspection inspection;
    // The inspection is given the number of whole rows the extent found, so it has to follow
    // measure.
    if (!inspectRasterFile(input.filterPath(), input.fileSize(), d.info, d.extent.wholeRows(),
                           inspection, error))
        return failWith(failure, HostFailure::Kind::Format, error);
    d.paletteEntries = inspection.paletteEntries;
    d.pad = inspection.pad;
    return true;
}

bool outOfMemory(HostFailure &failure) {
    return failWith(failure, HostFailure::Kind::System, "not enough memory", ENOMEM);
}

}  // namespace

// The input lives only for this call, and its destructor closes the file on every path. With
// describeOnly set, open skips the refusals of incomplete, empty or misread pictures, so such
// files can still be described; a file the probe rejects still fails.
bool describeRaster(const std::string &fileName, const DescribeOptions &options,
                    RasterDescription &description, HostFailure &failure) {
    try {
        RasterInput input;
        return input.open(fileName, {.describeOnly = true}, failure) &&
               describeInput(input, options, description, failure);
    } catch (const std::bad_alloc &) {
        return outOfMemory(failure);
    }
}

// The caller's input stays open and keeps the extent measured here, so its later calls to measure
// reuse it.
bool describeRaster(RasterInput &input, const DescribeOptions &options,
                    RasterDescription &description, HostFailure &failure) {
    try {
        return describeInput(input, options, description, failure);
    } catch (const std::bad_alloc &) {
        return outOfMemory(failure);
    }
}

// Has no way to report a failure: when neither the outcome nor the input yields an extent, the
// description keeps its default one. An extent from the decode is preferred, which spares
// measuring the file.
RasterDescription describeDecoded(RasterInput &input, const DecodeOutcome &outcome) {
    RasterDescription d = probed(input);
    d.paletteEntries = outcome.paletteEntries;
    d.pad = outcome.pads;
    const std::optional<PixelDataExtent> &extent =
        outcome.extent ? outcome.extent : input.measure();
    if (extent) d.extent = *extent;
    return d;
}

std::vector<DescriptionField> descriptionFields(const RasterDescription &d) {
    const FileInfoRecord &info = d.info;
    const RasterHeaderFields &h = d.header;
    // Only 32-bit pixels have a pad lane; at other depths both pad fields are null rather than a
    // text.
    const bool padded = info.bitsPerPixel == 32;
    auto orNull = [padded](const char *text) -> DescriptionField::Value {
        if (!padded) return nullptr;
        return std::string(text);
    };
    // The compression name is read with strnlen bounded by its array, so a name that fills the
    // array without a terminating zero is not read past its end.
    return {
        {"width", int64_t{info.width}},
        {"height", int64_t{info.height}},
        {"depth", int64_t{info.bitsPerPixel}},
        {"type", int64_t{h.type}},
        {"type_name", std::string(rasterTypeName(h.type))},
        {"map_type", int64_t{h.mapType}},
        {"map_type_name", std::string(mapTypeName(h.mapType))},
        {"map_length", int64_t{h.mapLength}},
        {"palette_entries", int64_t{d.paletteEntries}},
        {"compression", std::string(info.compressionName,
                                    ::strnlen(info.compressionName, sizeof info.compressionName))},
        {"bytes_in_memory", static_cast<int64_t>(d.bytesInMemory)},
        {"row_fill_byte", rowsCarryFillByte(d.extent)},
        {"pad_layout", orNull(d.pad.layout())},
        {"pad_lane", orNull(padLaneName(d.pad.lane()))},
        {"complete", isComplete(d.extent)},
        {"completeness", completenessWords(d.extent)},
    };
}

}  // namespace sunras
