// The host pipeline: what every host of the filter (the sunras tool, the
// Python module, the image-toolkit plugins) calls to read and write raster
// files. A host supplies the ends, a sink that takes rows of 8-bit samples
// and a source that gives them; the pipeline does everything between: the
// one open of the input, the probe, the header, how much pixel data the
// file holds, which kind of picture its pixels make, the first look at the
// rows where the kind needs one, the rows turned into samples, and on the
// save side the depth, the count of colors a palette is planned from and
// the refusals of conversions that would lose colors.
//
// Reading, in three calls:
//
//     sunras::RasterInput input;
//     sunras::HostFailure failure;
//     if (!input.open(fileName, {}, failure)) return report(failure);
//     MySink sink;                       // a RowSink: see below
//     sunras::DecodeOutcome done = sunras::decodeRaster(input, sink, failure);
//     if (done.result != sunras::DecodeResult::Done) return report(failure);
//     if (done.extent && !done.extent->complete()) warn(...);
//
// The input is opened by name once. Every later open of it (the filter's
// fltInfo and fltLoad) goes through /proc/self/fd/N of that descriptor,
// so a file renamed over the name meanwhile is never read; the host's own
// reads (header, completeness, the stream survey) read the descriptor.
// Bytes a host holds (openBytes) are lent to the kernel as a memory file
// (kernel/stand_in.h), which the filter opens instead: nothing is written
// anywhere, and the host's own reads read the bytes where they are.
//
// Writing, in two calls around the host's own output:
//
//     MySource source;                   // a RowSource: see below
//     sunras::RasterSave save;
//     if (!save.prepare(source, depth, failure)) return report(failure);
//     ... make the output (PendingOutput), reserve save.fileEstimate() ...
//     if (!save.write(output.temporaryPath(), runLength, failure)) ...
//
// Failures are structured (HostFailure): what went wrong, with the filter's
// status, the system's errno and, for a conversion that would lose colors,
// the depth that would hold the picture. failureText words them, given the
// host's spelling of its depth option ("--depth " in the tool, "depth=" in
// Python).
//
// This header is the pipeline's face: a host includes it, and the safe
// output that replaces a file when complete (pending_output.h), and no
// other header of the pipeline. It brings the parts a host uses beside
// these calls: the kinds of picture (picture.h), the header's fields
// (raster_header.h), how much pixel data a file holds (completeness.h),
// the pad lane (pad_lane.h), why a conversion was refused
// (conversion_refusal.h), bytes of 1-bit pixels (bit_tables.h), room for
// large buffers (large_buffer.h), owned descriptors and whole reads
// (descriptor.h), names of open descriptors (proc_names.h), temporary
// files a signal must not leave behind (signal_cleanup.h), private files
// (private_file.h), inputs read once (held_input.h) and the ring of rows
// between a thread that pushes them and one that pulls them (row_stream.h).
#ifndef SUNRAS_PIPELINE_PIPELINE_H
#define SUNRAS_PIPELINE_PIPELINE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/records.h"
#include "pipeline/bit_tables.h"
#include "pipeline/completeness.h"
#include "pipeline/conversion_refusal.h"
#include "pipeline/descriptor.h"
#include "pipeline/held_input.h"
#include "pipeline/large_buffer.h"
#include "pipeline/pad_lane.h"
#include "pipeline/picture.h"
#include "pipeline/private_file.h"
#include "pipeline/proc_names.h"
#include "pipeline/raster_header.h"
#include "pipeline/row_stream.h"
#include "pipeline/signal_cleanup.h"

