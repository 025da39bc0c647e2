// Writing binary PBM, PGM, PPM (P4, P5, P6) and PAM (P7) files row by row.
#include <cstdio>

#include "image_write.h"

namespace sunras {
namespace {

// Writes a PBM, PGM, PPM or PAM picture to an OutputStream as a text header followed by rows of
// one fixed size. startPnm writes the header before it returns the writer; the caller then fills
// rowSpace and calls putRow for each row, top to bottom, and calls finish at the end. The stream
// is held by reference and must outlive the writer.
class PnmWriter final : public RowWriter {
public:
    PnmWriter(OutputStream &out, uint64_t rowBytes, uint64_t fileBytes)
        : out_(out), rowBytes_(static_cast<size_t>(rowBytes)), fileBytes_(fileBytes) {}
    uint8_t *rowSpace() override { return out_.rowSpace(rowBytes_); }
    bool putRow(std::string &error) override {
        out_.commit(rowBytes_);
        // While the stream has not failed the row counts as written. After a failure finish is
        // called for its error text, and its result becomes this row's.
        return !out_.failed() || out_.finish(error);
    }
    bool finish(std::string &error) override { return out_.finish(error); }
    std::optional<uint64_t> fileBytes() const override { return fileBytes_; }

private:
    OutputStream &out_;
    size_t rowBytes_;
    uint64_t fileBytes_;  // header and rows
};

}  // namespace

std::unique_ptr<RowWriter> startPnm(OutputStream &out, const ImagePlan &plan, uint32_t width,
                                    uint32_t height, std::string &error) {
    // Even with two ten-digit sizes the longest PAM header stays under 100 characters, so nothing
    // is cut and length is the true byte count.
    char header[200];
    int length = 0;
    switch (plan.format) {
    case ImageFormat::Pbm:
        length = std::snprintf(header, sizeof header, "P4\n%u %u\n", width, height);
        break;
    case ImageFormat::Pgm:
        length = std::snprintf(header, sizeof header, "P5\n%u %u\n255\n", width, height);
        break;
    case ImageFormat::Ppm:
        length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
        break;
    case ImageFormat::Pam: {
        const char *tupleType = "RGB";
        uint32_t depth = 3, maxValue = 255;
        switch (plan.samples) {
        case FileSamples::BinaryBytes:
            tupleType = "BLACKANDWHITE";
            depth = 1;
            maxValue = 1;
            break;
        case FileSamples::Gray:
            tupleType = "GRAYSCALE";
            depth = 1;
            break;
        case FileSamples::Rgba:
            tupleType = "RGB_ALPHA";
            depth = 4;
            break;
        default: break;
        }
        length =
            std::snprintf(header, sizeof header,
                          "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                          width, height, depth, maxValue, tupleType);
        break;
    }
    // Returns before anything has been written to the stream.
    default: error = "not a PNM format"; return nullptr;
    }
    out.write(header, static_cast<size_t>(length));
    const uint64_t rowBytes = fileRowBytes(plan.samples, width);
    // A 640 by 480 PPM with rows of 1920 bytes: 15 + 1920 * 480 = 921615.
    return std::make_unique<PnmWriter>(out, rowBytes,
                                       static_cast<uint64_t>(length) + rowBytes * height);
}

}  // namespace sunras
