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
#include <cctype>
#include <cstring>
#include <sstream>

#include "image_io.h"
#include "image_reader.h"

namespace sunras {
namespace {

// A header longer than this is not a header.
constexpr uint32_t LongestHeader = 65536;

const char *const CutShort = "the file is cut short";

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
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
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        error = "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; raster files hold 1 to 65535 in each direction";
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
        if (key == "WIDTH") width = v;
        else if (key == "HEIGHT") height = v;
        else if (key == "DEPTH") depth = v;
        else if (key == "MAXVAL") maxValue = v;
    }
    error = "not a readable PAM file: its header is incomplete";
    return false;
}

class PnmReader final : public ImageReader {
public:
    PnmReader(ByteSource &in, const ReadOptions &options) : in_(in), text_{in}, strict_(options.strict) {}

    bool open(std::string &error);
    bool readRow(uint8_t *samples, std::string &error) override;
    const uint8_t *viewRow(std::string &error) override;

private:
    bool readPacked(uint8_t *samples, std::string &error);
    bool readText(uint8_t *samples, std::string &error);
    bool readBinary(uint8_t *samples, std::string &error);
    bool scaled(uint8_t flags, std::string &error);
    void expandTuples(const uint8_t *tuples, uint8_t *samples) const;

    ByteSource &in_;
    TextReader text_;
    bool strict_;
    char magic_ = 0;
    uint32_t channels_ = 1;       // samples a pixel in the file
    uint64_t rowSamples_ = 0;     // width * channels_
    SampleScale scale_;
    std::vector<uint8_t> raw_;    // one row as stored, where it is not the samples
    std::vector<uint8_t> eightSamples_;  // P4: eight samples of each byte
};

bool PnmReader::open(std::string &error) {
    int first = in_.get();
    int second = in_.get();
    if (first != 'P' || second < '1' || second > '7') {
        error = "not a PNG, PNM or PAM file";
        return false;
    }
    magic_ = static_cast<char>(second);
    uint32_t width = 0, height = 0, maxValue = 1, channels = 1;
    bool bilevel = false;
    if (magic_ == '7') {
        text_.line();
        std::string tupleType;
        if (!readPamHeader(text_, width, height, channels, maxValue, tupleType, error)) return false;
        if (channels < 1 || channels > 4 || maxValue < 1 || maxValue > 65535) {
            error = "the PAM file has depth " + std::to_string(channels) + " and maxval " +
                    std::to_string(maxValue) + "; this tool reads depths 1 to 4, maxval 1 to 65535";
            return false;
        }
        bilevel = tupleType == "BLACKANDWHITE" && channels == 1 && maxValue == 1;
    } else {
        auto w = text_.number();
        auto h = text_.number();
        if (!w || !h) {
            error = "not a readable PNM file: its header is incomplete";
            return false;
        }
        width = *w;
        height = *h;
        if (magic_ == '1' || magic_ == '4') {
            bilevel = true;
        } else {
            auto m = text_.number();
            if (!m || *m < 1 || *m > 65535) {
                error = "not a readable PNM file: maxval must be 1 to 65535";
                return false;
            }
            maxValue = *m;
        }
        channels = magic_ == '3' || magic_ == '6' ? 3 : 1;
        if (magic_ >= '4') {
            int c = text_.get();
            if (c < 0 || !isSpace(c)) {
                error = "not a readable PNM file: its header is incomplete";
                return false;
            }
        }
    }
    if (!sizeIsUsable(width, height, error)) return false;
    text_.bound = UINT64_MAX;

    channels_ = channels;
    rowSamples_ = uint64_t{width} * channels;
    // The least the pixel data can take, against what the input holds.
    const bool wide = maxValue > 255;
    uint64_t rowBytes = magic_ == '4' ? (uint64_t{width} + 7) / 8
                        : magic_ == '1' ? width
                        : magic_ == '2' || magic_ == '3' ? 2 * rowSamples_
                                                         : rowSamples_ * (wide ? 2 : 1);
    uint64_t least = rowBytes * height - (magic_ == '2' || magic_ == '3' ? 1 : 0);
    if (auto held = in_.remaining(); held && *held < least) {
        error = std::string(CutShort) + ": its header says " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels, which take at least " + std::to_string(least) +
                " bytes, and " + std::to_string(*held) + " follow";
        return false;
    }

    header_.width = width;
    header_.height = height;
    header_.maxValue = maxValue;
    header_.kind = channels == 1 ? (bilevel ? PictureKind::Bilevel : PictureKind::Gray)
                   : channels == 3 ? PictureKind::Rgb
                                   : PictureKind::Rgba;
    if (magic_ == '4') {
        eightSamples_.resize(256 * 8);
        for (uint32_t byte = 0; byte < 256; ++byte)
            for (uint32_t x = 0; x < 8; ++x) eightSamples_[byte * 8 + x] = (byte >> (7 - x)) & 1 ? 0 : 255;
        raw_.resize(static_cast<size_t>(rowBytes));
    } else if (magic_ != '1') {
        scale_ = sampleScale(maxValue);
        // Stored rows go through raw_ unless they are the samples already.
        const bool asStored = !wide && maxValue == 255 && (channels == 1 || channels == 3 || channels == 4);
        if (!asStored && magic_ >= '5') raw_.resize(static_cast<size_t>(rowSamples_ * (wide ? 2 : 1)));
        if (magic_ >= '5' && !wide && channels == 2) raw_.resize(static_cast<size_t>(rowSamples_));
    }
    return true;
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
    for (uint32_t i = 0; i < wholeBytes; ++i) std::memcpy(samples + 8 * size_t{i}, &eightSamples_[raw_[i] * 8u], 8);
    for (uint32_t x = wholeBytes * 8; x < width; ++x) samples[x] = (raw_[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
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
        uint32_t value = *v < scale_.flags.size() ? *v : static_cast<uint32_t>(scale_.flags.size() - 1);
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
    bool ok = magic_ == '4'                  ? readPacked(samples, error)
              : magic_ == '1' || magic_ == '2' || magic_ == '3' ? readText(samples, error)
                                                               : readBinary(samples, error);
    if (!ok && in_.readError() != 0) error = std::string("reading the file failed: ") + std::strerror(in_.readError());
    return ok;
}

const uint8_t *PnmReader::viewRow(std::string &error) {
    // Rows stored as 8-bit samples are handed out where they lie.
    const bool asStored = magic_ >= '5' && raw_.empty();
    const size_t rowBytes = static_cast<size_t>(rowSamples_);
    if (!asStored || rowBytes > in_.bufferSize()) return ImageReader::viewRow(error);
    const uint8_t *row = in_.view(rowBytes);
    if (row == nullptr) {
        error = in_.readError() != 0 ? std::string("reading the file failed: ") + std::strerror(in_.readError())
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

std::optional<uint8_t> eightBitSample(uint32_t v, uint32_t maxValue) {
    if (maxValue == 0 || v > maxValue) return std::nullopt;
    if (maxValue == 255) return static_cast<uint8_t>(v);
    auto sample = static_cast<uint32_t>((uint64_t{v} * 255 + maxValue / 2) / maxValue);
    if (maxValue > 255 && (uint64_t{sample} * maxValue + 127) / 255 != v) return std::nullopt;
    return static_cast<uint8_t>(sample);
}

}  // namespace sunras
