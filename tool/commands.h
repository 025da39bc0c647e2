// The tool's commands. Each returns the process exit status: 0 done, 1
// failed (with a message on standard error naming the file), 3 written from
// an incomplete file (with a warning saying where its data ends).
#ifndef SUNRAS_TOOL_COMMANDS_H
#define SUNRAS_TOOL_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "image_io.h"
#include "messages.h"

namespace sunras {

// The tool's spelling of the option that sets a save's depth, in the words
// of a failure (failureText).
inline constexpr const char *DepthOption = "--depth ";

struct InfoOptions {
    bool json = false;  // one JSON object a file (an array for several)
};
// sunras info FILE...
int runInfo(const std::vector<std::string> &files, const InfoOptions &options);

// What the lane named by DecodeOptions::pad is (32-bit pictures).
enum class LaneUse {
    Found,  // no lane named: the pad lane is found, and kept as alpha where it varies
    Pad,    // the lane named is the pad, dropped: RGB out
    Alpha,  // the lane named is alpha, kept where the output holds alpha
};

struct DecodeOptions {
    std::optional<ImageFormat> format;  // else from the output's extension
    std::optional<PadLane> pad;         // else found in the picture
    LaneUse lane = LaneUse::Found;
    bool strict = false;   // an incomplete input is an error, nothing written
    bool quiet = false;    // no warnings
    bool verbose = false;  // a line for each file converted
};
// sunras decode IN OUT
int runDecode(const std::string &input, const std::string &output, const DecodeOptions &options);

struct EncodeOptions {
    std::optional<int32_t> depth;  // else the picture's natural depth
    bool runLength = false;
    bool strict = false;   // refuse samples that rounding to 8 bits changes
    bool quiet = false;    // no warnings
    bool verbose = false;  // a line for each file converted
};
// sunras encode IN OUT
int runEncode(const std::string &input, const std::string &output, const EncodeOptions &options);

// "sunras: NAME: warning: pixel data ends in row R of H, N bytes missing
// (written with the missing rows zero)" on standard error, unless quiet;
// returns 3.
int warnIncomplete(bool quiet, const std::string &name, const PixelDataExtent &extent);

}  // namespace sunras

#endif
