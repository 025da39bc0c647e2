// The two ends a host gives the pipeline, made to record what the pipeline
// does with them: a RowSink that takes the kinds and pad lane a test sets
// and keeps the shape, the rows and the passes it was shown, and a
// RowSource over samples in memory that counts the passes made over them.
// Files for them are written to the test's temporary folder.
#ifndef SUNRAS_TESTS_RECORDING_ENDS_H
#define SUNRAS_TESTS_RECORDING_ENDS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/pipeline.h"

namespace testends {

class RecordingSink : public sunras::RowSink {
public:
    // What the sink takes and says, set by the test.
    sunras::KindSet accepting = sunras::AllKinds;
    std::optional<sunras::PadLane> lane;
    bool laneIsAlpha = false;
    sunras::PackedBits packing = sunras::PackedBits::None;  // asked for at start
    std::optional<uint32_t> stopBefore;                     // a delivered row it stops at

    // What it was shown.
    std::optional<sunras::PictureShape> shape;
    uint32_t looked = 0;  // rows of the first look (DecodePass::Looking)
    std::vector<std::vector<uint8_t>> rows;
    bool inOrder = true;

    // 1 when the rows were delivered at once, 2 when a first look came first.
    uint32_t passes() const { return (looked > 0 ? 1u : 0u) + (shape ? 1u : 0u); }

    sunras::KindSet accepts() const override { return accepting; }
    std::optional<sunras::PadLane> pad() const override { return lane; }
    bool padIsAlpha() const override { return laneIsAlpha; }
    bool start(sunras::PictureShape &given, std::string &) override {
        given.packedBits = packing;
        shape = given;
        return true;
    }
    bool row(const uint8_t *samples, uint32_t y, std::string &) override {
        inOrder = inOrder && y == rows.size();
        rows.emplace_back(samples, samples + shape->rowBytes());
        return true;
    }
    bool proceed(sunras::DecodePass pass, uint32_t y, uint32_t) override {
        if (pass == sunras::DecodePass::Looking) ++looked;
        return pass == sunras::DecodePass::Looking || !stopBefore || y < *stopBefore;
    }
};

// height rows of width * samplesPerPixel(kind) samples, in one block.
class RecordingSource : public sunras::RowSource {
public:
    RecordingSource(const sunras::PictureShape &shape, std::vector<uint8_t> samples)
        : shape_(shape), samples_(std::move(samples)) {}

    uint32_t passes = 1;  // rewinds, and the pass before them
    uint32_t served = 0;  // rows handed out, over every pass

    const sunras::PictureShape &shape() const override { return shape_; }
    const uint8_t *nextRow(std::string &error) override {
        if (next_ >= shape_.height) {
            error = "asked for a row past the last";
            return nullptr;
        }
        ++served;
        return samples_.data() + shape_.rowBytes() * next_++;
    }
    bool rewind(std::string &) override {
        next_ = 0;
        ++passes;
        return true;
    }

private:
    sunras::PictureShape shape_;
    std::vector<uint8_t> samples_;
    uint32_t next_ = 0;
};

// bytes as the file name in the test's temporary folder, made unique to
// this process; its path.
inline std::string scratchFile(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "-" + name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return path;
    // An empty vector's data() may be null, which fwrite must not be given.
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
    return path;
}

}  // namespace testends

#endif