namespace sunras {

// --- Failures ----------------------------------------------------------------

struct HostFailure {
    enum class Kind {
        None,
        System,      // the system refused (errno in systemError): cannot open, a folder, ENOMEM
        Format,      // not a raster file, or one the filter cannot read
        Incomplete,  // DecodeOptions::refuseIncomplete and the pixel data is short
        Unaccepted,  // the file's picture is of no kind the sink accepts
        Sink,        // the host's sink failed (its words in message)
        Source,      // the host's source failed (its words in message)
        Conversion,  // a save that would lose colors (refusal says why)
        Save,        // the filter could not write the file
    };
    Kind kind = Kind::None;
    std::string message;             // in words, about the file concerned; no option names
    int32_t status = StatusSuccess;  // the failing filter call's status
    int systemError = 0;             // errno, for System (and Save when the system said why)
    bool keptError = false;          // systemError is the error the kernel kept for the file
    ConversionRefusal refusal;       // for Conversion
};

// A failure in words, about the file concerned, as every host reports it:
// the pipeline's message (which holds the system's reason wherever there
// is one), or for a refused conversion refusalText with depthOption, the
// host's own spelling of the option that sets a save's depth: "--depth "
// in the tool, "depth=" in Python, "depth " in the toolkits' plugins. What
// kind of error a host raises for it (an exception class, a GError code)
// stays the host's.
std::string failureText(const HostFailure &failure, const std::string &depthOption);

// Why a picture of width x height cannot be saved as a raster file, whose
// header holds at most 65535 pixels a side ("a picture 65536 pixels wide
// cannot be saved: ..."), naming the side or sides over it; nothing when
// both fit. RasterSave::prepare refuses such a picture with it (Save).
std::optional<std::string> sideRefusal(uint64_t width, uint64_t height);

// --- Reading -------------------------------------------------------------------

struct InputOptions {
    // Measure the pixel data before the first row, and refuse an incomplete
    // file (HostFailure::Kind::Incomplete) before anything is decoded.
    bool refuseIncomplete = false;
    // Open to describe the file, not to decode it: a picture without pixels
    // and a header that claims more than the file can hold are not refused,
    // and nothing is measured until measure() is called.
    bool describeOnly = false;
};

// A raster file open for reading: one descriptor, its size, its header,
// the filter's probe of it, and (for plain files, or when asked first)
// how much of its pixel data it holds.
class RasterInput {
public:
    RasterInput() = default;
    RasterInput(const RasterInput &) = delete;
    RasterInput &operator=(const RasterInput &) = delete;
    ~RasterInput();

    // Opens fileName once and probes it. Refuses folders (System, EISDIR),
    // anything but a regular file (Format: a host spools pipes first, or
    // adopts a memfd), files without a raster header, depths without rows,
    // headers that claim far more pixels than the file can hold, and
    // pictures without pixels.
    bool open(const std::string &fileName, const InputOptions &options, HostFailure &failure);
    // The same for a descriptor the host already holds (a spool, a memfd),
    // which the input takes over and closes.
    bool adopt(int descriptor, const InputOptions &options, HostFailure &failure);
    // The same for a duplicate of a descriptor the caller keeps (a file it
    // was handed open), read from its start whatever its offset.
    bool openDuplicate(int descriptor, const InputOptions &options, HostFailure &failure);
    // The same for size bytes the host holds (a buffer, a stream read into
    // memory), which must stay in place and unchanged until the input goes.
    // Bytes past the header's rasterInputLimit are never read.
    bool openBytes(const uint8_t *bytes, uint64_t size, const InputOptions &options,
                   HostFailure &failure);

    // Where the host's own reads find the input's bytes.
    const InputBytes &bytes() const { return bytes_; }
    // The name the filter opens: /proc/self/fd/N of the descriptor, the
    // memory file of bytes held, or the file's own name where the system
    // has no names of descriptors.
    const std::string &filterPath() const { return filterPath_; }
    const FileInfoRecord &info() const { return info_; }
    const RasterHeaderFields &header() const { return header_; }
    uint64_t fileSize() const { return fileSize_; }
    bool runLength() const;
    // How much pixel data the file holds, when measured (plain files at
    // open, run-length files when decoded or asked).
    const std::optional<PixelDataExtent> &extent() const { return extent_; }
    // Measures it now, if not yet (reads a run-length file's whole stream);
    // nothing, with the reason in error when given, when it cannot be, and
    // the system's error in systemError when a read failed (0 when the
    // file's bytes are the reason).
    const std::optional<PixelDataExtent> &measure(std::string *error = nullptr,
                                                  int *systemError = nullptr);
    // Whether all 32 bytes of the header are there (header() is all zero
    // when not).
    bool wholeHeader() const { return wholeHeader_; }

private:
    bool start(const InputOptions &options, HostFailure &failure);

