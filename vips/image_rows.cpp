// A libvips image's rows for a save (image_rows.h).
#include "image_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "module.h"
#include "raster_rows.h"

namespace sunras::vips {
namespace {

// One band is black and white where libvips' loader says its file held
// one bit a sample (a 1-bit PNG, PBM, TIFF), else gray.
PictureKind kindOf(VipsImage *image) {
    int bits = 0;
    switch (image->Bands) {
    case 1:
        // The type is asked first because vips_image_get_int on a missing field would leave a
        // message in libvips' error buffer.
        if (vips_image_get_typeof(image, "bits-per-sample") != 0 &&
            vips_image_get_int(image, "bits-per-sample", &bits) == 0 && bits == 1)
            return PictureKind::Bilevel;
        return PictureKind::Gray;
    case 3: return PictureKind::Rgb;
    default: return PictureKind::Rgba;
    }
}

std::string vipsError(const char *what) {
    std::string text = std::string(what) + ": " + vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

// Two bands widen on the way out: a row 100 pixels wide is taken as 200 bytes but given as 400
// from row_.
ImageRows::ImageRows(VipsImage *image)
    : image_(image),
      bands_(image->Bands),
      imageRowBytes_(static_cast<size_t>(image->Xsize) * static_cast<size_t>(image->Bands)) {
    g_object_ref(image_);
    shape_.width = static_cast<uint32_t>(image->Xsize);
    shape_.height = static_cast<uint32_t>(image->Ysize);
    shape_.kind = kindOf(image);
    row_.resize(shape_.rowBytes());
    taken_.resize(imageRowBytes_);
}

// The order matters: cancelling makes compute() wind up, the join waits for it, and only then may
// the image its thread reads be released.
ImageRows::~ImageRows() {
    if (queue_) queue_->cancel();
    if (computer_.joinable()) computer_.join();
    g_object_unref(image_);
}

const uint8_t *ImageRows::nextRow(std::string &error) {
    if (next_ >= shape_.height) {
        error = "the save asked for more rows than the picture has";
        return nullptr;
    }
    const uint32_t y = next_++;
    // After 5 rows and a rewind, rows 0 to 4 are replayed from the spool and row 5 is the next one
    // taken from the image.
    if (y < fromImage_) return replayRow(y, error);
    const uint8_t *row = imageRow(y, error);
    if (row == nullptr) return nullptr;
    ++fromImage_;
    if (recording_ && !record(row, error)) return nullptr;
    return row;
}

bool ImageRows::rewind(std::string &) {
    // Only the reading position goes back; fromImage_ and the running computation stay where they
    // are.
    next_ = 0;
    return true;
}

int ImageRows::writeStrip(VipsRegion *region, VipsRect *area, void *rows) {
    auto &self = *static_cast<ImageRows *>(rows);
    for (int y = area->top; y < area->top + area->height; ++y) {
        uint8_t *slot = self.queue_->slot(static_cast<uint32_t>(y));
        // Returning -1 makes vips_sink_disc fail, which ends compute().
        if (slot == nullptr) return -1;
        std::memcpy(slot, regionPixel(region, 0, y), self.imageRowBytes_);
        self.queue_->commit(static_cast<uint32_t>(y));
    }
    return 0;
}

void ImageRows::compute() {
    std::string error;
    // A failure that follows a cancel is the destructor's doing, so it is not reported as an
    // error.
    if (vips_sink_disc(image_, writeStrip, this) != 0 && !queue_->cancelled())
        error = vipsError("cannot compute the picture");
    // Called on success too, with an empty error, so the reader learns that no more rows will
    // come.
    queue_->finish(error);
    vips_thread_shutdown();
}

const uint8_t *ImageRows::imageRow(uint32_t y, std::string &error) {
    if (!queue_) {
        try {
            queue_ = std::make_unique<RowRing>(imageRowBytes_, ringRows(imageRowBytes_));
            computer_ = std::thread([this] { compute(); });
        } catch (const std::exception &e) {
            error = std::string("cannot start the computation: ") + e.what();
            // The ring may exist although its thread did not start; later calls then skip the
            // start and meet this error in take().
            if (queue_) queue_->finish(error);
            return nullptr;
        }
    }
    if (!queue_->take(y, y + 1, taken_.data(), error)) return nullptr;
    if (bands_ != 2) return taken_.data();
    // Gray and alpha as RGBA.
    const uint8_t *samples = taken_.data();
    for (uint32_t x = 0; x < shape_.width; ++x) {
        uint8_t *pixel = row_.data() + size_t{x} * 4;
        // Gray 90 with alpha 128 becomes 90, 90, 90, 128.
        pixel[0] = pixel[1] = pixel[2] = samples[size_t{x} * 2];
        pixel[3] = samples[size_t{x} * 2 + 1];
    }
    return row_.data();
}

bool ImageRows::record(const uint8_t *row, std::string &error) {
    if (!spool_) {
        spool_ = std::make_unique<PrivateFile>();
        if (!spool_->create(error)) return false;
    }
    // Two-band rows arrive already widened, so a replay needs no conversion.
    if (!spool_->append(row, row_.size(), error)) return false;
    ++recorded_;
    return true;
}

const uint8_t *ImageRows::replayRow(uint32_t y, std::string &error) {
    // Rows taken after stopRecording() are not in the spool, so a rewind past that point fails
    // here.
    if (y >= recorded_) {
        error = "row " + std::to_string(y) + " cannot be read again";
        return nullptr;
    }
    // Each replay starts at row 0, so flushing there covers the rows appended before it.
    if (y == 0 && !spool_->flush(error)) return nullptr;
    const size_t bytes = row_.size();
    // Rows lie end to end in equal sizes: with 400 bytes a row, row 3 starts at byte 1200.
    const ssize_t got = spool_->readAt(uint64_t{y} * bytes, row_.data(), bytes);
    if (got != static_cast<ssize_t>(bytes)) {
        error = std::string("cannot read the kept rows again: ") +
                (got < 0 ? std::strerror(errno) : "the file is short");
        return nullptr;
    }
    return row_.data();
}

}  // namespace sunras::vips
