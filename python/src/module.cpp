// sunras._sunras: the Python module's native part. It drives the filter
// through the host adapter with the GIL released, and turns what comes back
// into NumPy arrays (taking over the host's pixel storage where it can) or
// into the exceptions of sunras.errors. The public API, its checks of the
// caller's arguments and its documentation are in sunras/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_adapter.h"
#include "hostlib/raster_header.h"

namespace py = pybind11;
using sunras::python::Failure;

namespace {

const char *kindName(Failure::Kind kind) {
    switch (kind) {
    case Failure::Kind::System: return "system";
    case Failure::Kind::Conversion: return "conversion";
    case Failure::Kind::Save: return "save";
    default: return "format";
    }
}

// Raises the exception sunras.errors makes of failure.
[[noreturn]] void raise(const Failure &failure, const std::string &fileName) {
    py::object make = py::module_::import("sunras.errors").attr("from_failure");
    py::object error = make(kindName(failure.kind), failure.message, failure.status,
                            failure.systemError, py::bytes(fileName));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// An array over bytes, which it keeps alive; no copy.
py::array_t<uint8_t> arrayOwning(std::vector<uint8_t> &&bytes, std::vector<py::ssize_t> shape) {
    if (bytes.empty()) return py::array_t<uint8_t>(shape);
    auto owned = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
    uint8_t *data = owned->data();
    py::capsule base(owned.get(), [](void *p) { delete static_cast<std::vector<uint8_t> *>(p); });
    owned.release();
    return py::array_t<uint8_t>(shape, data, base);
}

// The same over samples of a streamed picture.
py::array_t<uint8_t> arrayOwning(std::unique_ptr<uint8_t[]> &&samples,
                                 std::vector<py::ssize_t> shape) {
    uint8_t *data = samples.get();
    py::capsule base(data, [](void *p) { delete[] static_cast<uint8_t *>(p); });
    samples.release();
    return py::array_t<uint8_t>(shape, data, base);
}

py::object paletteArray(const std::vector<sunras::Rgb> &palette) {
    std::vector<uint8_t> bytes;
    bytes.reserve(palette.size() * 3);
    for (const sunras::Rgb &c : palette) bytes.insert(bytes.end(), {c.red, c.green, c.blue});
    return arrayOwning(std::move(bytes), {static_cast<py::ssize_t>(palette.size()), 3});
}

py::dict extentDict(const sunras::PixelDataExtent &extent) {
    py::dict d;
    d["complete"] = extent.complete();
    d["end_row"] = extent.endRow;
    d["expected_bytes"] = extent.expectedBytes;
    d["present_bytes"] = extent.presentBytes;
    d["trailing_bytes"] = extent.trailingBytes;
    d["missing_bytes"] = extent.missingBytes();
    d["message"] = extent.complete() ? std::string() : sunras::describeIncomplete(extent);
    return d;
}

py::dict probe(const std::string &fileName) {
    FileInfoRecord info{};
    sunras::RasterHeaderFields fields;
    sunras::PixelDataExtent extent;
    Failure failure;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        std::string error;
        ok = sunras::python::probeRaster(fileName, info, failure);
        if (ok && !sunras::readRasterHeader(fileName, fields, error)) {
            failure.kind = Failure::Kind::Format;
            failure.message = error;
            ok = false;
        }
        ok = ok && sunras::python::measureRaster(fileName, extent, failure);
    }
    if (!ok) raise(failure, fileName);
    py::dict d = extentDict(extent);
    d["width"] = info.width;
    d["height"] = info.height;
    d["depth"] = info.bitsPerPixel;
    d["compression"] = std::string(info.compressionName);
    d["type"] = fields.type;
    d["map_type"] = fields.mapType;
    d["map_length"] = fields.mapLength;
    d["palette_entries"] = sunras::mapEntryCount(fields);
    return d;
}

sunras::python::PadChoice padChoice(const std::string &pad) {
    if (pad == "first") return sunras::python::PadChoice::First;
    if (pad == "last") return sunras::python::PadChoice::Last;
    return sunras::python::PadChoice::Auto;
}

// The caller's array that rows may be converted straight into: a writable,
// C-contiguous uint8 array (else data is null, and the caller's Python
// side copies into it, or says why it cannot).
struct OutArray {
    uint8_t *data = nullptr;
    std::vector<py::ssize_t> shape;
};

OutArray outArray(const py::object &out) {
    OutArray into;
    if (!py::isinstance<py::array_t<uint8_t>>(out)) return into;
    auto array = py::reinterpret_borrow<py::array>(out);
    if (!(array.flags() & py::array::c_style) || !array.writeable()) return into;
    into.data = static_cast<uint8_t *>(array.mutable_data());
    into.shape.assign(array.shape(), array.shape() + array.ndim());
    return into;
}

// (pixels, palette or None, extent): mode "rgb" gives the picture, "index"
// the indexes of a file of depth 1, 4 or 8 and the palette. A streamed
// picture goes straight into out where out has its shape, and the pixels
// are out then.
py::tuple load(const std::string &fileName, const std::string &pad, const std::string &mode,
               const py::object &out) {
    const OutArray into = outArray(out);
    sunras::python::LoadedRaster raster;
    sunras::python::StreamedPicture streamed;
    sunras::Picture picture;
    std::vector<uint8_t> indexes;
    std::vector<sunras::Rgb> palette;
    sunras::PixelDataExtent extent;
    Failure failure;
    const bool indexed = mode == "index";
    bool stream = false;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = sunras::python::probeRaster(fileName, raster.info, failure);
        stream = ok && !indexed && sunras::python::streams(raster.info);
        const std::vector<py::ssize_t> streamedShape{raster.info.height, raster.info.width, 3};
        if (stream && into.data && into.shape == streamedShape) streamed.into = into.data;
        if (stream)
            ok = sunras::python::streamPicture(fileName, raster.info, streamed, failure);
        else if (ok)
            ok = sunras::python::loadRaster(fileName, raster, failure);
        if (ok && indexed && raster.info.bitsPerPixel > 8) {
            failure.kind = Failure::Kind::Format;
            failure.message = "a file of depth " + std::to_string(raster.info.bitsPerPixel) +
                              " holds colors, not indexes: read it with mode=\"rgb\"";
            ok = false;
        }
        if (ok && indexed) {
            indexes = sunras::python::indexesOf(raster);
            palette = sunras::python::paletteOf(raster);
        } else if (ok && !stream) {
            ok = sunras::python::takePicture(raster, padChoice(pad), picture, failure);
        }
        ok = ok && sunras::python::measureRaster(fileName, extent, failure);
    }
    if (!ok) raise(failure, fileName);
    const auto height = static_cast<py::ssize_t>(raster.info.height);
    const auto width = static_cast<py::ssize_t>(raster.info.width);
    if (indexed)
        return py::make_tuple(arrayOwning(std::move(indexes), {height, width}),
                              paletteArray(palette), extentDict(extent));
    const sunras::PictureKind kind = stream ? streamed.kind : picture.kind;
    std::vector<py::ssize_t> shape{height, width};
    if (sunras::samplesPerPixel(kind) > 1)
        shape.push_back(static_cast<py::ssize_t>(sunras::samplesPerPixel(kind)));
    if (streamed.into) return py::make_tuple(out, py::none(), extentDict(extent));
    py::array_t<uint8_t> pixels = stream ? arrayOwning(std::move(streamed.samples), shape)
                                         : arrayOwning(std::move(picture.samples), shape);
    return py::make_tuple(pixels, py::none(), extentDict(extent));
}

