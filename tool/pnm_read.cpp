// Netpbm files read a row at a time.
//
//   P1 / P4   PBM, bits: 1 black, 0 white; P1 as digits, P4 packed, rows
//             padded to whole bytes, the leftmost pixel in the high bit
//   P2 / P5   PGM, gray samples 0 (black) to maxval
//   P3 / P6   PPM, red, green, blue samples 0 to maxval
//   P7        PAM: a header of "WIDTH w", "HEIGHT h", "DEPTH d", "MAXVAL m",
//             "TUPLTYPE t" lines up to "ENDHDR", then binary tuples;
//             BLACKANDWHITE is 0 black, 1 white
// The headers of P1 to P6 are whitespace-separated decimal numbers, with
// "#" comments to the end of a line; one whitespace byte ends the header
// of a binary file. Binary samples take one byte when maxval is below 256,
// else two, most significant first.
#include <array>
#include <cctype>
#include <cstring>
#include <sstream>

#include "image_io.h"
#include "pipeline/pipeline.h"
#include "image_reader.h"
#include "raster/format.h"

namespace sunras {
namespace {

// A header longer than this is not a header.
constexpr uint32_t LongestHeader = 65536;

const char *const CutShort = "the file is cut short";

// The samples of a P4 pixel: bit 0 is white, bit 1 black.
const uint8_t BilevelSamples[2] = {255, 0};

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The text parts of a file: header words and P1-P3 samples.
struct TextReader {
    ByteSource &in;
    // Bytes taken, and the most the text may take: LongestHeader for a
    // header, then no bound for the samples of a plain file.
    uint64_t taken = 0;
    uint64_t bound = LongestHeader;

