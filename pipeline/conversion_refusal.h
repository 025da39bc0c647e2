// Why a save's conversion was refused, as a record each host words in its
// own terms: the tool names its option "--depth 24", the Python module its
// argument "depth=24".
#ifndef SUNRAS_PIPELINE_CONVERSION_REFUSAL_H
#define SUNRAS_PIPELINE_CONVERSION_REFUSAL_H

#include <cstdint>
#include <string>

namespace sunras {

struct ConversionRefusal {
    enum class Reason {
        None,
        TooManyColors,  // more colors than the depth's palette holds
        Transparent,    // transparent pixels, where the depth has no alpha
        NotCounted,     // a streamed source without the count of its colors
        BadSource,      // a source bitmap the services cannot read (what says why)
    };
    Reason reason = Reason::None;
    int32_t depth = 0;               // the depth asked for
    uint32_t colors = 0;             // TooManyColors: the colors in use (257: more than 256)
    uint32_t capacity = 0;           // TooManyColors: the colors the depth holds
    int32_t depthThatWouldHold = 0;  // the least depth that holds the picture (0: none known)
    std::string what;                // BadSource: in words
    bool refused() const { return reason != Reason::None; }
};

// The refusal in words, with depthSpelling before the depth that would
// hold the picture: refusalText(r, "--depth ") gives "the picture has 17
// colors and depth 4 holds 16: use --depth 8 or more".
std::string refusalText(const ConversionRefusal &refusal, const std::string &depthSpelling);

}  // namespace sunras

#endif