    InputBytes bytes_;
    bool lent_ = false;  // filterPath_ is a memory file of bytes_.held
    std::string filterPath_;
    FileInfoRecord info_{};
    RasterHeaderFields header_;
    uint64_t fileSize_ = 0;
    std::optional<PixelDataExtent> extent_;
    bool wholeHeader_ = false;  // all 32 bytes of the header are there
};

// Kinds of picture, as a set: what a sink accepts.
using KindSet = uint32_t;
inline constexpr KindSet kindBit(PictureKind kind) { return 1u << static_cast<uint32_t>(kind); }
inline constexpr KindSet AllKinds = kindBit(PictureKind::Bilevel) | kindBit(PictureKind::Gray) |
                                    kindBit(PictureKind::Palette) | kindBit(PictureKind::Rgb) |
                                    kindBit(PictureKind::Rgba);
inline constexpr KindSet ColorKinds = kindBit(PictureKind::Rgb) | kindBit(PictureKind::Rgba);

// Black and white rows packed eight pixels a byte, leftmost in the high
// bit, the bits past the last pixel 0: as PBM (1 black) or PNG (1 white).
enum class PackedBits { None, BlackIsOne, WhiteIsOne };

// What the sink is told before the first row, and what it may ask for.
struct PictureShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t fileDepth = 0;  // bits per pixel in the file
    PictureKind kind = PictureKind::Rgb;
    // PictureKind::Palette: the colors of the indexes, in the file's map
    // order (the gray levels of the depth for a file without a map).
    std::vector<Rgb> palette;
    // Set by the sink in start(), for PictureKind::Bilevel only: the rows
    // packed as bits instead of one sample a pixel.
    PackedBits packedBits = PackedBits::None;
    // The bytes of each row handed to row().
    uint64_t rowBytes() const {
        return packedBits != PackedBits::None ? (uint64_t{width} + 7) / 8
                                              : uint64_t{width} * samplesPerPixel(kind);
    }
};

// The pass a row belongs to: a first look at the rows that settles the
// kind (no row reaches the sink), or the rows the sink takes.
enum class DecodePass { Looking, Delivering };

// Where the decoded rows go. The kind delivered is the file's own kind
// (black and white, gray, RGB, RGBA; below) when the sink accepts it, else
// the nearest wider one it accepts (bilevel as gray, gray as RGB, RGB as
// RGBA with alpha 255). Palette is delivered for files of depth 1, 4 or 8
// when accepted and the pixels are colored, or when no other kind fits.
// RGBA is delivered only to a sink that accepts it; a sink that does not
// gets 32-bit pictures as RGB whatever their pad lane holds. The file's own
// kind, by depth, is picture.h's table (at 32 bits with the pad lane found
// or given).
class RowSink {
public:
    virtual ~RowSink() = default;
    // The kinds this sink takes.
    virtual KindSet accepts() const = 0;
    // Which byte of a 32-bit pixel is the pad: found in the picture when
    // nothing (PadStatistics::lane), else as given.
    virtual std::optional<PadLane> pad() const { return std::nullopt; }
    // Whether the lane pad() names is alpha: then a 32-bit picture is
    // delivered as RGBA (where accepted) whatever that lane holds.
    virtual bool padIsAlpha() const { return false; }
    // Before the first row: the picture's size and kind. False, with the
    // reason in error, stops the decode (HostFailure::Kind::Sink).
    virtual bool start(PictureShape &shape, std::string &error) = 0;
    // Where row y's shape.rowBytes() bytes may be put: the sink's own place
    // for them (an array, a file writer's row), or null for the pipeline's
    // buffer. Spares a copy of each row.
    virtual uint8_t *rowSpace(uint32_t y) {
        (void)y;
        return nullptr;
    }
    // Row y (top first, each once) of shape.rowBytes() bytes, in rowSpace(y)
    // or valid during the call. False, with the reason in error, stops the
    // decode.
    virtual bool row(const uint8_t *samples, uint32_t y, std::string &error) = 0;
    // Before each row of each pass: false stops the decode at once, with
    // nothing wrong (DecodeResult::Stopped). For cancelling and progress.
    virtual bool proceed(DecodePass pass, uint32_t y, uint32_t height) {
        (void)pass;
        (void)y;
        (void)height;
        return true;
    }
};

enum class DecodeResult { Done, Stopped, Failed };

struct DecodeOutcome {
    DecodeResult result = DecodeResult::Failed;
    // How much pixel data the file holds (rows it lacks were delivered as
    // zero); nothing when it could not be measured.
    std::optional<PixelDataExtent> extent;
    // What the load showed, as info reports it: the palette entries the
    // filter installed, and for a 32-bit file whose pad lane was found in
    // the picture the pad lanes of every row (nothing seen when the sink
    // gave the lane).
    int32_t paletteEntries = 0;
    PadStatistics pads;
    // The lane taken when a 32-bit picture's pad lane was found (not given)
    // in an ambiguous layout (PadStatistics::ambiguous): hosts say so, in
    // the words of ambiguousPadText and with their way to choose.
    std::optional<PadLane> ambiguousPad;
};

