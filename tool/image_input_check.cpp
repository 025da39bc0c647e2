// The bound of an image input's spool from its header (image_input_check.h).
#include "image_input_check.h"

#include <cstring>
#include <optional>
#include <string>

#include "image_reader.h"

namespace sunras {
namespace {

// Bytes kept past what a header can need: trailing bytes, and a PNG's
// chunks other than its pixel data (text, profiles).
constexpr uint64_t Margin = uint64_t{16} << 20;

// The largest side a header may claim here, so that the products below stay
// in range. It is above the readers' own bound (raster::LargestSide): a
// side between the two is spooled, and the reader says why it is too large.
constexpr uint64_t LargestSide = 1u << 20;

// Reads the numbers and words of a PNM or PAM header, skipping white space
// and comments; at() is where the next token would begin.
class HeaderTokens {
public:
    HeaderTokens(const uint8_t *bytes, size_t count, size_t start)
        : bytes_(bytes), count_(count), at_(start) {}

    // The next token; nothing when the bytes end before it does.
    std::optional<std::string> next() {
        skipSpace();
        size_t start = at_;
        while (at_ < count_ && !isSpace(bytes_[at_]) && bytes_[at_] != '#') ++at_;
        if (at_ >= count_ || at_ == start) return std::nullopt;
        return std::string(reinterpret_cast<const char *>(bytes_) + start, at_ - start);
    }
    // The next token as a number of at most 9 digits.
    std::optional<uint64_t> number() {
        auto token = next();
        if (!token || token->size() > 9) return std::nullopt;
        uint64_t value = 0;
        for (char c : *token) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        return value;
    }
    // The rest of the line (a PAM header is read line by line).
    void skipLine() {
        while (at_ < count_ && bytes_[at_] != '\n') ++at_;
    }
    size_t at() const { return at_; }

private:
    static bool isSpace(uint8_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    void skipSpace() {
        while (at_ < count_) {
            if (bytes_[at_] == '#') {
                skipLine();
            } else if (isSpace(bytes_[at_])) {
                ++at_;
            } else {
                return;
            }
        }
    }

    const uint8_t *bytes_;
    size_t count_;
    size_t at_;
};

uint64_t digitsOf(uint64_t value) {
    uint64_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

std::string sizeWords(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Accepted up to limit. Where the rows end at a known byte (binary PNM
// and PAM) what follows them is not read, as from a file; where the limit
// is an estimate (PNG, text PNM) more input is refused, naming it.
InputVerdict accepted(uint64_t limit, const std::string &what, bool exact) {
    InputVerdict verdict;
    verdict.byteLimit = limit;
    if (!exact)
        verdict.pastLimit = "the input goes on past the " + std::to_string(limit) + " bytes that " +
                            what + " can take";
    return verdict;
}

InputVerdict unreadableHeader(const char *kind) {
    return {false,
            std::string("the ") + kind + " header does not end within its first " +
                std::to_string(InputPeekSize) + " bytes (or is not one)",
            0, ""};
}

InputVerdict checkPnm(const uint8_t *bytes, size_t count) {
    const char magic = static_cast<char>(bytes[1]);
    const bool bitmap = magic == '1' || magic == '4';
    HeaderTokens tokens(bytes, count, 2);
    auto width = tokens.number();
    auto height = tokens.number();
    std::optional<uint64_t> maxValue = bitmap ? std::optional<uint64_t>{1} : tokens.number();
    if (!width || !height || !maxValue || *width > LargestSide || *height > LargestSide)
        return unreadableHeader("PNM");
    const uint64_t channels = magic == '3' || magic == '6' ? 3 : 1;
    const uint64_t samples = *width * *height * channels;
    const std::string what = "a PNM file of " + sizeWords(*width, *height);
    if (magic <= '3')
        return accepted(tokens.at() + 2 * samples * (digitsOf(*maxValue) + 1) + Margin, what,
                        false);
    const uint64_t rowBytes =
        bitmap ? (*width + 7) / 8 : *width * channels * (*maxValue > 255 ? 2 : 1);
    return accepted(tokens.at() + 1 + rowBytes * *height + Margin, what, true);
}

InputVerdict checkPam(const uint8_t *bytes, size_t count) {
    HeaderTokens tokens(bytes, count, 2);
    uint64_t width = 0, height = 0, depth = 0, maxValue = 0;
    for (;;) {
        auto word = tokens.next();
        if (!word) return unreadableHeader("PAM");
        if (*word == "ENDHDR") break;
        uint64_t *field = *word == "WIDTH"    ? &width
                          : *word == "HEIGHT" ? &height
                          : *word == "DEPTH"  ? &depth
                          : *word == "MAXVAL" ? &maxValue
                                              : nullptr;
        if (field == nullptr) {
            tokens.skipLine();  // TUPLTYPE and the like
            continue;
        }
        auto value = tokens.number();
        if (!value || *value > LargestSide) return unreadableHeader("PAM");
        *field = *value;
    }
    const uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    return accepted(tokens.at() + 1 + width * height * depth * sampleBytes + Margin,
                    "a PAM file of " + sizeWords(width, height), true);
}

uint32_t bigEndian(const uint8_t *bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

InputVerdict checkPng(const uint8_t *bytes, size_t count) {
    // The signature, then IHDR: length, type, width, height, bit depth,
    // color type, compression, filter, interlace.
    if (count < 33 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return unreadableHeader("PNG");
    const uint64_t width = bigEndian(bytes + 16);
    const uint64_t height = bigEndian(bytes + 20);
    const uint64_t bitDepth = bytes[24];
    const uint8_t colorType = bytes[25];
    const uint64_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    if (width > LargestSide || height > LargestSide || bitDepth > 16)
        return unreadableHeader("PNG");
    // Each interlace pass has a filter byte a row: at most 7 more a row.
    const uint64_t rows = height * ((width * channels * bitDepth + 7) / 8 + 1 + 7);
    return accepted(rows + rows / 8 + Margin, "a PNG file of " + sizeWords(width, height), false);
}

}  // namespace

InputVerdict checkImageInput(const uint8_t *bytes, size_t count) {
    if (!looksLikeImage(bytes, count))
        return {false,
                count == 0 ? "not a PNG, PNM or PAM file (empty)" : "not a PNG, PNM or PAM file", 0,
                ""};
    if (bytes[0] == 0x89) return checkPng(bytes, count);
    if (bytes[1] == '7') return checkPam(bytes, count);
    return checkPnm(bytes, count);
}

}  // namespace sunras
