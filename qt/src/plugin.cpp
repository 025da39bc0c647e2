// The Qt image format plugin of raster files: one handler for the keys of
// sunras.json (SUNRAS_QT_KEYS, the same list, given by the build).
#include <QByteArray>
#include <QIODevice>
#include <QImageIOPlugin>
#include <QList>

#include "handler.h"

namespace sunras::qt {

class RasterPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "sunras.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override {
        static const QList<QByteArray> keys = QByteArray(SUNRAS_QT_KEYS).split(',');
        if (keys.contains(format.toLower())) return CanRead | CanWrite;
        if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
        Capabilities capabilities;
        if (device->isReadable() && RasterHandler::canRead(device)) capabilities |= CanRead;
        if (device->isWritable()) capabilities |= CanWrite;
        return capabilities;
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override {
        auto *handler = new RasterHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

}  // namespace sunras::qt

#include "plugin.moc"