// The size a picture is scaled to while it is decoded (decodeRasterScaled).
struct ScaledSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ScaledSize &) const = default;
};

// The largest size within maxWidth x maxHeight with the aspect of a
// picture of width x height (each side at least 1), and never larger than
// the picture: what a thumbnail of at most that size gets.
ScaledSize fitWithin(uint32_t width, uint32_t height, uint32_t maxWidth, uint32_t maxHeight);

// "the 32-bit pad layout is ambiguous ...; taken as ..." for the rows'
// lanes (pads) and the lane taken, without a word of how to choose, which
// each host adds in its own terms: when pads.bothVary(), alpha first or
// alpha last; otherwise alpha first or pad last.
std::string ambiguousPadText(const PadStatistics &pads, PadLane taken);

// Decodes input into sink (the kind settled first, with a first pass over
// the rows where the depth and palette cannot settle it). A run-length
// file's extent is counted from the filter's own reads of its stream.
DecodeOutcome decodeRaster(RasterInput &input, RowSink &sink, HostFailure &failure);

// The shape a decode of input into a sink of like's choices (the kinds it
// accepts, its pad lane) delivers, found by a decode that stops before
// its first row (after the first look at the rows where the kind needs
// one); like itself is given nothing. Stopped with shape set; Done for a
// picture without rows; Failed with the failure.
DecodeResult decodeShape(RasterInput &input, const RowSink &like, PictureShape &shape,
                         HostFailure &failure);

// decodeRaster scaled to size while the rows arrive (an area average of the
// pixels each new pixel covers; pipeline/scaled_rows.h): the sink is told
// the scaled shape and gets the scaled rows, as gray, RGB or RGBA (black
// and white as gray, colored indexes as RGB), and the decode holds a few
// rows of the picture, never the picture. A run-length file's rows are
// decoded from its stream as they are taken (pipeline/run_length_rows.h),
// not first all at once by the filter. A size of the picture's own is a
// plain decodeRaster.
DecodeOutcome decodeRasterScaled(RasterInput &input, RowSink &sink, ScaledSize size,
                                 HostFailure &failure);

// The colors the indexes of a file of depth 1, 4 or 8 stand for (its
// palette, or the gray levels of its depth): the filter's load stopped at
// its first row. Empty for deeper files.
bool readIndexColors(RasterInput &input, std::vector<Rgb> &palette, HostFailure &failure);

// --- Describing ----------------------------------------------------------------

// What a raster file is, as info reports it, without decoding it: the
// filter's probe, the header's fields, how much pixel data the file holds
// and what a load shows.
struct RasterDescription {
    FileInfoRecord info{};
    RasterHeaderFields header;
    PixelDataExtent extent;
    // The palette a load installs (the map's entries, or the built-in white
    // and black or gray levels; none for deeper files): the load's count
    // when the file was inspected or decoded, else the header's.
    int32_t paletteEntries = 0;
    // A 32-bit file's pad lanes over every row, when inspected (or decoded
    // with the lane found in the picture); nothing seen otherwise.
    PadStatistics pad;
    // The bytes the picture takes in a host bitmap (rows of bitsPerPixel x
    // width bits, padded to 4 bytes), in 64 bits: the probe's imageSize
    // stops at 2^31 - 1.
    uint64_t bytesInMemory = 0;
};

struct DescribeOptions {
    // Load the file as far as its palette, and a 32-bit file to its end
    // for its pad lanes; a file the filter cannot load is then refused
    // (Format). Without it nothing is loaded.
    bool inspect = true;
};

// Describes fileName, opened once for it (InputOptions::describeOnly), the
// probe, the measure and the inspecting load all reading that one file.
// Refused as RasterInput::open refuses, and when the file is shorter than
// a raster header (Format), when its pixel data cannot be measured (System
// when a read failed, else Format), or (inspecting) when it cannot be
// loaded; running out of memory is System (ENOMEM).
bool describeRaster(const std::string &fileName, const DescribeOptions &options,
                    RasterDescription &description, HostFailure &failure);
// The same for an input the host opened with InputOptions::describeOnly
// (a descriptor it adopted, bytes it holds).
bool describeRaster(RasterInput &input, const DescribeOptions &options,
                    RasterDescription &description, HostFailure &failure);

