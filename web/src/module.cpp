// The C functions the WebAssembly module exports to JavaScript (sunras.js
// calls them). Files are paths in the module's in-memory file system, where
// JavaScript writes the bytes it was given and reads back what a save
// wrote. Results come back as JSON text, valid until the next call:
//
//   sunras_describe(path)        {"info": {...}} or {"error": {...}}
//   sunras_decode(path, pad, maxWidth, maxHeight)
//                                {"width", "height", "info", "warnings",
//                                "padNote"} or
//                                {"error"}; the RGBA rows go to
//                                Module.onRow(rowIndex, pointer, bytes, height)
//                                as they are decoded, top first (a false
//                                return stops the decode: no room for them),
//                                each decoded in place at the pointer
//                                Module.rowSpace(rowIndex, bytes, height)
//                                gives, where that is not 0
//   sunras_encode(rgba, width, height, depth, rle, path)
//                                {} or {"error"}
//
// An error is {"kind": "format"|"conversion"|"memory"|"save", "message",
// "status"}: status is the filter's (or the host's) status code, null when
// the host refused before any filter call. The info keys are those of
// `sunras info --json`, with end_row, missing_bytes and trailing_bytes.
#include <cerrno>
#include <cstdint>
#include <string>
#include <variant>

#include <emscripten.h>
#include <nlohmann/json.hpp>

#include "pipeline_adapter.h"

namespace {

using nlohmann::ordered_json;
using sunras::HostFailure;
using sunras::RasterDescription;
using sunras::web::DecodeReport;

std::string resultText;

EM_JS(int32_t, deliverRow,
      (int32_t rowIndex, const uint8_t *rgba, uint32_t rowBytes, int32_t height),
      { return Module['onRow'](rowIndex, rgba, rowBytes, height) ? 1 : 0; });

bool rowToScript(int32_t rowIndex, const uint8_t *rgba, uint32_t rowBytes, int32_t height) {
    return deliverRow(rowIndex, rgba, rowBytes, height) != 0;
}

EM_JS(uint8_t *, scriptRowSpace, (int32_t rowIndex, uint32_t rowBytes, int32_t height),
      { return Module['rowSpace'](rowIndex, rowBytes, height); });

// The kind of error JavaScript raises for a failure (sunras.js).
const char *kindName(const HostFailure &failure) {
    switch (failure.kind) {
    case HostFailure::Kind::Conversion: return "conversion";
    case HostFailure::Kind::Save:
    case HostFailure::Kind::Source: return "save";
    case HostFailure::Kind::System: return failure.systemError == ENOMEM ? "memory" : "format";
    default: return "format";
    }
}

const char *result(const ordered_json &json) {
    resultText = json.dump();
    return resultText.c_str();
}

const char *failed(const HostFailure &failure) {
    ordered_json error;
    error["kind"] = kindName(failure);
    error["message"] = sunras::failureText(failure, "depth ");
    if (failure.status == StatusSuccess)
        error["status"] = nullptr;
    else
        error["status"] = failure.status;
    return result({{"error", error}});
}

// The facts of `sunras info --json`, and where the pixel data ends.
ordered_json infoOf(const RasterDescription &d) {
    ordered_json j;
    for (const sunras::DescriptionField &field : sunras::descriptionFields(d))
        std::visit([&](const auto &value) { j[field.key] = value; }, field.value);
    j["end_row"] = d.extent.endRow;
    j["missing_bytes"] = d.extent.missingBytes();
    j["trailing_bytes"] = d.extent.trailingBytes;
    return j;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *sunras_describe(const char *path) {
    RasterDescription description;
    HostFailure failure;
    if (!sunras::web::describeFile(path, description, failure)) return failed(failure);
    return result({{"info", infoOf(description)}});
}

// pad: 0 found in the picture, 1 the first byte, 2 the last; plus 4 when
// that byte is alpha. maxWidth and maxHeight, when not 0: the picture no
// larger than that, its aspect kept, made while the rows arrive.
EMSCRIPTEN_KEEPALIVE const char *sunras_decode(const char *path, int32_t pad, uint32_t maxWidth,
                                               uint32_t maxHeight) {
    sunras::web::PadChoice choice;
    if ((pad & 3) != 0)
        choice.lane = (pad & 3) == 2 ? sunras::PadLane::Last : sunras::PadLane::First;
    choice.alpha = (pad & 4) != 0;
    DecodeReport report;
    HostFailure failure;
    std::optional<sunras::ScaledSize> bound;
    if (maxWidth != 0 && maxHeight != 0) bound = sunras::ScaledSize{maxWidth, maxHeight};
    if (!sunras::web::decodeFile(path, rowToScript, scriptRowSpace, choice, report, failure, bound))
        return failed(failure);
    ordered_json padNote = nullptr;
    if (report.padNote) padNote = *report.padNote;
    return result({{"width", report.width},
                   {"height", report.height},
                   {"info", infoOf(report.description)},
                   {"warnings", report.warnings},
                   {"padNote", padNote}});
}

EMSCRIPTEN_KEEPALIVE const char *sunras_encode(const uint8_t *rgba, uint32_t width, uint32_t height,
                                               int32_t depth, int32_t runLength, const char *path) {
    HostFailure failure;
    if (!sunras::web::encodeFile(path, rgba, width, height, depth, runLength != 0, failure))
        return failed(failure);
    return result(ordered_json::object());
}

}  // extern "C"
