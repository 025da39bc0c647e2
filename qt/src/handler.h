// The image I/O handler of raster files, for Qt 5 and Qt 6: reads through
// the filter into QImage formats that keep what the file holds (indexes
// and color tables, gray levels, 24-bit color, the 32-bit pad lane as
// alpha where it varies), writes any QImage through the filter, plain or
// run-length encoded.
//
// Qt's handlers have no error string of their own: why a read or write
// failed goes to the logging category sunras.imageformats.ras, as a
// warning, and read or write returns false.
#ifndef SUNRAS_QT_HANDLER_H
#define SUNRAS_QT_HANDLER_H

#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImageIOHandler>
#include <QLoggingCategory>
#include <QSize>

Q_DECLARE_LOGGING_CATEGORY(sunrasImageFormat)

namespace sunras::qt {

struct PreparedInput;

class RasterHandler : public QImageIOHandler {
public:
    RasterHandler();
    ~RasterHandler() override;

    // Whether a picture is still to be read: a raster file holds one, so
    // false once it has been read (or its read failed).
    bool canRead() const override;
    bool read(QImage *image) override;
    int imageCount() const override { return 1; }
    bool write(const QImage &image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant &value) override;
    bool supportsOption(ImageOption option) const override;

    // Whether the device's next bytes are a raster file's magic number
    // (peeked, not read): from the bytes already there, as Qt's own
    // handlers answer; waiting for more is the read's.
    static bool canRead(QIODevice *device);

private:
    // The device's file probed and planned, once; false (with the reason
    // kept in failure_) when it cannot be read.
    bool prepare() const;
    bool fail(const std::string &reason) const;
    // The deadline of the read's waits for a sequential device's bytes,
    // started by the first of them.
    const QDeadlineTimer &deadline() const;

    mutable std::unique_ptr<PreparedInput> input_;
    mutable std::string failure_;
    mutable std::optional<QDeadlineTimer> deadline_;
    bool done_ = false;  // the picture was read, or its read failed
    QSize scaledSize_;
    int compression_ = 0;
    QByteArray subType_;
};

}  // namespace sunras::qt

#endif
