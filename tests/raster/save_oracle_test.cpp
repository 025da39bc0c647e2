// Files that fltSave writes, read by another program: netpbm's rasttopnm
// must see the pixels the rows and the palette describe (color map planes,
// row padding, the run-length stream). Depths 1, 8 and 24, plain and
// run-length. Skipped when rasttopnm is not installed (scripts/deps has it).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_conversion.h"
#include "support/kernel_fixture.h"
#include "support/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using scripted::Picture;
using scripted::SaveScenario;

constexpr const char *FileName = "oracle.ras";

// Aggregate of the three channels. The defaulted equality compares all of them, which is what the
// pixel loop at the end of the test relies on.
struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb &) const = default;
};

// Pixels run row by row from the top, so pixel (x, y) is at y * width + x. An image of 0x0 without
// pixels is also what a failed parse gives.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
};

// The shell's own lookup decides: command -v exits with 0 when it finds the name. The name goes
// into the command unquoted, so it has to be a plain word.
bool haveProgram(const std::string &name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The exit status of the command is dropped. A pipe that cannot be opened, or a command that
// prints nothing, gives empty bytes, which parsePnm turns into an empty image and the size checks
// then report.
Bytes runAndCapture(const std::string &command) {
    Bytes out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    pclose(pipe);
    return out;
}

// A binary PBM, PGM or PPM (maxval 255) as RGB pixels; empty when it is none.
Image parsePnm(const Bytes &pnm) {
    // Stays 0x0 until the whole raster has been read, so every early return below hands back an
    // empty image and not a partial one.
    Image image;
    size_t at = 0;
    // A comment runs from # up to its newline. The newline itself is left for the next turn of the
    // loop, which skips it as white space.
    auto skipSpace = [&] {
        while (at < pnm.size() && (std::isspace(pnm[at]) || pnm[at] == '#')) {
            if (pnm[at] == '#') {
                while (at < pnm.size() && pnm[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
    };
    // Stops at the first byte that is no digit without consuming it, so after the last number
    // exactly one separator is left before the raster. Gives 0 when no digit follows.
    auto number = [&] {
        skipSpace();
        int value = 0;
        while (at < pnm.size() && std::isdigit(pnm[at])) value = value * 10 + (pnm[at++] - '0');
        return value;
    };
    if (pnm.size() < 2 || pnm[0] != 'P') return image;
    char kind = static_cast<char>(pnm[1]);
    at = 2;
    int width = number();
    int height = number();
    // A P4 header has no maxval field. Reading one would eat into the raster, so 1 stands in for
    // it.
    int maxval = kind == '4' ? 1 : number();
    ++at;  // the one whitespace byte before the raster
    if (maxval != 1 && maxval != 255) return image;
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y) {
        size_t rowStart = at;
        for (int x = 0; x < width; ++x) {
            if (kind == '4') {
                size_t byte = rowStart + static_cast<size_t>(x / 8);
                if (byte >= pnm.size()) return image;
                // In P4 the leftmost pixel is the highest bit and a set bit is black. Pixel x = 10
                // is bit 5 of the row's second byte.
                bool black = (pnm[byte] >> (7 - x % 8)) & 1;
                uint8_t v = black ? 0 : 255;
                pixels.push_back({v, v, v});
            } else if (kind == '5') {
                if (at >= pnm.size()) return image;
                uint8_t v = pnm[at++];
                pixels.push_back({v, v, v});
            } else if (kind == '6') {
                if (at + 3 > pnm.size()) return image;
                pixels.push_back({pnm[at], pnm[at + 1], pnm[at + 2]});
                at += 3;
            } else {
                return image;
            }
        }
        // P4 rows start on a whole byte, and at has not moved while the bits were read. Width 13
        // advances it by 2 bytes, past 3 unused bits.
        if (kind == '4') at = rowStart + static_cast<size_t>((width + 7) / 8);
    }
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return image;
}

// The picture the saved rows and palette describe.
Image expectedImage(const SaveScenario &s) {
    Image image{s.picture.width, s.picture.height, {}};
    for (const Bytes &row : s.pictureRows) {
        for (int x = 0; x < s.picture.width; ++x) {
            size_t ux = static_cast<size_t>(x);
            if (s.picture.depth == 24) {
                // Deep rows hold blue, green, red. Pixel 1 takes red from byte 5, green from byte
                // 4 and blue from byte 3.
                image.pixels.push_back({row[3 * ux + 2], row[3 * ux + 1], row[3 * ux]});
                continue;
            }
            // Any depth other than 24 and 8 is read as one bit per pixel, highest bit first: pixel
            // 12 is bit 3 of byte 1. A picture of depth 4 would need a branch of its own.
            uint8_t index = s.picture.depth == 8
                                ? row[ux]
                                : static_cast<uint8_t>((row[ux / 8] >> (7 - ux % 8)) & 1);
            const PaletteEntry &entry = s.conversion.palette.entries[index];
            image.pixels.push_back({entry.red, entry.green, entry.blue});
        }
    }
    return image;
}

// The length word: the bytes of pixel data behind the map, which is what
// these readers take it for (they refuse or cut short a file whose word
// says otherwise).
uint32_t lengthWord(const Bytes &file) {
    // Big-endian word at offset 16. Each byte is widened to uint32_t first, because a byte of 0x80
    // or more shifted by 24 as an int would reach the sign bit.
    return (uint32_t{file[16]} << 24) | (uint32_t{file[17]} << 16) | (uint32_t{file[18]} << 8) |
           file[19];
}

// Reads only the low half of the map length word, enough for the largest map of 768 bytes (03 00).
// The file must hold at least the 32 header bytes, or the subtraction wraps.
uint32_t pixelDataSize(const Bytes &file) {
    uint32_t mapLength = (uint32_t{file[30]} << 8) | file[31];
    return static_cast<uint32_t>(file.size() - 32 - mapLength);
}

// Rows whose pixel values stay below the palette's entry count.
std::vector<Bytes> indexedRows(const Picture &picture, uint32_t lineLength) {
    std::vector<Bytes> rows(static_cast<size_t>(picture.height), Bytes(lineLength, 0));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t k = 0; k < lineLength; ++k) {
            if (picture.depth == 1) {
                rows[r][k] = static_cast<uint8_t>(r * 37 + k * 11 + (k / 3) * 0xF0);
            } else if (picture.depth == 8) {
                // Stretches of four equal bytes give the run-length stream runs to encode, and the
                // remainder keeps each index inside the palette. With 5 entries, row 0 starts 0 0
                // 0 0 1 1 1 1.
                rows[r][k] =
                    static_cast<uint8_t>(((k / 4) + r) % static_cast<size_t>(picture.entries));
            } else {
                // Every other group of six bytes, two pixels wide, is 0x80, the byte the
                // run-length stream has to escape. The groups between hold changing values.
                rows[r][k] = static_cast<uint8_t>(k / 6 % 2 == 0 ? 0x80 : r * 13 + k);
            }
        }
    }
    return rows;
}

using SaveOracleTest = testkernel::FreshKernel;

// Each picture is saved in the test kernel, copied to a real file and read back by rasttopnm.
// Width 13 at depth 1 leaves unused bits in its last byte, while width 16 fills its bytes exactly.
TEST_F(SaveOracleTest, RasttopnmSeesThePicture) {
    if (!haveProgram("rasttopnm")) GTEST_SKIP() << "rasttopnm is not installed";
    const Picture pictures[] = {
        {1, 13, 5, 2}, {1, 16, 3, 2}, {8, 7, 4, 5}, {8, 40, 9, 256}, {24, 5, 3, 0}, {24, 64, 20, 0},
    };
    // The process id keeps test processes that run at the same time out of each other's folders.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sunras-oracle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Picture &picture : pictures) {
        for (int32_t format : {int32_t{287}, int32_t{RasterRleFormatId}}) {
            SCOPED_TRACE(testing::Message() << "depth " << picture.depth << " " << picture.width
                                            << "x" << picture.height << " format " << format);
            testkernel::reset();
            SaveScenario s(picture, format, FileName);
            // The rows are replaced after construction because their length comes from the
            // scenario's lineLength.
            s.setRows(indexedRows(picture, s.lineLength));
            ASSERT_EQ(s.save(), StatusSuccess);
            Bytes file = testkernel::fileBytes(FileName);
            EXPECT_EQ(lengthWord(file), pixelDataSize(file));
            std::filesystem::path path =
                folder /
                (std::to_string(picture.depth) + "-" + std::to_string(picture.width) + "x" +
                 std::to_string(picture.height) + "-" + std::to_string(format) + ".ras");
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before rasttopnm opens the file.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(file.data()),
                       static_cast<std::streamsize>(file.size()));

            Image seen = parsePnm(runAndCapture("rasttopnm '" + path.string() + "' 2>/dev/null"));
            Image expected = expectedImage(s);
            EXPECT_EQ(seen.width, expected.width);
            EXPECT_EQ(seen.height, expected.height);
            // The loop below indexes both pixel lists with one counter, so unequal sizes must end
            // this case first.
            if (seen.pixels.size() != expected.pixels.size()) {
                ADD_FAILURE() << "pixel counts differ";
                continue;
            }
            for (size_t i = 0; i < seen.pixels.size(); ++i) {
                const Rgb &a = seen.pixels[i];
                const Rgb &b = expected.pixels[i];
                if (a == b) continue;
                ADD_FAILURE() << "pixel " << i % static_cast<size_t>(expected.width) << ","
                              << i / static_cast<size_t>(expected.width) << ": read " << int{a.red}
                              << " " << int{a.green} << " " << int{a.blue} << ", saved "
                              << int{b.red} << " " << int{b.green} << " " << int{b.blue};
                // One report per file is enough: a shifted plane or row would otherwise list
                // nearly every pixel.
                break;
            }
        }
    }
    // After a failure the folder stays, with the files rasttopnm was given. A failed ASSERT above
    // returns before this line and leaves it too.
    if (!HasFailure()) std::filesystem::remove_all(folder);
}

}  // namespace