// The description of an input that decodeRaster decoded into outcome: the
// palette entries and pad lanes it saw, and the extent it measured (else
// measured now; left empty when it cannot be).
RasterDescription describeDecoded(RasterInput &input, const DecodeOutcome &outcome);

// The facts of a description as `sunras info --json` names them, in its
// order (file names and errors aside): width, height, depth, type,
// type_name, map_type, map_type_name, map_length, palette_entries,
// compression, bytes_in_memory, row_fill_byte, pad_layout and pad_lane
// (null but for 32-bit files), complete and completeness (in words). Hosts
// that report JSON take them as they come.
struct DescriptionField {
    using Value = std::variant<std::nullptr_t, int64_t, bool, std::string>;
    const char *key;
    Value value;
};
std::vector<DescriptionField> descriptionFields(const RasterDescription &description);

// --- Writing -------------------------------------------------------------------

// Where the rows of a save come from: the picture's shape (kind, size and,
// for PictureKind::Palette, up to 256 colors), then its rows in order,
// once each a pass. A save that plans from the colors in use (a palette of
// them; transparency checked) makes two passes, rewinding between them.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const PictureShape &shape() const = 0;
    // The next row: width * samplesPerPixel(kind) samples, valid until the
    // next call. Null, with the reason in error, when it cannot be read.
    virtual const uint8_t *nextRow(std::string &error) = 0;
    // Back to the first row. False, with the reason in error, when the
    // rows cannot be read again.
    virtual bool rewind(std::string &error) = 0;
};

// The rows of a picture the host holds in memory (an array, a pixbuf), the
// first at firstRow and each rowStride bytes after the one before (at
// least shape.rowBytes()); they must outlive the source.
class RowsInMemory : public RowSource {
public:
    RowsInMemory(const PictureShape &shape, const uint8_t *firstRow, size_t rowStride)
        : shape_(shape), firstRow_(firstRow), rowStride_(rowStride) {}
    const PictureShape &shape() const override { return shape_; }
    const uint8_t *nextRow(std::string &error) override;
    bool rewind(std::string &) override {
        next_ = 0;
        return true;
    }

private:
    PictureShape shape_;
    const uint8_t *firstRow_;
    size_t rowStride_;
    uint32_t next_ = 0;
};

// The depth a picture is saved at unless asked otherwise: bilevel 1, gray
// 8, a palette 1, 4 or 8 by its size, RGB 24, RGBA 32.
int32_t naturalDepth(PictureKind kind, size_t paletteSize);

// How a save chooses its depth when none is asked for: the picture's
// natural depth (above), or the smallest of 1, 8 and 24 that holds it
// exactly, 32 with alpha, from the colors in use (pipeline/save_depth.h).
enum class DepthRule { Natural, SmallestExact };

// A save of a source's picture through fltSave and the host's conversion
// services (lossless: pipeline/conversion.h).
class RasterSave {
public:
    RasterSave();
    RasterSave(const RasterSave &) = delete;
    RasterSave &operator=(const RasterSave &) = delete;
    ~RasterSave();

    // Plans the save of source at depth (0: chosen by rule), counting the
    // colors first where the choice or the conversion plans from them
    // (then source is rewound). False with the failure (Source, System for
    // memory).
    bool prepare(RowSource &source, int32_t depth, HostFailure &failure,
                 DepthRule rule = DepthRule::Natural);
    int32_t depth() const { return depth_; }
    // About the size of the file the save writes (header, the largest color
    // map and plain rows): a hint for reserving space.
    uint64_t fileEstimate() const;
    // fltSave to path (a name the filter opens; for a pending output its
    // temporaryPath()). False with the failure: Conversion (refusal set),
    // Source (the rows failed), Save (systemError: the kernel's kept write
    // error, else errno), System (memory).
    bool write(const std::string &path, bool runLength, HostFailure &failure);
    // After a write, what it could not keep in words, for the host to warn
    // of: a picture whose alpha is 0 everywhere, which a 32-bit file's pad
    // byte holds as padding (a pad byte of one other value is read back as
    // alpha).
    const std::optional<std::string> &warning() const { return warning_; }

private:
    std::unique_ptr<struct SaveState> state_;
    int32_t depth_ = 0;
    std::optional<std::string> warning_;
};

}  // namespace sunras

#endif