    int get() {
        if (taken >= bound) return -1;
        ++taken;
        return in.get();
    }
    int peek() { return taken >= bound ? -1 : in.peek(); }
    void skipSpaceAndComments() {
        while (true) {
            int c = peek();
            if (c == '#') {
                while (c >= 0 && c != '\n') c = get();
            } else if (c >= 0 && isSpace(c)) {
                get();
            } else {
                return;
            }
        }
    }
    // A decimal number of at most 9 digits (anything larger is no size or
    // sample this tool takes).
    std::optional<uint32_t> number() {
        skipSpaceAndComments();
        uint32_t value = 0;
        int digits = 0;
        while (isDigit(peek())) {
            if (++digits > 9) return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(get() - '0');
        }
        if (digits == 0) return std::nullopt;
        return value;
    }
    // One digit 0 or 1 of a P1 file, spaces between digits optional.
    std::optional<uint32_t> bit() {
        skipSpaceAndComments();
        int c = peek();
        if (c != '0' && c != '1') return std::nullopt;
        return static_cast<uint32_t>(get() - '0');
    }
    // A PAM header line, without its newline; nothing past the header's bound.
    std::optional<std::string> line() {
        std::string text;
        while (true) {
            int c = get();
            if (c < 0) return taken >= bound || text.empty() ? std::nullopt : std::optional(text);
            if (c == '\n') return text;
            text.push_back(static_cast<char>(c));
        }
    }
};

bool sizeIsUsable(uint32_t width, uint32_t height, std::string &error) {
    if (width == 0 || height == 0) {
        error = "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; raster files hold at least one pixel a side";
        return false;
    }
    if (auto refusal = sideRefusal(width, height)) {
        error = *refusal;
        return false;
    }
    return true;
}

bool readPamHeader(TextReader &in, uint32_t &width, uint32_t &height, uint32_t &depth,
                   uint32_t &maxValue, std::string &tupleType, std::string &error) {
    width = height = depth = maxValue = 0;
    while (auto text = in.line()) {
        std::istringstream words(*text);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        if (key == "ENDHDR") return true;
        if (key == "TUPLTYPE") {
            std::string word;
            words >> word;
            tupleType = word;
            continue;
        }
        long long value = -1;
        words >> value;
        if (value < 0 || value > 100000) break;
        auto v = static_cast<uint32_t>(value);
        if (key == "WIDTH")
            width = v;
        else if (key == "HEIGHT")
            height = v;
        else if (key == "DEPTH")
            depth = v;
        else if (key == "MAXVAL")
            maxValue = v;
    }
    error = "not a readable PAM file: its header is incomplete";
    return false;
}

// What a header tells.
struct PnmHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxValue = 1;
    uint32_t channels = 1;
    bool bilevel = false;
};

// The header of a P7 file, after its magic.
bool readPamFile(TextReader &text, PnmHeader &header, std::string &error) {
    text.line();
    std::string tupleType;
    if (!readPamHeader(text, header.width, header.height, header.channels, header.maxValue,
                       tupleType, error))
        return false;
    if (header.channels < 1 || header.channels > 4 || header.maxValue < 1 ||
        header.maxValue > 65535) {
        error = "the PAM file has depth " + std::to_string(header.channels) + " and maxval " +
                std::to_string(header.maxValue) +
                "; this tool reads depths 1 to 4, maxval 1 to 65535";
        return false;
    }
    header.bilevel = tupleType == "BLACKANDWHITE" && header.channels == 1 && header.maxValue == 1;
    return true;
}

// The header of a P1 to P6 file, after its magic, up to and with the
// whitespace byte that ends a binary file's header.
bool readPnmFile(TextReader &text, char magic, PnmHeader &header, std::string &error) {
    auto w = text.number();
    auto h = text.number();
    if (!w || !h) {
        error = "not a readable PNM file: its header is incomplete";
        return false;
    }
    header.width = *w;
    header.height = *h;
    if (magic == '1' || magic == '4') {
        header.bilevel = true;
    } else {
        auto m = text.number();
        if (!m || *m < 1 || *m > 65535) {
            error = "not a readable PNM file: maxval must be 1 to 65535";
            return false;
        }
        header.maxValue = *m;
    }
    header.channels = magic == '3' || magic == '6' ? 3 : 1;
    if (magic >= '4') {
        int c = text.get();
        if (c < 0 || !isSpace(c)) {
            error = "not a readable PNM file: its header is incomplete";
            return false;
        }
    }
    return true;
}

// The bytes a row takes in the file (P1 to P3: the least, one digit and
// one space a sample).
uint64_t storedRowBytes(char magic, const PnmHeader &header) {
    const uint64_t rowSamples = uint64_t{header.width} * header.channels;
    if (magic == '4') return (uint64_t{header.width} + 7) / 8;
    if (magic == '1') return header.width;
    if (magic == '2' || magic == '3') return 2 * rowSamples;
    return rowSamples * (header.maxValue > 255 ? 2 : 1);
}

class PnmReader final : public ImageReader {
public:
    PnmReader(ByteSource &in, const ReadOptions &options)
        : in_(in), text_{in}, strict_(options.strict) {}

    bool open(std::string &error);
    bool readRow(uint8_t *samples, std::string &error) override;
    const uint8_t *viewRow(std::string &error) override;

private:
    void prepareRows(const PnmHeader &header, uint64_t rowBytes);
    bool readPacked(uint8_t *samples, std::string &error);
    bool readText(uint8_t *samples, std::string &error);
    bool readBinary(uint8_t *samples, std::string &error);
    bool scaled(uint8_t flags, std::string &error);
    void expandTuples(const uint8_t *tuples, uint8_t *samples) const;

