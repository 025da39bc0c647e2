// sunras info: what the filter's probe finds in each file, the header
// fields it leaves out, what a load shows (palette, 32-bit pad lanes) and
// whether the pixel data is complete; a line a file, or JSON.
//
// JSON keys, the same for every file and stable across releases:
//   file, width, height, depth, type, type_name, map_type, map_type_name,
//   map_length, palette_entries, compression, bytes_in_memory,
//   row_fill_byte (true/false), pad_layout and pad_lane (32-bit files;
//   null otherwise), complete (true/false; null when not measured) and
//   completeness (its words). A file that cannot be described gives
//   {"file": ..., "error": ...}.
#include <cstdio>
#include <optional>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "file_io.h"
#include "raster_file.h"
#include "raster_header.h"

namespace sunras {
namespace {

struct Completeness {
    std::optional<bool> complete;  // nothing: not measured
    std::string words;
};

struct FileDescription {
    FileInfoRecord info{};
    RasterHeaderFields header;
    RasterInspection inspection;
    bool fillByte = false;
    Completeness completeness;
};

// How much of the pixel data the file holds. Plain rows: from the file's
// size. Run-length streams are not measured here.
Completeness measureCompleteness(const RasterHeaderFields &header, uint64_t fileSize, bool fillByte) {
    if (header.type == 2) return {std::nullopt, "run-length data not measured"};
    std::optional<uint64_t> rowBytes = rasterRowBytes(header);
    if (!rowBytes) return {std::nullopt, "no row layout for this depth"};
    const uint64_t line = *rowBytes + (fillByte ? 1 : 0);
    const uint64_t needed = line * header.height;
    const uint64_t offset = pixelDataOffset(header);
    const uint64_t present = fileSize > offset ? fileSize - offset : 0;
    if (present < needed) {
        return {false, "pixel data ends in row " + std::to_string(present / line + 1) + " of " +
                           std::to_string(header.height)};
    }
    if (present > needed) return {true, std::to_string(present - needed) + " bytes after the pixel data"};
    return {true, "complete"};
}

bool describe(const std::string &path, FileDescription &d, std::string &error) {
    if (!probeRasterFile(path, d.info, error) || !readRasterHeader(path, d.header, error) ||
        !inspectRasterFile(path, d.info, d.inspection, error))
        return false;
    struct stat status {};
    uint64_t fileSize = ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    d.fillByte = rowsCarryFillByte(d.header, fileSize);
    d.completeness = measureCompleteness(d.header, fileSize, d.fillByte);
    return true;
}

const char *padLaneName(PadLane lane) { return lane == PadLane::Last ? "last" : "first"; }

std::string textLine(const std::string &name, const FileDescription &d) {
    const FileInfoRecord &info = d.info;
    const RasterHeaderFields &h = d.header;
    std::string line = name + ": " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                       " pixels, depth " + std::to_string(info.bitsPerPixel) + ", type " +
                       std::to_string(h.type) + " (" + rasterTypeName(h.type) + "), map type " +
                       std::to_string(h.mapType) + " (" + mapTypeName(h.mapType) + ", " +
                       std::to_string(h.mapLength) + " bytes), " +
                       std::to_string(d.inspection.paletteEntries) + " palette entries, compression " +
                       info.compressionName + ", " + std::to_string(info.imageSize) +
                       " bytes in memory, " + (d.fillByte ? "rows carry a fill byte" : "no fill byte");
    if (info.bitsPerPixel == 32) {
        const PadStatistics &pad = d.inspection.pad;
        std::string layout = pad.layout();
        line += layout == "first" || layout == "last"
                    ? ", pad " + layout
                    : ", pad lanes " + layout + ", taken as " + padLaneName(pad.lane());
    }
    return line + ", " + d.completeness.words;
}

nlohmann::ordered_json jsonOf(const std::string &name, const FileDescription &d) {
    const RasterHeaderFields &h = d.header;
    nlohmann::ordered_json j;
    j["file"] = name;
    j["width"] = d.info.width;
    j["height"] = d.info.height;
    j["depth"] = d.info.bitsPerPixel;
    j["type"] = h.type;
    j["type_name"] = rasterTypeName(h.type);
    j["map_type"] = h.mapType;
    j["map_type_name"] = mapTypeName(h.mapType);
    j["map_length"] = h.mapLength;
    j["palette_entries"] = d.inspection.paletteEntries;
    j["compression"] = d.info.compressionName;
    j["bytes_in_memory"] = d.info.imageSize;
    j["row_fill_byte"] = d.fillByte;
    if (d.info.bitsPerPixel == 32) {
        j["pad_layout"] = d.inspection.pad.layout();
        j["pad_lane"] = padLaneName(d.inspection.pad.lane());
    } else {
        j["pad_layout"] = nullptr;
        j["pad_lane"] = nullptr;
    }
    if (d.completeness.complete)
        j["complete"] = *d.completeness.complete;
    else
        j["complete"] = nullptr;
    j["completeness"] = d.completeness.words;
    return j;
}

}  // namespace

int runInfo(const std::vector<std::string> &files, const InfoOptions &options) {
    int result = 0;
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const std::string &name : files) {
        NamedInput input;
        std::string error;
        FileDescription d;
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
        std::string text = (files.size() == 1 ? all[0] : all).dump(2) + "\n";
        std::fputs(text.c_str(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) result = fail("standard output", "write failed");
    return result;
}

}  // namespace sunras
