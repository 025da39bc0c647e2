// sunras decode: a raster file, loaded through the filter, written as PNG,
// PNM or PAM row by row as the filter hands the rows over.
//
// The output's kind must be known before its first row. The depth and the
// palette, which the filter installs before the rows, settle it for most
// files; where they cannot (a palette with colors of which the picture may
// use only gray ones, a 32-bit picture whose pad lane must be found or may
// vary), a first pass over the file looks at the rows without writing, and
// stops as soon as what it learns cannot change. Then the writing pass. (An
// 8-bit run-length file, which the filter decodes whole before its first
// row, is looked at in its stream instead, and written in one pass.)
// Either way the tool holds a few rows, never the picture (a run-length
// file: the filter holds its decoded stream).
#include <array>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "commands.h"
#include "hostlib/completeness.h"
#include "file_io.h"
#include "image_write.h"
#include "output_stream.h"
#include "hostlib/picture_rows.h"
#include "hostlib/raster_file.h"
#include "hostlib/host_status.h"
#include "hostlib/stream_census.h"

namespace sunras {
namespace {

// The line callback's status that ends a first pass which has learnt what
// it needed. The filter's own statuses are 1 and negative numbers.
constexpr int32_t StatusLookedEnough = 2;

// What a first pass learns about the rows.
struct Census {
    IndexColors colors;
    IndexClassSurvey indexes;
    PadStatistics pads;
};

// The writing pass: rows turned to samples of the picture's kind, checked
// where the output demands it, packed as the file stores them.
struct Writing {
    RowConverter converter;
    ImagePlan plan;
    SamplePacker packer;
    // 1-bit rows to 1-bit files: each byte of the row through this table.
    bool byteTable = false;
    std::array<uint8_t, 256> bits{};
    std::vector<uint8_t> samples;
    std::unique_ptr<RowWriter> writer;
    std::string error;  // why writing failed, about the output
};

struct DecodeJob {
    ImageFormat format;
    std::optional<PadLane> pad;
    bool alphaMatters;
    OutputStream *out;
    PendingOutput *output;
};

// The kind from a first pass, and the pad lane a 32-bit bitmap is read with.
PictureKind kindOfCensus(const BitmapDescriptor &bitmap, const DecodeJob &job, const Census &census,
                         PadLane &lane) {
    lane = job.pad ? *job.pad : census.pads.lane();
    if (bitmap.bitsPerPixel == 32) return kindFromPads(census.pads, lane, job.alphaMatters);
    return kindFromSurvey(census.indexes);
}

bool censusSettled(const BitmapDescriptor &bitmap, const DecodeJob &job, const Census &census) {
    if (bitmap.bitsPerPixel != 32) return census.indexes.settled();
    // A pad lane found in the picture needs every row: when both lanes vary,
    // the counts of pixels exactly 0 or 255 decide.
    if (!job.pad) return false;
    PadLane lane = job.pad ? *job.pad : census.pads.lane();
    return !job.alphaMatters || !census.pads.constant(lane);
}

bool startWriting(const BitmapDescriptor &loaded, PictureKind kind, PadLane lane,
                  const DecodeJob &job, Writing &writing) {
    BitmapDescriptor bitmap = loaded;
    if (bitmap.bitsPerPixel == 32 && lane == PadLane::Last) bitmap.hostFlags |= HostFlagPadLast;
    if (!chooseRowConverter(bitmap, kind, writing.converter)) {
        writing.error =
            "a picture of depth " + std::to_string(bitmap.bitsPerPixel) + " cannot be written";
        return false;
    }
    const auto width = static_cast<uint32_t>(bitmap.width);
    const auto height = static_cast<uint32_t>(bitmap.height);
    writing.plan = planImage(job.format, kind);
    writing.packer = choosePacker(writing.plan, width);
    const bool bitsOut =
        writing.plan.samples == FileSamples::Bits || writing.plan.samples == FileSamples::WhiteBits;
    if (bitmap.bitsPerPixel == 1 && bitsOut && writing.plan.demand == RowDemand::None) {
        // A bit is 1 in the file where its color is black (PBM) or not (PNG).
        const bool whiteIsOne = writing.plan.samples == FileSamples::WhiteBits;
        const Rgba *colors = writing.converter.indexes.colors.data();
        const bool one[2] = {(colors[0].red != 0) == whiteIsOne,
                             (colors[1].red != 0) == whiteIsOne};
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t out = 0;
            for (uint32_t k = 0; k < 8; ++k)
                out = (out << 1) | uint32_t{one[(byte >> (7 - k)) & 1]};
            writing.bits[byte] = static_cast<uint8_t>(out);
        }
        writing.byteTable = true;
    }
    if (!writing.packer.identity()) writing.samples.resize(writing.converter.sampleBytes());
    writing.writer = writing.plan.format == ImageFormat::Png
                         ? startPng(*job.out, writing.plan, width, height, writing.error)
                         : startPnm(*job.out, writing.plan, width, height, writing.error);
    if (writing.writer == nullptr) return false;
    // Only the header is in the stream's block yet: nothing has been written.
    if (std::optional<uint64_t> bytes = writing.writer->fileBytes()) job.output->reserve(*bytes);
    return true;
}

int32_t writeRow(Writing &writing, const uint8_t *row) {
    uint8_t *place = writing.writer->rowSpace();
    if (writing.byteTable) {
        const uint32_t width = writing.converter.width;
        const uint32_t bytes = (width + 7) / 8;
        for (uint32_t i = 0; i < bytes; ++i) place[i] = writing.bits[row[i]];
        // The bits past the last pixel are 0.
        if (width % 8)
            place[bytes - 1] = static_cast<uint8_t>(place[bytes - 1] & (0xFF00u >> (width % 8)));
    } else if (writing.packer.identity()) {
        writing.converter.convert(row, place);
    } else {
        uint8_t *samples = writing.samples.data();
        writing.converter.convert(row, samples);
        if (!rowMeetsDemand(samples, writing.converter.width, writing.plan.kind,
                            writing.plan.demand)) {
            writing.error = demandRefusal(writing.plan.demand);
            return StatusConversionRefused;
        }
        writing.packer.pack(samples, writing.converter.width, place);
    }
    return writing.writer->putRow(writing.error) ? StatusSuccess : StatusWriteFailed;
}

int decodeFile(const std::string &inputName, const std::string &outputName,
               const DecodeOptions &options) {
    std::optional<ImageFormat> format = options.format;
    if (!format) format = outputName == "-" ? ImageFormat::Png : formatOfFileName(outputName);
    if (!format)
        return fail(outputName,
                    "cannot tell the format from the name: give --format "
                    "png|pnm|pbm|pgm|ppm|pam");

    std::string error;
    NamedInput input;
    if (!input.open(inputName, error)) return fail(inputName, error);
    // How much pixel data the file holds; when it cannot be measured the
    // load says what is wrong with the file. Measuring a run-length file
    // reads its whole stream: unless the answer must come before the first
    // row (--strict), that reading runs beside the decode, and its answer is
    // awaited at the end.
    const bool runLength = isRunLengthFile(input.path());
    std::optional<PixelDataExtent> extent;
    std::jthread measuring;
    if (options.strict || !runLength) {
        extent = measurePixelData(input.path());
        if (extent && (extent->width == 0 || extent->height == 0))
            return fail(inputName, describeEmptyPicture(*extent));
        if (extent && !extent->complete() && options.strict)
            return fail(inputName, "incomplete file: " + describeIncomplete(*extent));
    } else {
        auto measure = [&extent, path = input.path()] {
            try {
                extent = measurePixelData(path);
            } catch (const std::bad_alloc &) {
                extent.reset();  // not measured: nothing is said about it
            }
        };
        try {
            measuring = std::jthread(measure);
        } catch (const std::system_error &) {
            measure();  // no thread to be had: measured first, as with --strict
        }
    }
    FileInfoRecord info{};
    if (!probeRasterFile(input.path(), info, error) ||
        !checkRasterClaims(input.path(), info, error))
        return fail(inputName, error);
    if (info.width <= 0 || info.height <= 0)
        return fail(inputName, "the header says " + std::to_string(info.width) + " x " +
                                   std::to_string(info.height) +
                                   " pixels: a picture has at least one row and one column");

    // Rows go out through the output's descriptor as they are made; for "-"
    // straight to standard output.
    PendingOutput output;
    if (!output.open(outputName, error, PendingOutput::StandardOutput::Direct))
        return fail(outputName, error);
    OutputStream out(output.descriptor(), output.replacesFile());
    // Alpha is kept where the output holds it, unless the lane named is the pad.
    const DecodeJob job{*format, options.pad,
                        (*format == ImageFormat::Png || *format == ImageFormat::Pam) &&
                            options.lane != LaneUse::Pad,
                        &out, &output};

    // The first pass writes at once when the palette settles the kind, and
    // otherwise only looks at the rows.
    Census census;
    Writing writing;
    bool looking = false;
    int32_t status = streamRasterRows(
        input.path(), info,
        [&](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) -> int32_t {
            if (y == 0) {
                KindQuestion question = askKind(bitmap, options.pad.has_value(), job.alphaMatters);
                // A lane named as alpha is alpha, whatever it holds.
                if (bitmap.bitsPerPixel == 32 && options.lane == LaneUse::Alpha && job.alphaMatters)
                    question = {PictureKind::Rgba, false};
                looking = question.needsCensus;
                std::optional<PictureKind> kind = question.kind;
                if (looking) {
                    census.colors = indexColorsOf(layoutOf(bitmap));
                    census.indexes.colors = &census.colors;
                    // The filter has decoded a run-length file's whole stream
                    // before this first row, so a second pass would decode it
                    // again; an 8-bit stream tells the census without that.
                    if (runLength && bitmap.bitsPerPixel == 8 &&
                        censusOfRunLengthStream(input.path(), static_cast<uint32_t>(bitmap.width),
                                                static_cast<uint32_t>(bitmap.height),
                                                census.indexes)) {
                        looking = false;
                        kind = kindFromSurvey(census.indexes);
                    }
                }
                if (!looking && !startWriting(bitmap, *kind, options.pad.value_or(PadLane::First),
                                              job, writing))
                    return StatusWriteFailed;
            }
            if (!looking) return writeRow(writing, row);
            if (bitmap.bitsPerPixel == 32)
                census.pads.feed(row, static_cast<uint32_t>(bitmap.width));
            else
                census.indexes.feed(row, static_cast<uint32_t>(bitmap.width));
            return censusSettled(bitmap, job, census) ? StatusLookedEnough : StatusSuccess;
        });
    if (looking && (status == StatusSuccess || status == StatusLookedEnough)) {
        status = streamRasterRows(
            input.path(), info,
            [&](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t y) -> int32_t {
                if (y == 0) {
                    PadLane lane = PadLane::First;
                    PictureKind kind = kindOfCensus(bitmap, job, census, lane);
                    if (!startWriting(bitmap, kind, lane, job, writing)) return StatusWriteFailed;
                }
                return writeRow(writing, row);
            });
    }
    if (status != StatusSuccess) {
        if (!writing.error.empty()) return fail(outputName, writing.error);
        return fail(inputName, loadFailureText(status, info));
    }
    if (!writing.writer->finish(error)) return fail(outputName, error);
    if (measuring.joinable()) measuring.join();
    if (!output.commit(error)) return fail(outputName, error);
    return extent && !extent->complete() ? warnIncomplete(options.quiet, inputName, *extent) : 0;
}

}  // namespace

int runDecode(const std::string &inputName, const std::string &outputName,
              const DecodeOptions &options) {
    return runConversion(inputName, outputName, options.verbose, "not enough memory to decode it",
                         [&] { return decodeFile(inputName, outputName, options); });
}

}  // namespace sunras