    ByteSource &in_;
    TextReader text_;
    bool strict_;
    char magic_ = 0;
    uint32_t channels_ = 1;    // samples a pixel in the file
    uint64_t rowSamples_ = 0;  // width * channels_
    SampleScale scale_;
    std::vector<uint8_t> raw_;  // one row as stored, where it is not the samples
    std::array<std::array<uint8_t, 8>, 256> eightSamples_{};  // P4: eight samples of each byte
};

bool PnmReader::open(std::string &error) {
    int first = in_.get();
    int second = in_.get();
    if (first != 'P' || second < '1' || second > '7') {
        error = "not a PNG, PNM or PAM file";
        return false;
    }
    magic_ = static_cast<char>(second);
    PnmHeader header;
    if (!(magic_ == '7' ? readPamFile(text_, header, error)
                        : readPnmFile(text_, magic_, header, error)))
        return false;
    if (!sizeIsUsable(header.width, header.height, error)) return false;
    text_.bound = UINT64_MAX;

    // The least the pixel data can take, against what the input holds.
    const uint64_t rowBytes = storedRowBytes(magic_, header);
    uint64_t least = rowBytes * header.height - (magic_ == '2' || magic_ == '3' ? 1 : 0);
    if (auto held = in_.remaining(); held && *held < least) {
        error = std::string(CutShort) + ": its header says " + std::to_string(header.width) +
                " x " + std::to_string(header.height) + " pixels, which take at least " +
                std::to_string(least) + " bytes, and " + std::to_string(*held) + " follow";
        return false;
    }
    prepareRows(header, rowBytes);
    return true;
}

// The picture's header and the row reading's tables and buffers.
void PnmReader::prepareRows(const PnmHeader &header, uint64_t rowBytes) {
    const uint32_t channels = header.channels;
    const uint32_t maxValue = header.maxValue;
    const bool wide = maxValue > 255;
    channels_ = channels;
    rowSamples_ = uint64_t{header.width} * channels;
    header_.width = header.width;
    header_.height = header.height;
    header_.maxValue = maxValue;
    header_.kind = channels == 1   ? (header.bilevel ? PictureKind::Bilevel : PictureKind::Gray)
                   : channels == 3 ? PictureKind::Rgb
                                   : PictureKind::Rgba;
    if (magic_ == '4') {
        eightSamples_ = eightSampleTable(BilevelSamples);
        raw_.resize(static_cast<size_t>(rowBytes));
    } else if (magic_ != '1') {
        scale_ = sampleScale(maxValue);
        // Stored rows go through raw_ unless they are the samples already.
        const bool asStored =
            !wide && maxValue == 255 && (channels == 1 || channels == 3 || channels == 4);
        if (!asStored && magic_ >= '5')
            raw_.resize(static_cast<size_t>(rowSamples_ * (wide ? 2 : 1)));
        if (magic_ >= '5' && !wide && channels == 2) raw_.resize(static_cast<size_t>(rowSamples_));
    }
}

bool PnmReader::scaled(uint8_t flags, std::string &error) {
    if (flags & SampleScale::AboveMaximum) {
        error = "the file has a sample above its maxval";
        return false;
    }
    if ((flags & SampleScale::Changed) && strict_) {
        error = "the file has " + sampleDepthName(header_.maxValue) +
                " that 8 bits cannot hold exactly, and --strict refuses to round them";
        return false;
    }
    return true;
}

// Gray with alpha (two samples a pixel) as RGBA.
void PnmReader::expandTuples(const uint8_t *tuples, uint8_t *samples) const {
    for (uint32_t x = 0; x < header_.width; ++x, tuples += 2, samples += 4) {
        samples[0] = samples[1] = samples[2] = tuples[0];
        samples[3] = tuples[1];
    }
}

bool PnmReader::readPacked(uint8_t *samples, std::string &error) {
    if (in_.read(raw_.data(), raw_.size()) != raw_.size()) {
        error = CutShort;
        return false;
    }
    // Eight samples a byte, from a table of the 256 bytes.
    const uint32_t width = header_.width;
    const uint32_t wholeBytes = width / 8;
    for (uint32_t i = 0; i < wholeBytes; ++i)
        std::memcpy(samples + 8 * size_t{i}, eightSamples_[raw_[i]].data(), 8);
    for (uint32_t x = wholeBytes * 8; x < width; ++x)
        samples[x] = BilevelSamples[pixelBit(raw_[x / 8], x % 8)];
    return true;
}

bool PnmReader::readText(uint8_t *samples, std::string &error) {
    if (magic_ == '1') {
        for (uint32_t x = 0; x < header_.width; ++x) {
            auto b = text_.bit();
            if (!b) {
                error = CutShort;
                return false;
            }
            samples[x] = *b ? 0 : 255;
        }
        return true;
    }
    uint8_t flags = 0;
    uint64_t changed = 0;
    for (uint64_t i = 0; i < rowSamples_; ++i) {
        auto v = text_.number();
        if (!v) {
            error = CutShort;
            return false;
        }
        uint32_t value =
            *v < scale_.flags.size() ? *v : static_cast<uint32_t>(scale_.flags.size() - 1);
        uint8_t f = *v < scale_.flags.size() ? scale_.flags[value] : SampleScale::AboveMaximum;
        samples[i] = scale_.eight[value];
        flags |= f;
        changed += f & SampleScale::Changed;
    }
    rounded_ += changed;
    return scaled(flags, error);
}

bool PnmReader::readBinary(uint8_t *samples, std::string &error) {
    const bool wide = header_.maxValue > 255;
    const bool pairs = channels_ == 2;
    uint8_t *stored = raw_.empty() ? samples : raw_.data();
    const size_t storedBytes = static_cast<size_t>(rowSamples_ * (wide ? 2 : 1));
    if (in_.read(stored, storedBytes) != storedBytes) {
        error = CutShort;
        return false;
    }
    if (raw_.empty()) return true;
    // Through the scale: one byte or two a sample.
    uint8_t *eight = pairs ? raw_.data() : samples;
    uint8_t flags = 0;
    uint64_t changed = 0;
    const uint8_t *scaleEight = scale_.eight.data();
    const uint8_t *scaleFlags = scale_.flags.data();
    if (wide) {
        for (uint64_t i = 0; i < rowSamples_; ++i) {
            uint32_t v = (uint32_t{raw_[2 * i]} << 8) | raw_[2 * i + 1];
            uint8_t f = scaleFlags[v];
            eight[i] = scaleEight[v];
            flags |= f;
            changed += f & SampleScale::Changed;
        }
    } else if (header_.maxValue != 255) {
        for (uint64_t i = 0; i < rowSamples_; ++i) {
            uint8_t v = raw_[i];
            eight[i] = scaleEight[v];
            flags |= scaleFlags[v];
        }
    }
    rounded_ += changed;
    if (pairs) expandTuples(raw_.data(), samples);
    return scaled(flags, error);
}

bool PnmReader::readRow(uint8_t *samples, std::string &error) {
    bool ok = magic_ == '4'                                     ? readPacked(samples, error)
              : magic_ == '1' || magic_ == '2' || magic_ == '3' ? readText(samples, error)
                                                                : readBinary(samples, error);
    if (!ok && in_.readError() != 0)
        error = std::string("reading the file failed: ") + std::strerror(in_.readError());
    return ok;
}

const uint8_t *PnmReader::viewRow(std::string &error) {
    // Rows stored as 8-bit samples are handed out where they lie.
    const bool asStored = magic_ >= '5' && raw_.empty();
    const size_t rowBytes = static_cast<size_t>(rowSamples_);
    if (!asStored || rowBytes > in_.bufferSize()) return ImageReader::viewRow(error);
    const uint8_t *row = in_.view(rowBytes);
    if (row == nullptr) {
        error = in_.readError() != 0
                    ? std::string("reading the file failed: ") + std::strerror(in_.readError())
                    : CutShort;
    }
    return row;
}

}  // namespace

std::unique_ptr<ImageReader> openPnmReader(ByteSource &source, const ReadOptions &options,
                                           std::string &error) {
    auto reader = std::make_unique<PnmReader>(source, options);
    if (!reader->open(error)) return nullptr;
    return reader;
}

}  // namespace sunras
