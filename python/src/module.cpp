// sunras._sunras: the Python module's native part. It drives the filter
// through the host pipeline (pipeline_adapter.h) with the GIL released, and
// turns what comes back into NumPy arrays (taking over the decoded samples)
// or into the exceptions of sunras.errors. The public API, its checks of the
// caller's arguments and its documentation are in sunras/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline_adapter.h"
#include "raster/format.h"

namespace py = pybind11;
using sunras::HostFailure;

namespace {

// The kind of exception sunras.errors makes of a failure.
const char *kindName(HostFailure::Kind kind) {
    switch (kind) {
    case HostFailure::Kind::System: return "system";
    case HostFailure::Kind::Conversion:
    case HostFailure::Kind::Source: return "conversion";
    case HostFailure::Kind::Save: return "save";
    default: return "format";
    }
}

// Raises the exception sunras.errors makes of failure, worded for Python.
[[noreturn]] void raise(const HostFailure &failure, const std::string &fileName) {
    const std::string message = sunras::failureText(failure, "depth=");
    // Messages may hold file names that are not UTF-8: decoded as Python
    // decodes file names (surrogateescape), never refused.
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) throw py::error_already_set();
    py::object make = py::module_::import("sunras.errors").attr("from_failure");
    py::object error = make(kindName(failure.kind), text, failure.status, failure.systemError,
                            py::bytes(fileName));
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

// The same over decoded samples.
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

py::dict extentDict(const std::optional<sunras::PixelDataExtent> &measured) {
    sunras::PixelDataExtent extent;
    if (measured) extent = *measured;
    py::dict d;
    d["complete"] = extent.complete();
    d["end_row"] = extent.endRow;
    d["height"] = extent.height;
    d["expected_bytes"] = extent.expectedBytes;
    d["present_bytes"] = extent.presentBytes;
    d["trailing_bytes"] = extent.trailingBytes;
    d["missing_bytes"] = extent.missingBytes();
    d["message"] = extent.complete() ? std::string() : sunras::describeIncomplete(extent);
    return d;
}

// A reader's source as the Python side gives it: a file name (bytes), a
// descriptor (int) that it holds open while the call runs, the file's
// bytes (a memoryview), or a HeldInput of a file object's bytes; and the
// view that keeps a buffer's bytes in place while the call runs.
struct SourceOf {
    sunras::python::RasterSource source;
    std::optional<py::buffer_info> view;

    explicit SourceOf(const py::object &path) {
        if (py::isinstance<py::int_>(path)) {
            source.descriptor = path.cast<int>();
        } else if (py::isinstance<sunras::HeldInput>(path)) {
            source.held = &path.cast<sunras::HeldInput &>();
        } else if (py::isinstance<py::memoryview>(path)) {
            view = py::reinterpret_borrow<py::buffer>(path).request();
            static const uint8_t none = 0;
            source.bytes = view->ptr != nullptr ? static_cast<const uint8_t *>(view->ptr) : &none;
            source.size = static_cast<uint64_t>(view->size * view->itemsize);
        } else {
            source.fileName = path.cast<std::string>();
        }
    }
};

py::dict probe(const py::object &path) {
    const SourceOf of(path);
    const sunras::python::RasterSource &source = of.source;
    sunras::RasterDescription description;
    HostFailure failure;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = sunras::python::describeRaster(source, description, failure);
    }
    if (!ok) raise(failure, source.fileName);
    const FileInfoRecord &info = description.info;
    const sunras::RasterHeaderFields &fields = description.header;
    py::dict d = extentDict(description.extent);
    d["width"] = info.width;
    d["height"] = info.height;
    d["depth"] = info.bitsPerPixel;
    d["compression"] = std::string(info.compressionName);
    d["type"] = fields.type;
    d["map_type"] = fields.mapType;
    d["map_length"] = fields.mapLength;
    d["palette_entries"] = description.paletteEntries;
    return d;
}

std::optional<sunras::PadLane> padChoice(const std::string &pad) {
    if (pad == "first") return sunras::PadLane::First;
    if (pad == "last") return sunras::PadLane::Last;
    return std::nullopt;
}

// The caller's array that rows may be decoded straight into: a writable,
// C-contiguous uint8 array (else none, and the caller's Python side copies
// into it, or says why it cannot).
void decodeInto(const py::object &out, sunras::python::DecodedPicture &picture) {
    if (!py::isinstance<py::array_t<uint8_t>>(out)) return;
    auto array = py::reinterpret_borrow<py::array>(out);
    if (!(array.flags() & py::array::c_style) || !array.writeable()) return;
    picture.into = static_cast<uint8_t *>(array.mutable_data());
    picture.intoDimensions.assign(array.shape(), array.shape() + array.ndim());
}

