// A picture made smaller (or larger) while its rows arrive: a sink that
// takes the decoded rows and hands another sink the rows of the picture at
// the size asked for, holding one row of sums and one output row, never
// the picture.
//
// Each new pixel is the area average (a box filter) of the source pixels
// it covers: new column X covers source columns floor(X * W / w) up to
// floor((X + 1) * W / w), at least one, and rows alike; along a side that
// grows, a source pixel is repeated. Colors with alpha are averaged
// weighted by their alpha, so that the color of a transparent pixel does
// not bleed into its neighbours. Averages of black and white, of palette
// indexes, make no sense as such: the sink takes gray, RGB and RGBA, and
// the pipeline delivers black and white as gray and colored indexes as
// RGB. Gray is averaged as gray, and widened to the kind the other sink
// takes.
#ifndef SUNRAS_PIPELINE_SCALED_ROWS_H
#define SUNRAS_PIPELINE_SCALED_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"

namespace sunras {

class ScaledSink : public RowSink {
public:
    ScaledSink(RowSink &inner, ScaledSize size) : inner_(inner), size_(size) {}

    // A kind is averaged as it comes and widened for the inner sink where
    // it takes only wider ones (gray as RGB, RGB as RGBA): an average of a
    // gray picture costs one sample a pixel, not three.
    KindSet accepts() const override;
    std::optional<PadLane> pad() const override { return inner_.pad(); }
    bool padIsAlpha() const override { return inner_.padIsAlpha(); }
    bool start(PictureShape &shape, std::string &error) override;
    bool row(const uint8_t *samples, uint32_t y, std::string &error) override;
    bool proceed(DecodePass pass, uint32_t y, uint32_t height) override {
        return inner_.proceed(pass, y, height);
    }

private:
    // The first source row (or column) that output row (column) i of
    // count covers, out of source.
    static uint32_t firstCovered(uint32_t i, uint32_t count, uint32_t source) {
        return static_cast<uint32_t>(uint64_t{i} * source / count);
    }
    uint32_t endOfRow(uint32_t outputRow) const;
    template <uint32_t Channels>
    void addRow(const uint8_t *samples);
    template <uint32_t Channels>
    void averageInto(uint8_t *out, uint64_t rows) const;
    bool emit(uint32_t outputRow, uint64_t rows, std::string &error);

    RowSink &inner_;
    ScaledSize size_;
    PictureShape source_;
    PictureShape scaled_;
    std::vector<uint32_t> firstColumn_;  // of each output column, and the source width at the end
    std::vector<uint64_t> sums_;         // the sums of the output row being gathered
    std::vector<uint8_t> averaged_;      // the output row as averaged, when widened
    std::vector<uint8_t> out_;           // the output row, when the inner sink has no row space
    uint32_t nextRow_ = 0;               // the output row being gathered
    uint32_t gatheredFrom_ = 0;          // the first source row in sums_
};

}  // namespace sunras

#endif