py::object readPalette(const std::string &fileName) {
    std::vector<sunras::Rgb> palette;
    int32_t depth = 0;
    Failure failure;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = sunras::python::loadPalette(fileName, palette, depth, failure);
    }
    if (!ok) raise(failure, fileName);
    if (depth > 8) return py::none();
    return paletteArray(palette);
}

// The most bytes worth keeping of an input whose first bytes are head (a
// raster header); None when head holds none.
py::object inputLimit(const py::bytes &head) {
    const std::string bytes = head;
    std::optional<sunras::RasterHeaderFields> header =
        sunras::parseRasterHeader(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    if (!header) return py::none();
    return py::int_(sunras::rasterInputLimit(*header));
}

sunras::PictureKind kindNamed(const std::string &kind) {
    if (kind == "bilevel") return sunras::PictureKind::Bilevel;
    if (kind == "gray") return sunras::PictureKind::Gray;
    if (kind == "palette") return sunras::PictureKind::Palette;
    if (kind == "rgba") return sunras::PictureKind::Rgba;
    return sunras::PictureKind::Rgb;
}

// Saves pixels (C-contiguous uint8, rows of width * samples, checked by the
// caller) of kind as fileName. The filter reads the rows from the array.
void save(const std::string &fileName, py::array_t<uint8_t, py::array::c_style> pixels,
          const std::string &kind, int32_t depth, bool runLength, py::object palette) {
    sunras::python::PictureView picture;
    picture.kind = kindNamed(kind);
    picture.height = static_cast<uint32_t>(pixels.shape(0));
    picture.width = static_cast<uint32_t>(pixels.ndim() > 1 ? pixels.shape(1) : 0);
    picture.samples = pixels.data();
    if (!palette.is_none()) {
        auto entries = palette.cast<py::array_t<uint8_t, py::array::c_style>>();
        const uint8_t *e = entries.data();
        for (py::ssize_t i = 0; i < entries.shape(0); ++i)
            picture.palette.push_back({e[3 * i], e[3 * i + 1], e[3 * i + 2]});
    }
    Failure failure;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = sunras::python::savePicture(fileName, std::move(picture), depth, runLength, failure);
    }
    if (!ok) raise(failure, fileName);
}

}  // namespace

PYBIND11_MODULE(_sunras, m) {
    m.doc() = "The native part of sunras: the filter driven through the shared host code.";
    m.def("probe", &probe, py::arg("path"));
    m.def("load", &load, py::arg("path"), py::arg("pad"), py::arg("mode"),
          py::arg("out") = py::none());
    m.def("read_palette", &readPalette, py::arg("path"));
    m.def("input_limit", &inputLimit, py::arg("head"));
    m.def("save", &save, py::arg("path"), py::arg("pixels"), py::arg("kind"), py::arg("depth"),
          py::arg("rle"), py::arg("palette"));
}
