// The C functions the WebAssembly module exports to JavaScript (sunras.js
// calls them). Files are paths in the module's in-memory file system, where
// JavaScript writes the bytes it was given and reads back what a save
// wrote. Results come back as JSON text, valid until the next call:
//
//   sunras_describe(path)        {"info": {...}} or {"error": {...}}
//   sunras_decode(path)          {"width", "height", "info", "warnings"} or
//                                {"error"}; the RGBA rows at sunras_pixels()
//                                until sunras_release()
//   sunras_encode(rgba, width, height, depth, rle, path)
//                                {} or {"error"}
//
// An error is {"kind": "format"|"conversion"|"memory"|"save", "message",
// "status"}: status is the filter's (or the host's) status code, null when
// the host refused before any filter call. The info keys are those of
// `sunras info --json`, with end_row, missing_bytes and trailing_bytes.
#include <cstdint>
#include <string>

#include <emscripten.h>
#include <nlohmann/json.hpp>

#include "host_adapter.h"

namespace {

using nlohmann::ordered_json;
using sunras::web::DecodedPicture;
using sunras::web::Description;
using sunras::web::Failure;

std::string resultText;
DecodedPicture decoded;

EM_JS(void, reportProgress, (int32_t rowsDone, int32_t height), {
    if (Module['onProgress']) Module['onProgress'](rowsDone, height);
});

void progressToScript(int32_t rowsDone, int32_t height) { reportProgress(rowsDone, height); }

const char *kindName(Failure::Kind kind) {
    switch (kind) {
    case Failure::Kind::Conversion: return "conversion";
    case Failure::Kind::Memory: return "memory";
    case Failure::Kind::Save: return "save";
    default: return "format";
    }
}

const char *result(const ordered_json &json) {
    resultText = json.dump();
    return resultText.c_str();
}

const char *failed(const Failure &failure) {
    ordered_json error;
    error["kind"] = kindName(failure.kind);
    error["message"] = failure.message;
    if (failure.status == StatusSuccess)
        error["status"] = nullptr;
    else
        error["status"] = failure.status;
    return result({{"error", error}});
}

ordered_json infoOf(const Description &d) {
    const sunras::RasterHeaderFields &h = d.header;
    ordered_json j;
    j["width"] = d.info.width;
    j["height"] = d.info.height;
    j["depth"] = d.info.bitsPerPixel;
    j["type"] = h.type;
    j["type_name"] = sunras::rasterTypeName(h.type);
    j["map_type"] = h.mapType;
    j["map_type_name"] = sunras::mapTypeName(h.mapType);
    j["map_length"] = h.mapLength;
    j["palette_entries"] = d.paletteEntries;
    j["compression"] = d.info.compressionName;
    j["bytes_in_memory"] = d.info.imageSize;
    j["row_fill_byte"] = sunras::rowsCarryFillByte(d.extent);
    if (d.info.bitsPerPixel == 32) {
        j["pad_layout"] = d.pad.layout();
        j["pad_lane"] = sunras::padLaneName(d.pad.lane());
    } else {
        j["pad_layout"] = nullptr;
        j["pad_lane"] = nullptr;
    }
    j["complete"] = sunras::isComplete(d.extent);
    j["completeness"] = sunras::completenessWords(d.extent);
    j["end_row"] = d.extent.endRow;
    j["missing_bytes"] = d.extent.missingBytes();
    j["trailing_bytes"] = d.extent.trailingBytes;
    return j;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *sunras_describe(const char *path) {
    Description description;
    Failure failure;
    if (!sunras::web::describeFile(path, description, failure)) return failed(failure);
    return result({{"info", infoOf(description)}});
}

EMSCRIPTEN_KEEPALIVE const char *sunras_decode(const char *path) {
    decoded = DecodedPicture{};
    Failure failure;
    if (!sunras::web::decodeFile(path, decoded, progressToScript, failure)) return failed(failure);
    return result({{"width", decoded.width},
                   {"height", decoded.height},
                   {"info", infoOf(decoded.description)},
                   {"warnings", decoded.warnings}});
}

EMSCRIPTEN_KEEPALIVE uint8_t *sunras_pixels() { return decoded.rgba.get(); }

EMSCRIPTEN_KEEPALIVE void sunras_release() { decoded = DecodedPicture{}; }

EMSCRIPTEN_KEEPALIVE const char *sunras_encode(const uint8_t *rgba, uint32_t width, uint32_t height,
                                               int32_t depth, int32_t runLength, const char *path) {
    Failure failure;
    if (!sunras::web::encodeFile(path, rgba, width, height, depth, runLength != 0, failure))
        return failed(failure);
    return result(ordered_json::object());
}

}  // extern "C"