// (pixels, palette or None, extent): mode "rgb" gives the picture, "index"
// the indexes of a file of depth 1, 4 or 8 and the palette. The picture
// goes straight into out where out has its shape, and the pixels are out
// then.
// With max_size, a (width, height) bound, the picture no larger than it
// (the aspect kept), made while the rows arrive.
py::tuple load(const py::object &path, const std::string &pad, const std::string &mode,
               const py::object &out, const py::object &maxSize) {
    const SourceOf of(path);
    const sunras::python::RasterSource &source = of.source;
    sunras::python::DecodedPicture picture;
    decodeInto(out, picture);
    HostFailure failure;
    const bool indexed = mode == "index";
    std::optional<sunras::ScaledSize> bound;
    if (!maxSize.is_none()) {
        const auto [width, height] = maxSize.cast<std::pair<uint32_t, uint32_t>>();
        bound = sunras::ScaledSize{width, height};
    }
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok =
            sunras::python::decodePicture(source, indexed, padChoice(pad), picture, failure, bound);
    }
    if (!ok) raise(failure, source.fileName);
    const sunras::PictureShape &shape = picture.shape;
    py::object palette = indexed ? paletteArray(shape.palette) : py::none();
    // The extent's dict also carries what the read has to warn of.
    py::dict extent = extentDict(picture.extent);
    extent["pad_warning"] = picture.ambiguousPad.value_or(std::string());
    if (picture.wentInto) return py::make_tuple(out, palette, extent);
    std::vector<py::ssize_t> dimensions;
    for (int64_t d : sunras::python::dimensionsOf(shape))
        dimensions.push_back(static_cast<py::ssize_t>(d));
    py::array_t<uint8_t> pixels = arrayOwning(std::move(picture.samples), dimensions);
    return py::make_tuple(pixels, palette, extent);
}

py::object readPalette(const py::object &path) {
    const SourceOf of(path);
    const sunras::python::RasterSource &source = of.source;
    std::vector<sunras::Rgb> palette;
    int32_t depth = 0;
    HostFailure failure;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = sunras::python::loadPalette(source, palette, depth, failure);
    }
    if (!ok) raise(failure, source.fileName);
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

// The picture of pixels (C-contiguous uint8, rows of width * samples,
// checked by the caller) of kind, with its palette.
sunras::python::PictureView pictureOf(const py::array_t<uint8_t, py::array::c_style> &pixels,
                                      const std::string &kind, const py::object &palette) {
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
    return picture;
}

// Saves pixels of kind as fileName, in place of the file of that name, put
// there only when complete. The filter reads the rows from the array.
// What the file could not keep, in words ("" when nothing).
std::string save(const std::string &fileName, py::array_t<uint8_t, py::array::c_style> pixels,
                 const std::string &kind, int32_t depth, bool runLength, py::object palette) {
    const sunras::python::PictureView picture = pictureOf(pixels, kind, palette);
    HostFailure failure;
    std::string warning;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = sunras::python::writePicture(fileName, picture, depth, runLength, warning, failure);
    }
    if (!ok) raise(failure, fileName);
    return warning;
}

// The same into a private file: its descriptor, at its start, which the
// caller reads and closes, and what the file could not keep. Failures name
// no file.
py::tuple savePrivate(py::array_t<uint8_t, py::array::c_style> pixels, const std::string &kind,
                      int32_t depth, bool runLength, py::object palette) {
    const sunras::python::PictureView picture = pictureOf(pixels, kind, palette);
    HostFailure failure;
    int descriptor = -1;
    std::string warning;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = sunras::python::savePrivate(picture, depth, runLength, descriptor, warning, failure);
    }
    if (!ok) raise(failure, "");
    return py::make_tuple(descriptor, warning);
}

// Takes a file object's next bytes into held; OSError (MemoryError for
// memory) when they cannot be kept.
void takeBytes(sunras::HeldInput &held, const py::buffer &bytes) {
    const py::buffer_info view = bytes.request();
    std::string error;
    if (held.take(static_cast<const uint8_t *>(view.ptr),
                  static_cast<size_t>(view.size * view.itemsize), error))
        return;
    if (held.inFile())
        PyErr_SetString(PyExc_OSError, error.c_str());
    else
        PyErr_NoMemory();
    throw py::error_already_set();
}

}  // namespace

PYBIND11_MODULE(_sunras, m) {
    m.doc() = "The native part of sunras: the filter driven through the shared host code.";
    m.attr("LARGEST_SIDE") = raster::LargestSide;
    m.attr("MAGIC") =
        py::bytes(reinterpret_cast<const char *>(raster::RasterMagic), sizeof raster::RasterMagic);
    m.def("probe", &probe, py::arg("path"));
    m.def("load", &load, py::arg("path"), py::arg("pad"), py::arg("mode"),
          py::arg("out") = py::none(), py::arg("max_size") = py::none());
    m.def("read_palette", &readPalette, py::arg("path"));
    m.def("input_limit", &inputLimit, py::arg("head"));
    m.def("save", &save, py::arg("path"), py::arg("pixels"), py::arg("kind"), py::arg("depth"),
          py::arg("rle"), py::arg("palette"));
    m.def("save_private", &savePrivate, py::arg("pixels"), py::arg("kind"), py::arg("depth"),
          py::arg("rle"), py::arg("palette"));
    // The bytes of a file object read once: held in memory as far as its
    // header's rows reach (in a private file past a size no memory should
    // hold), then read by the calls above in place of a name, once.
    py::class_<sunras::HeldInput>(m, "HeldInput")
        .def(py::init<>())
        .def("wanted", &sunras::HeldInput::wanted)
        .def("take", &takeBytes, py::arg("bytes"));
}
