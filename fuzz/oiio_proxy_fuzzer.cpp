// The OpenImageIO plugin's reader over any bytes in memory, as an OIIO
// program hands them over: an IOMemReader given to open through the
// configuration's oiio:ioproxy, with the input's choice of pad hint; then
// the scanlines in an order the input chooses (all at once, one by one,
// the last rows bottom to top, a strip then an earlier one), which restarts the decode
// thread; what was read written back through the writer to an IOVecOutput
// at a depth the input chooses, and that file read again.
//
// Checked: open either fails with an error or gives a spec of 1, 3 or 4
// uint8 channels of the file's size; a read that fails says why; a write
// that succeeds gives a raster file the reader opens with the same size.
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "fuzz_input.h"
#include "ras_input.h"
#include "ras_output.h"

namespace {

using fuzzing::check;
using OIIO::Filesystem::IOMemReader;
using OIIO::Filesystem::IOVecOutput;

// Pictures larger than this are opened but not read: the harness holds
// what it reads.
constexpr size_t MostSamples = size_t{1} << 24;

enum class Order { Whole, OneByOne, BottomUp, Strips };
constexpr Order Orders[] = {Order::Whole, Order::OneByOne, Order::BottomUp, Order::Strips};
constexpr const char *PadHints[] = {"", "", "first", "last"};
constexpr int Depths[] = {-1, 0, 1, 4, 8, 24, 32};

FUZZ_HARNESS std::unique_ptr<OIIO::ImageInput> openProxy(OIIO::Filesystem::IOProxy *proxy,
                                                         const char *pad, OIIO::ImageSpec &spec) {
    std::unique_ptr<OIIO::ImageInput> input(sunras::oiio::createRasInput());
    OIIO::ImageSpec config;
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    if (pad[0] != '\0') config.attribute("ras:pad", pad);
    if (input->open("memory.ras", spec, config)) return input;
    check(input->has_error(), "a failed open says why");
    (void)input->geterror();
    return nullptr;
}

// Reads rows [first, last) into pixels; false (with an error) when they
// fail. Single rows are read natively: OIIO's read_scanlines allocates a
// buffer of 64 MB for each call, which costs the sanitizer's allocator
// far more than the row.
FUZZ_HARNESS bool readRows(OIIO::ImageInput &input, int first, int last, size_t rowBytes,
                           std::vector<uint8_t> &pixels) {
    uint8_t *rows = pixels.data() + size_t(first) * rowBytes;
    const bool read = last - first == 1
                          ? input.read_native_scanline(0, 0, first, 0, rows)
                          : input.read_scanlines(0, 0, first, last, 0, 0, input.spec().nchannels,
                                                 OIIO::TypeDesc::UINT8, rows);
    if (read) return true;
    check(input.has_error(), "a failed read says why");
    (void)input.geterror();
    return false;
}

FUZZ_HARNESS bool readAll(OIIO::ImageInput &input, Order order, std::vector<uint8_t> &pixels) {
    const OIIO::ImageSpec &spec = input.spec();
    const size_t rowBytes = size_t(spec.width) * size_t(spec.nchannels);
    const int height = spec.height;
    bool ok = true;
    switch (order) {
    case Order::Whole: return readRows(input, 0, height, rowBytes, pixels);
    case Order::OneByOne:
        for (int y = 0; y < height; ++y) ok &= readRows(input, y, y + 1, rowBytes, pixels);
        return ok;
    case Order::BottomUp:
        // Each row before the last one read restarts the decode: the last
        // few rows, then the rest at once.
        for (int y = height - 1; y >= 0 && y >= height - 4; --y)
            ok &= readRows(input, y, y + 1, rowBytes, pixels);
        if (height > 4) ok &= readRows(input, 0, height - 4, rowBytes, pixels);
        return ok;
    case Order::Strips: {
        const int half = height / 2;
        ok &= readRows(input, half, height, rowBytes, pixels);
        if (half > 0) ok &= readRows(input, 0, half, rowBytes, pixels);
        return ok;
    }
    }
    return ok;
}

FUZZ_HARNESS void writeBack(const OIIO::ImageSpec &read, const std::vector<uint8_t> &pixels,
                            int depth, bool runLength) {
    std::vector<unsigned char> bytes;
    IOVecOutput sink(bytes);
    OIIO::Filesystem::IOProxy *proxy = &sink;
    OIIO::ImageSpec spec(read.width, read.height, read.nchannels, OIIO::TypeDesc::UINT8);
    spec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    if (depth >= 0) spec.attribute("ras:depth", depth);
    if (runLength) spec.attribute("compression", "rle");
    if (read.nchannels == 4) spec.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageOutput> output(sunras::oiio::createRasOutput());
    check(output->open("memory.ras", spec), "the writer opens a picture the reader gave");
    check(output->write_scanlines(0, read.height, 0, OIIO::TypeDesc::UINT8, pixels.data()),
          "the rows are spooled");
    if (!output->close()) {
        // Only a depth that cannot hold the picture is refused.
        check(depth > 0 && output->geterror().find("ras:depth") != std::string::npos,
              "a refused write names the depth that holds the picture");
        return;
    }
    IOMemReader again(bytes.data(), bytes.size());
    OIIO::ImageSpec back;
    std::unique_ptr<OIIO::ImageInput> input = openProxy(&again, "", back);
    check(input != nullptr, "a written file opens");
    check(back.width == read.width && back.height == read.height, "of the same size");
}

}  // namespace

extern "C" FUZZ_HARNESS int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::FuzzInput in(data, size);
    const Order order = in.pick(Orders);
    const char *pad = in.pick(PadHints);
    const uint8_t write = in.takeByte();
    const std::vector<uint8_t> file = in.rest();

    IOMemReader reader(file.data(), file.size());
    OIIO::ImageSpec spec;
    std::unique_ptr<OIIO::ImageInput> input = openProxy(&reader, pad, spec);
    if (!input) return 0;
    check(spec.nchannels == 1 || spec.nchannels == 3 || spec.nchannels == 4, "1, 3 or 4 channels");
    check(spec.format == OIIO::TypeDesc::UINT8, "uint8 samples");
    check(spec.width > 0 && spec.height > 0, "a picture of at least one pixel");
    const size_t samples = size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels);
    if (samples > MostSamples) return 0;
    std::vector<uint8_t> pixels(samples);
    const bool whole = readAll(*input, order, pixels);
    input->close();
    if (whole && (write & 1)) writeBack(spec, pixels, Depths[(write >> 1) % 7], write & 0x80);
    return 0;
}
