// The plugin through OpenImageIO's C++ API with memory for files (its
// IOProxy: IOMemReader in, IOVecOutput out), loaded as every OIIO program
// loads it, from OIIO_LIBRARY_PATH: a file in memory reads as the file
// does, a picture written to memory is the file written by name, and a cut
// or lying buffer gives OIIO errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "support/raster_bytes.h"

namespace {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;
using OIIO::Filesystem::IOMemReader;
using OIIO::Filesystem::IOProxy;
using OIIO::Filesystem::IOVecOutput;

// Checks that reading and writing through in-memory proxies gives the same results as going
// through named files, and that damaged buffers end in an error message. A generated raster file
// serves as input; readFromMemory opens it through a proxy and returns either its pixels or an
// empty vector with the error text. The writing test saves one picture both ways, compares the
// bytes and then reads them back. Files on disk carry the process id in their names, and the tests
// remove them once they have been compared.
std::filesystem::path scratch(const std::string &name) {
    return std::filesystem::temp_directory_path() /
           ("sunras-oiio-proxy-" + std::to_string(::getpid()) + "-" + name);
}

std::vector<uint8_t> contents(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A 24-bit raster file of random pixels, 101 x 67.
std::vector<uint8_t> rasterFile() {
    // The fixed seed makes each call return the same bytes, so a failure can be repeated.
    std::mt19937 random(3);
    std::vector<uint8_t> pixels(304 * 67);  // 303 bytes a row and the fill byte
    for (uint8_t &byte : pixels) byte = static_cast<uint8_t>(random());
    testbytes::HeaderFields fields;
    fields.width = 101;
    fields.height = 67;
    fields.depth = 24;
    fields.length = static_cast<uint32_t>(pixels.size());
    return testbytes::rasterFile(fields, {}, pixels);
}

// The attribute holds the value of the pointer, not the object, so the proxy must outlive whatever
// is opened with this configuration. The parameter is a pointer to the base class because the
// plugin gets it back untyped and has to read it as exactly that.
ImageSpec proxyConfig(IOProxy *&proxy) {
    ImageSpec config;
    config.attribute("oiio:ioproxy", TypeDesc::PTR, &proxy);
    return config;
}

// The picture of a raster file in memory, or an empty vector and the error.
std::vector<uint8_t> readFromMemory(const std::vector<uint8_t> &bytes, std::string &error) {
    // Declared before the input and so destroyed after it; the input never holds a proxy that is
    // gone.
    IOMemReader reader(bytes.data(), bytes.size());
    IOProxy *proxy = &reader;
    auto input = ImageInput::create("ras");
    EXPECT_TRUE(input && input->supports("ioproxy"));
    ImageSpec spec;
    // The name only labels the picture; the bytes come from the proxy.
    if (!input->open("memory.ras", spec, proxyConfig(proxy))) {
        error = input->geterror();
        return {};
    }
    std::vector<uint8_t> pixels(spec.image_bytes());
    if (!input->read_image(0, 0, 0, spec.nchannels, TypeDesc::UINT8, pixels.data())) {
        error = input->geterror();
        return {};
    }
    return pixels;
}

TEST(OiioProxy, AFileInMemoryReadsAsTheFileDoes) {
    const std::vector<uint8_t> bytes = rasterFile();
    const std::filesystem::path path = scratch("in.ras");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    auto byName = ImageInput::open(path.string());
    ASSERT_TRUE(byName) << OIIO::geterror();
    std::vector<uint8_t> expected(byName->spec().image_bytes());
    ASSERT_TRUE(byName->read_image(0, 0, 0, 3, TypeDesc::UINT8, expected.data()));
    byName->close();
    std::filesystem::remove(path);
    std::string error;
    EXPECT_EQ(readFromMemory(bytes, error), expected) << error;
}

TEST(OiioProxy, APictureWrittenToMemoryIsTheFileWrittenByName) {
    std::vector<uint8_t> pixels(53 * 41 * 3);
    // Grows by 1 or 2 from byte to byte (0, 1, 2, 4, 5, 7) and wraps at 256.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 / 5);
    for (const char *compression : {"none", "rle"}) {
        SCOPED_TRACE(compression);
        ImageSpec spec(53, 41, 3, TypeDesc::UINT8);
        spec.attribute("compression", compression);
        const std::filesystem::path path = scratch("out.ras");
        auto byName = ImageOutput::create(path.string());
        ASSERT_TRUE(byName && byName->open(path.string(), spec)) << OIIO::geterror();
        ASSERT_TRUE(byName->write_image(TypeDesc::UINT8, pixels.data()));
        ASSERT_TRUE(byName->close()) << byName->geterror();

        std::vector<unsigned char> bytes;
        IOVecOutput sink(bytes);
        IOProxy *proxy = &sink;
        auto toMemory = ImageOutput::create("ras");
        ASSERT_TRUE(toMemory && toMemory->supports("ioproxy"));
        // A copy, so that the specification used for the named file stays without a proxy.
        ImageSpec withProxy = spec;
        withProxy.attribute("oiio:ioproxy", TypeDesc::PTR, &proxy);
        ASSERT_TRUE(toMemory->open("memory.ras", withProxy)) << toMemory->geterror();
        ASSERT_TRUE(toMemory->write_image(TypeDesc::UINT8, pixels.data()));
        // The picture counts as complete only after a successful close, so the bytes are compared
        // after it.
        ASSERT_TRUE(toMemory->close()) << toMemory->geterror();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), contents(path));
        // A writer that ignored the proxy would have left a file of this name in the current
        // directory.
        EXPECT_FALSE(std::filesystem::exists("memory.ras"));
        std::string error;
        EXPECT_EQ(readFromMemory(std::vector<uint8_t>(bytes.begin(), bytes.end()), error), pixels)
            << error;
        std::filesystem::remove(path);
    }
}

TEST(OiioProxy, CutAndLyingBuffersAreErrors) {
    const std::vector<uint8_t> bytes = rasterFile();
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *says;
    };
    std::vector<uint8_t> lying = bytes;
    // Width is in bytes 4 to 7 and height in 8 to 11, high byte first. Setting the low two of each
    // gives 65535, which at 24 bits would take nearly 13 thousand million bytes of pixels.
    lying[6] = lying[10] = 0xFF;  // 65535 x 65535 in 20 KB
    lying[7] = lying[11] = 0xFF;
    // The first cut keeps the 32 header bytes and 30 rows of 304, so rows 0 to 29 are whole and
    // row 30 is the first one missing. The second stops at byte 20, inside the header.
    const std::vector<Case> cases = {
        {"rows cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32 + 304 * 30),
         "pixel data ends in row 30 of 67"},
        {"header cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), "not a raster"},
        {"far more pixels than bytes", lying, "far more than the file"},
        {"empty", {}, "not a raster"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_TRUE(readFromMemory(c.bytes, error).empty());
        // Looks for a fragment only, so the wording around it may change.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
