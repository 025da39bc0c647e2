// sunras info: what the filter's probe finds in each file, the header
// fields it leaves out, what a load shows (palette, 32-bit pad lanes) and
// whether the pixel data is complete; a line a file, or JSON.
//
// JSON keys, the same for every file and stable across releases:
//   file, width, height, depth, type, type_name, map_type, map_type_name,
//   map_length, palette_entries, compression, bytes_in_memory,
//   row_fill_byte (true/false), pad_layout and pad_lane (32-bit files;
//   null otherwise), complete (true/false) and completeness (the same in
//   words: "complete", "pixel data ends in row R of H, N bytes missing",
//   "N bytes after the pixel data"). A file that cannot be described gives
//   {"file": ..., "error": ...}. JSON text is UTF-8: in a file name (or a
//   message) that is not, each byte that is no UTF-8 is U+FFFD.
#include <cstdio>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "file_io.h"
#include "pipeline/pipeline.h"

namespace sunras {
namespace {

// The file opened once: the probe, the header, the measure and the load
// that inspects it all read that one file.
bool describe(const std::string &path, RasterDescription &d, std::string &error) {
    HostFailure failure;
    if (describeRaster(path, {}, d, failure)) return true;
    error = failureText(failure, DepthOption);
    return false;
}

std::string textLine(const std::string &name, const RasterDescription &d) {
    const FileInfoRecord &info = d.info;
    const RasterHeaderFields &h = d.header;
    std::string line =
        name + ": " + std::to_string(info.width) + " x " + std::to_string(info.height) +
        " pixels, depth " + std::to_string(info.bitsPerPixel) + ", type " + std::to_string(h.type) +
        " (" + rasterTypeName(h.type) + "), map type " + std::to_string(h.mapType) + " (" +
        mapTypeName(h.mapType) + ", " + std::to_string(h.mapLength) + " bytes), " +
        std::to_string(d.paletteEntries) + " palette entries, compression " + info.compressionName +
        ", " + std::to_string(d.bytesInMemory) + " bytes in memory, " +
        (rowsCarryFillByte(d.extent) ? "rows carry a fill byte" : "no fill byte");
    if (info.bitsPerPixel == 32) {
        const PadStatistics &pad = d.pad;
        std::string layout = pad.layout();
        if (pad.ambiguous())
            line += pad.bothVary()                ? ", alpha first (ambiguous: or alpha last)"
                    : pad.lane() == PadLane::Last ? ", pad last (ambiguous: or alpha first)"
                                                  : ", alpha first (ambiguous: or pad last)";
        else if (layout == "first")
            line += ", pad first";
        else
            line += ", pad lanes " + layout + ", taken as " + padLaneName(pad.lane());
    }
    return line + ", " + completenessWords(d.extent);
}

nlohmann::ordered_json jsonOf(const std::string &name, const RasterDescription &d) {
    nlohmann::ordered_json j;
    j["file"] = name;
    for (const DescriptionField &field : descriptionFields(d))
        std::visit([&](const auto &value) { j[field.key] = value; }, field.value);
    return j;
}

}  // namespace

int runInfo(const std::vector<std::string> &files, const InfoOptions &options) {
    int result = 0;
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const std::string &name : files) {
        NamedInput input;
        std::string error;
        RasterDescription d;
        if (!input.open(name, error) || !describe(input.path(), d, error)) {
            result = fail(name, error);
            if (options.json) all.push_back({{"file", name}, {"error", error}});
            continue;
        }
        if (options.json) {
            all.push_back(jsonOf(name, d));
        } else {
            std::string line = textLine(name, d) + "\n";
            std::fputs(line.c_str(), stdout);
        }
    }
    if (options.json) {
        std::string text =
            all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        std::fputs(text.c_str(), stdout);
    }
    return result;  // standard output is checked as the command ends
}

}  // namespace sunras
