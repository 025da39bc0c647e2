// The Qt image format plugin through Qt's own readers and writers
// (QImageReader, QImageWriter, QImage), as Qt programs meet it: the plugin is
// found through QT_PLUGIN_PATH (the build folder), beside Qt's own plugins.
// The same source is built against Qt 5 and Qt 6.
//
// Other programs check what the plugin writes: the sunras tool (SUNRAS_TOOL)
// describes and decodes it, netpbm's rasttopnm (SUNRAS_RASTTOPNM) decodes it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMovie>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include "support/raster_bytes.h"

namespace {

const QString CorpusDir = QStringLiteral(SUNRAS_CORPUS_DIR);

// The warnings of the plugin's logging category since the last take.
QStringList pluginWarnings;
QtMessageHandler defaultHandler = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (context.category != nullptr && qstrcmp(context.category, "sunras.imageformats.ras") == 0)
        pluginWarnings << message;
    else if (defaultHandler != nullptr)
        defaultHandler(type, context, message);
}

QString takeWarnings() {
    QString all = pluginWarnings.join(QStringLiteral("\n"));
    pluginWarnings.clear();
    return all;
}

QImage argb(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32); }

// Pixels compared as colors: with alpha, or red, green and blue alone.
::testing::AssertionResult sameColors(const QImage &actual, const QImage &expected, bool alpha) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << ", expected "
               << expected.width() << "x" << expected.height();
    const QImage a = argb(actual), e = argb(expected);
    const QRgb mask = alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & mask) != (e.pixel(x, y) & mask))
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << std::hex << a.pixel(x, y)
                       << ", expected " << e.pixel(x, y);
    return ::testing::AssertionSuccess();
}

QImage readPng(const QString &path) { return QImageReader(path, "png").read(); }

// Runs a program; its standard output in out. The exit code, -1 when it
// did not run.
int run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return -1;
    if (out != nullptr) *out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

QJsonObject describe(const QString &path) {
    QByteArray out;
    EXPECT_EQ(run(QStringLiteral(SUNRAS_TOOL),
                  {QStringLiteral("info"), QStringLiteral("--json"), path}, &out),
              0);
    // One object, or an array of one (the tool's output for a file).
    const QJsonDocument document = QJsonDocument::fromJson(out);
    return document.isArray() ? document.array().first().toObject() : document.object();
}

long maxResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A test picture of width x height: every pixel its own mix of a few values,
// so that rows and columns cannot be swapped unseen.
QImage colorful(int width, int height, bool alpha) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgba((x * 7 + y) & 255, (y * 13) & 255, (x * y) & 255,
                                 alpha ? (x * 3 + y * 5) & 255 : 255));
    return image;
}

QImage withTable(const QImage &image, int colors) {
    QVector<QRgb> table;
    for (int i = 0; i < colors; ++i) table << qRgb((i * 53) & 255, (i * 101) & 255, (i * 31) & 255);
    QImage indexed(image.size(), QImage::Format_Indexed8);
    indexed.setColorTable(table);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            indexed.scanLine(y)[x] = static_cast<uchar>((x + 3 * y) % colors);
    return indexed;
}

// The 32-byte header of a raster file, big-endian words.
QByteArray header(uint32_t width, uint32_t height, uint32_t depth, uint32_t length, uint32_t type,
                  uint32_t mapType, uint32_t mapLength) {
    const std::vector<uint8_t> bytes =
        testbytes::header({width, height, depth, length, type, mapType, mapLength});
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
}

// A connected pair of local sockets: this end as a QLocalSocket, the other
// a descriptor that a thread of the test feeds or drains.
class SocketPair {
public:
    SocketPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        socket_.setSocketDescriptor(ends[0]);
        peer_ = ends[1];
    }
    ~SocketPair() {
        socket_.abort();  // a peer still blocked in send or recv is let go
        if (thread_.joinable()) thread_.join();
        if (peer_ >= 0) ::close(peer_);
    }
    QLocalSocket &socket() { return socket_; }

    // The peer sends bytes after a pause (so that the first look at the
    // socket finds nothing), in pieces, then closes its end.
    void feed(const QByteArray &bytes) {
        thread_ = std::thread([this, bytes] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (qsizetype sent = 0; sent < bytes.size();) {
                const ssize_t put = ::send(
                    peer_, bytes.constData() + sent,
                    static_cast<size_t>(qMin<qsizetype>(4096, bytes.size() - sent)), MSG_NOSIGNAL);
                if (put <= 0) break;
                sent += put;
            }
            ::shutdown(peer_, SHUT_WR);
        });
    }

    // The peer takes what comes until this end closes; received once done.
    void drain() {
        thread_ = std::thread([this] {
            char block[4096];
            for (ssize_t got; (got = ::recv(peer_, block, sizeof block, 0)) > 0;)
                received_.append(block, static_cast<int>(got));
        });
    }
    QByteArray received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    QLocalSocket socket_;
    int peer_ = -1;
    std::thread thread_;
    QByteArray received_;
};

// ---------------------------------------------------------------------------
// The plugin as Qt lists it.

TEST(QtPlugin, AnswersToItsKeysAndMimeType) {
    const QList<QByteArray> read = QImageReader::supportedImageFormats();
    const QList<QByteArray> written = QImageWriter::supportedImageFormats();
    for (const char *key : {"ras", "sun", "rs", "im1", "im8", "im24", "im32"}) {
        EXPECT_TRUE(read.contains(key)) << key;
        EXPECT_TRUE(written.contains(key)) << key;
    }
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-sun-raster"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-sun-raster"));
}

// The plugin that reads is the copy in the folder QT_PLUGIN_PATH names first
// (the build's), never one installed in Qt's own plugin folder, which Qt
// also searches: of the plugin files mapped after a read, the one of this
// project is under that folder, and there is no other.
TEST(QtPlugin, IsTheCopyQtPluginPathNames) {
    const QString first = qEnvironmentVariable("QT_PLUGIN_PATH").section(QLatin1Char(':'), 0, 0);
    const QString pluginPath = QDir(first).canonicalPath();
    ASSERT_FALSE(pluginPath.isEmpty()) << "QT_PLUGIN_PATH names no folder";
    QByteArray file = header(2, 2, 8, 4, 1, 0, 0) + QByteArray(4, '\x40');
    QBuffer buffer(&file);
    ASSERT_FALSE(QImageReader(&buffer, "ras").read().isNull());

    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    QStringList mapped;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && path.endsWith(QStringLiteral("/imageformat_sunras.so")) &&
            !mapped.contains(path))
            mapped << path;
    }
    ASSERT_EQ(mapped.size(), 1) << mapped.join(QStringLiteral(" ")).toStdString();
    EXPECT_TRUE(QFileInfo(mapped.front()).canonicalFilePath().startsWith(pluginPath + u'/'))
        << mapped.front().toStdString() << " is not under " << pluginPath.toStdString();
}

// ---------------------------------------------------------------------------
// The corpus: files other programs wrote, against their reference PNGs.

struct CorpusCase {
    const char *file;
    QImage::Format format;
    const char *subType;
    // Part of the warning a read gives (nullptr: none).
    const char *warning = nullptr;
};

const CorpusCase CorpusCases[] = {
    // Its last byte holds one value and its first varies: both pad layouts
    // fit, and the read says which it took (as sunras decode warns).
    {"sunrast-samples/32bpp.ras", QImage::Format_RGB32, "standard",
     "ambiguous: the last byte of each pixel holds one value"},
    {"sunrast-samples/4bpp.ras", QImage::Format_Indexed8, "standard"},
    {"sunrast-samples/gray.ras", QImage::Format_Grayscale8, "standard"},
    {"sunrast-samples/lena-1bit-raw.sun", QImage::Format_Mono, "standard"},
    {"sunrast-samples/lena-1bit-rle.sun", QImage::Format_Mono, "rle"},
    {"sunrast-samples/lena-8bit-raw.sun", QImage::Format_Indexed8, "standard"},
    {"sunrast-samples/lena-8bit-rle.sun", QImage::Format_Indexed8, "rle"},
    {"sunrast-samples/lena-24bit-raw.sun", QImage::Format_RGB888, "standard"},
    {"sunrast-samples/lena-24bit-rle.sun", QImage::Format_RGB888, "rle"},
    {"zigimg-fixtures/sample-blackwhite.ras", QImage::Format_Mono, "standard"},
    {"zigimg-fixtures/sample-8bit.ras", QImage::Format_Indexed8, "standard"},
    {"zigimg-fixtures/sample-8bit-grayscale.ras", QImage::Format_Grayscale8, "standard"},
    {"zigimg-fixtures/sample-bgr24.ras", QImage::Format_RGB888, "standard"},
    {"zigimg-fixtures/sample-rgb24.ras", QImage::Format_RGB888, "rgb"},
    {"zigimg-fixtures/sample-24bit-bgr-rle.ras", QImage::Format_RGB888, "rle"},
    // The pad lane varies (it holds alpha, the reference only the colors).
    {"zigimg-fixtures/sample-xrgb32.ras", QImage::Format_ARGB32, "rgb"},
};

class Corpus : public ::testing::TestWithParam<CorpusCase> {
protected:
    QString path() const { return CorpusDir + QLatin1Char('/') + QLatin1String(GetParam().file); }
    QString reference() const {
        QString p = path();
        return p.left(p.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".png");
    }
    // The warnings since the last take: the file's own, or none.
    void expectTheWarning() const {
        const QString warnings = takeWarnings();
        if (GetParam().warning == nullptr) {
            EXPECT_EQ(warnings, QString());
        } else {
            EXPECT_TRUE(warnings.contains(QLatin1String(GetParam().warning)))
                << warnings.toStdString();
        }
    }
    void SetUp() override {
        if (!QFile::exists(path())) GTEST_SKIP() << "no corpus at " << CorpusDir.toStdString();
    }
};

TEST_P(Corpus, ReadsTheReferencePixelsInItsFormat) {
    QImageReader reader(path());
    EXPECT_EQ(reader.format(), "ras");
    const QImage expected = readPng(reference());
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(reader.size(), expected.size());
    EXPECT_EQ(reader.imageFormat(), GetParam().format);
    EXPECT_EQ(reader.subType(), GetParam().subType);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.format(), GetParam().format);
    EXPECT_TRUE(sameColors(image, expected, false));
    expectTheWarning();
}

TEST_P(Corpus, ReadsFromBuffersAtTheirPosition) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QImage fromFile(path());
    // From the start, and after bytes of something else.
    for (const QByteArray &before : {QByteArray(), QByteArray("leading")}) {
        QByteArray data = before + bytes;
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        buffer.seek(before.size());
        QImageReader reader(&buffer);  // no format: told from the bytes
        EXPECT_TRUE(reader.canRead());
        EXPECT_EQ(reader.format(), "ras");
        EXPECT_EQ(buffer.pos(), before.size()) << "canRead peeks, it does not read";
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image, fromFile);
    }
    // A file positioned after other bytes (its descriptor cannot stand
    // for it: the bytes are copied from its position).
    QTemporaryDir dir;
    QFile shifted(dir.filePath(QStringLiteral("shifted")));
    ASSERT_TRUE(shifted.open(QIODevice::ReadWrite));
    shifted.write(QByteArray("leading") + bytes);
    shifted.seek(7);
    QImageReader fromShifted(&shifted);
    EXPECT_EQ(fromShifted.read(), fromFile);
    // QImage::loadFromData, as programs holding bytes do.
    QImage loaded;
    EXPECT_TRUE(loaded.loadFromData(bytes));
    EXPECT_EQ(loaded, fromFile);
}

// Sequential devices, whose bytes come as the writer sends them: a socket
// (told from its bytes, and named "ras") and a process's output.
TEST_P(Corpus, ReadsFromSocketsAndProcessesAsTheBytesCome) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QImage fromFile(path());
    for (const QByteArray &format : {QByteArray(), QByteArray("ras")}) {
        SCOPED_TRACE(format.isEmpty() ? "told from the bytes" : "named ras");
        SocketPair pair;
        pair.feed(bytes);
        // Told from the bytes that are there, as Qt's own handlers tell: the
        // first ones must have come. Named, the read waits for them.
        if (format.isEmpty()) {
            ASSERT_TRUE(pair.socket().waitForReadyRead(10000));
        }
        QImageReader reader(&pair.socket(), format);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << takeWarnings().toStdString();
        EXPECT_EQ(image, fromFile);
    }
    QProcess cat;
    cat.start(QStringLiteral("cat"), {path()});
    ASSERT_TRUE(cat.waitForReadyRead(10000));
    QImageReader reader(&cat);
    EXPECT_EQ(reader.read(), fromFile) << takeWarnings().toStdString();
    cat.waitForFinished();  // false when it has already ended
    expectTheWarning();
}

// The picture at size, each pixel the average of the pixels it covers
// (columns x * W / w up to (x + 1) * W / w, at least one; rows alike),
// colors weighted by alpha, rounded to the nearest.
QImage areaAverage(const QImage &picture, QSize size) {
    const QImage from = argb(picture);
    QImage out(size, QImage::Format_ARGB32);
    auto span = [](int i, int count, int source) {
        const int first = static_cast<int>(int64_t{i} * source / count);
        const int next = static_cast<int>(int64_t{i + 1} * source / count);
        return std::pair{first, std::max(first + 1, next)};
    };
    for (int y = 0; y < size.height(); ++y) {
        const auto [top, bottom] = span(y, size.height(), from.height());
        for (int x = 0; x < size.width(); ++x) {
            const auto [left, right] = span(x, size.width(), from.width());
            uint64_t sums[4] = {};
            for (int v = top; v < bottom; ++v)
                for (int u = left; u < right; ++u) {
                    const QRgb c = from.pixel(u, v);
                    const auto alpha = uint64_t(qAlpha(c));
                    sums[0] += uint64_t(qRed(c)) * alpha;
                    sums[1] += uint64_t(qGreen(c)) * alpha;
                    sums[2] += uint64_t(qBlue(c)) * alpha;
                    sums[3] += alpha;
                }
            const uint64_t count = uint64_t(bottom - top) * uint64_t(right - left);
            auto color = [&](int c) {
                return sums[3] == 0 ? 0 : static_cast<int>((sums[c] + sums[3] / 2) / sums[3]);
            };
            out.setPixel(x, y,
                         qRgba(color(0), color(1), color(2),
                               static_cast<int>((sums[3] + count / 2) / count)));
        }
    }
    return out;
}

TEST_P(Corpus, ScalesToTheSizeAsked) {
    const QImage whole = QImageReader(path()).read();
    ASSERT_FALSE(whole.isNull());
    // Smaller: the area average, made while the rows arrive; larger on a
    // side: the decoded picture scaled once.
    for (const QSize size : {QSize(101, 57), QSize(whole.width() * 2, whole.height() / 2)}) {
        QImageReader reader(path());
        reader.setScaledSize(size);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), size);
        const bool smaller = size.width() <= whole.width() && size.height() <= whole.height();
        const QImage expected =
            smaller ? areaAverage(whole, size)
                    : whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_TRUE(sameColors(image, expected, GetParam().format == QImage::Format_ARGB32))
            << size.width() << "x" << size.height();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(CorpusCases),
                         [](const ::testing::TestParamInfo<CorpusCase> &param) {
                             std::string name = param.param.file;
                             name = name.substr(name.find('/') + 1);
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Sequential devices that hold bytes back: a socket or a process that sends
// the first bytes at once, then one byte a pause, and stays open for its
// lifetime. Qt asks every handler whether it can read such a device; the
// answer comes from the bytes there, and a read waits for the rest once,
// with one deadline for all of it.

enum class Peer { Socket, Process };

class HeldBackDevice {
public:
    HeldBackDevice(Peer peer, const QByteArray &head, const QByteArray &tail, int pauseMs,
                   int lifetimeMs)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs)) {
        if (peer == Peer::Process) {
            startProcess(head, tail, pauseMs, lifetimeMs);
            return;
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        socket_.setSocketDescriptor(ends[0]);
        device_ = &socket_;
        thread_ = std::thread([this, peerEnd = ends[1], head, tail, pauseMs] {
            ::send(peerEnd, head.constData(), static_cast<size_t>(head.size()), MSG_NOSIGNAL);
            std::unique_lock<std::mutex> lock(mutex_);
            for (qsizetype i = 0;; ++i) {
                if (i < tail.size()) ::send(peerEnd, tail.constData() + i, 1, MSG_NOSIGNAL);
                const auto next = i + 1 < tail.size() ? std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(pauseMs)
                                                      : end_;
                if (stop_.wait_until(lock, std::min(next, end_), [this] { return stopping_; }) ||
                    std::chrono::steady_clock::now() >= end_)
                    break;
            }
            ::close(peerEnd);
        });
    }
    ~HeldBackDevice() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        if (thread_.joinable()) thread_.join();
        socket_.abort();
        process_.kill();
        process_.waitForFinished();
    }
    QIODevice &device() { return *device_; }
    // Whether the peer is still there: its lifetime has not run out.
    bool peerOpen() const { return std::chrono::steady_clock::now() < end_; }

private:
    // sh sends the head, the tail a byte at a time, then stays.
    void startProcess(const QByteArray &head, const QByteArray &tail, int pauseMs, int lifetimeMs) {
        QFile headFile(dir_.filePath(QStringLiteral("head"))),
            tailFile(dir_.filePath(QStringLiteral("tail")));
        headFile.open(QIODevice::WriteOnly);
        headFile.write(head);
        headFile.close();
        tailFile.open(QIODevice::WriteOnly);
        tailFile.write(tail);
        tailFile.close();
        const QString script =
            QStringLiteral(
                "cat head; i=0; while [ $i -lt %1 ]; do dd if=tail bs=1 skip=$i count=1 "
                "2>/dev/null; sleep %2; i=$((i+1)); done; sleep %3")
                .arg(tail.size())
                .arg(pauseMs / 1000.0)
                .arg(lifetimeMs / 1000.0);
        process_.setWorkingDirectory(dir_.path());
        process_.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        process_.waitForStarted();
        device_ = &process_;
    }

    std::chrono::steady_clock::time_point end_;
    QTemporaryDir dir_;
    QProcess process_;
    QLocalSocket socket_;
    QIODevice *device_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
};

struct HeldBackCase {
    const char *name;
    Peer peer;
    QByteArray format;  // empty: told from the bytes
    QByteArray head;
    QByteArray tail;
    int pauseMs;
    int lifetimeMs;       // how long the peer stays
    bool reads;           // a picture comes of it
    const char *warning;  // part of the warning the read gives
};

// A 4 x 2 picture at 24 bits: two rows of 12 bytes.
QByteArray smallRows() { return QByteArray("abcdefghijklmnopqrstuvwx", 24); }

std::vector<HeldBackCase> heldBackCases() {
    const QByteArray pngStart("\x89PN", 3), rasterStart("\x59\xa6\x6a", 3);
    const QByteArray head = header(4, 2, 24, 24, 1, 0, 0);
    std::vector<HeldBackCase> cases;
    for (Peer peer : {Peer::Socket, Peer::Process}) {
        // Not yet a file of any format: every handler says no at once, long
        // before the peer goes.
        cases.push_back({"PngStartOn", peer, {}, pngStart, {}, 0, 20000, false, ""});
        cases.push_back({"RasterMagicStartOn", peer, {}, rasterStart, {}, 0, 20000, false, ""});
        // A byte every 8 s: each comes before a 30 s wait would end, but the
        // read ends when its one deadline does, with the rows there are.
        cases.push_back({"TrickleOn", peer, "ras", head + smallRows().left(6), smallRows().mid(6),
                         8000, 60000, true, "pixel data ends in row"});
    }
    return cases;
}

class HeldBack : public ::testing::TestWithParam<HeldBackCase> {};

TEST_P(HeldBack, ReadsEndWithoutWaitingForThePeer) {
    const HeldBackCase &c = GetParam();
    HeldBackDevice held(c.peer, c.head, c.tail, c.pauseMs, c.lifetimeMs);
    // Let the first bytes arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    takeWarnings();
    QImageReader reader(&held.device(), c.format);
    const QImage image = reader.read();
    EXPECT_TRUE(held.peerOpen()) << "the read waited for the peer to end";
    const QString warnings = takeWarnings();
    EXPECT_EQ(!image.isNull(), c.reads) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QLatin1String(c.warning))) << warnings.toStdString();
    if (c.reads) {
        EXPECT_EQ(image.size(), QSize(4, 2));
        EXPECT_EQ(image.pixel(0, 0), qRgb('c', 'b', 'a'));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, HeldBack, ::testing::ValuesIn(heldBackCases()),
                         [](const ::testing::TestParamInfo<HeldBackCase> &param) {
                             return std::string(param.param.name) +
                                    (param.param.peer == Peer::Socket ? "Socket" : "Process");
                         });

// ---------------------------------------------------------------------------
// One picture a file: after it, canRead is false, whatever the device, and
// QMovie shows one frame and stops.

enum class Holder { FileName, Buffer, Socket, Process };

struct OnePictureCase {
    const char *name;
    Holder holder;
};

const OnePictureCase OnePictureCases[] = {
    {"FileName", Holder::FileName},
    {"Buffer", Holder::Buffer},
    {"Socket", Holder::Socket},
    {"Process", Holder::Process},
};

class OnePicture : public ::testing::TestWithParam<OnePictureCase> {
protected:
    void SetUp() override {
        path_ = dir_.filePath(QStringLiteral("one.ras"));
        ASSERT_TRUE(picture_.save(path_, "ras"));
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        bytes_ = file.readAll();
    }
    QTemporaryDir dir_;
    QString path_;
    QImage picture_ = colorful(30, 20, false).convertToFormat(QImage::Format_RGB888);
    QByteArray bytes_;
};

TEST_P(OnePicture, IsReadOnceAndCanReadIsFalseAfter) {
    QBuffer buffer(&bytes_);
    SocketPair pair;
    QProcess cat;
    std::unique_ptr<QImageReader> reader;
    switch (GetParam().holder) {
    case Holder::FileName: reader = std::make_unique<QImageReader>(path_); break;
    case Holder::Buffer:
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        reader = std::make_unique<QImageReader>(&buffer);
        break;
    // canRead answers from the bytes there: the first must have come.
    case Holder::Socket:
        pair.feed(bytes_);
        ASSERT_TRUE(pair.socket().waitForReadyRead(10000));
        reader = std::make_unique<QImageReader>(&pair.socket(), "ras");
        break;
    case Holder::Process:
        cat.start(QStringLiteral("cat"), {path_});
        ASSERT_TRUE(cat.waitForReadyRead(10000));
        reader = std::make_unique<QImageReader>(&cat, "ras");
        break;
    }
    EXPECT_EQ(reader->imageCount(), 1);
    int reads = 0;
    QImage image;
    while (reads < 10 && reader->canRead()) {
        image = reader->read();
        ++reads;
    }
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB888), picture_);
    EXPECT_TRUE(reader->read().isNull()) << "a second read of one picture";
    EXPECT_EQ(takeWarnings(), QString());
    cat.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Devices, OnePicture, ::testing::ValuesIn(OnePictureCases),
                         [](const ::testing::TestParamInfo<OnePictureCase> &param) {
                             return std::string(param.param.name);
                         });

// QMovie reads frames while canRead says there are more, from a file or a
// device: one frame, then the movie ends.
TEST_F(OnePicture, ShowsAsOneFrameInAMovie) {
    for (const bool fromBuffer : {false, true}) {
        SCOPED_TRACE(fromBuffer ? "from a buffer" : "from the file");
        QBuffer buffer(&bytes_);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QMovie movie;
        if (fromBuffer) {
            movie.setDevice(&buffer);
        } else {
            movie.setFileName(path_);
        }
        ASSERT_TRUE(movie.isValid());
        int frames = 0;
        QImage shown;
        QObject::connect(&movie, &QMovie::frameChanged, [&] {
            ++frames;
            shown = movie.currentImage();
        });
        QEventLoop loop;
        QObject::connect(&movie, &QMovie::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        movie.start();
        if (movie.state() != QMovie::NotRunning) loop.exec();
        EXPECT_EQ(movie.state(), QMovie::NotRunning) << frames << " frames shown";
        EXPECT_EQ(frames, 1);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB888), picture_);
    }
}

// ---------------------------------------------------------------------------
// Every depth and type the sunras tool writes, read exactly.

enum class Source { BlackWhite, TwoColors, SixteenColors, Palette, Gray, Rgb, Rgba };

struct EncodedCase {
    Source source;
    int depth;
    bool runLength;
    QImage::Format format;
};

QImage sourcePicture(Source source) {
    const QImage base = colorful(37, 23, source == Source::Rgba);
    switch (source) {
    case Source::BlackWhite: {
        QImage mono = base.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        return mono;
    }
    case Source::TwoColors: return withTable(base, 2);
    case Source::SixteenColors: return withTable(base, 16);
    case Source::Palette: return withTable(base, 200);
    case Source::Gray: return base.convertToFormat(QImage::Format_Grayscale8);
    case Source::Rgb: return base.convertToFormat(QImage::Format_RGB888);
    case Source::Rgba: return base;
    }
    return base;
}

class Encoded : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(Encoded, ReadsWhatTheToolWrote) {
    const EncodedCase &c = GetParam();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("in.png"));
    const QString ras = dir.filePath(QStringLiteral("out.ras"));
    const QImage source = sourcePicture(c.source);
    ASSERT_TRUE(source.save(png, "png"));
    QStringList arguments = {QStringLiteral("encode"), QStringLiteral("--depth"),
                             QString::number(c.depth)};
    if (c.runLength) arguments << QStringLiteral("--rle");
    ASSERT_EQ(run(QStringLiteral(SUNRAS_TOOL), arguments << png << ras), 0);
    const QJsonObject info = describe(ras);
    ASSERT_EQ(info.value(QStringLiteral("depth")).toInt(), c.depth);
    ASSERT_EQ(info.value(QStringLiteral("type")).toInt(), c.runLength ? 2 : 1);

    QImageReader reader(ras);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.format(), c.format);
    EXPECT_TRUE(sameColors(image, readPng(png), true));
    if (image.format() == QImage::Format_Indexed8 && source.format() == QImage::Format_Indexed8) {
        // The tool keeps a palette that fits as it is: the indexes too.
        for (int y = 0; y < image.height(); ++y)
            EXPECT_EQ(
                QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), image.width()),
                QByteArray(reinterpret_cast<const char *>(source.constScanLine(y)),
                           source.width()));
    }
    EXPECT_EQ(takeWarnings(), QString());
}

const EncodedCase EncodedCases[] = {
    {Source::BlackWhite, 1, false, QImage::Format_Mono},
    {Source::BlackWhite, 1, true, QImage::Format_Mono},
    {Source::TwoColors, 1, false, QImage::Format_Indexed8},
    {Source::TwoColors, 1, true, QImage::Format_Indexed8},
    {Source::SixteenColors, 4, false, QImage::Format_Indexed8},
    {Source::SixteenColors, 4, true, QImage::Format_Indexed8},
    {Source::SixteenColors, 8, false, QImage::Format_Indexed8},
    {Source::Palette, 8, false, QImage::Format_Indexed8},
    {Source::Palette, 8, true, QImage::Format_Indexed8},
    {Source::Gray, 8, false, QImage::Format_Grayscale8},
    {Source::Gray, 8, true, QImage::Format_Grayscale8},
    {Source::Rgb, 24, false, QImage::Format_RGB888},
    {Source::Rgb, 24, true, QImage::Format_RGB888},
    {Source::Rgb, 32, false, QImage::Format_RGB32},
    {Source::Rgb, 32, true, QImage::Format_RGB32},
    {Source::Rgba, 32, false, QImage::Format_ARGB32},
    {Source::Rgba, 32, true, QImage::Format_ARGB32},
};
const char *const SourceNames[] = {"BlackWhite", "TwoColors", "SixteenColors", "Palette",
                                   "Gray",       "Rgb",       "Rgba"};
INSTANTIATE_TEST_SUITE_P(Depths, Encoded, ::testing::ValuesIn(EncodedCases),
                         [](const ::testing::TestParamInfo<EncodedCase> &param) {
                             const EncodedCase &c = param.param;
                             return std::string(SourceNames[static_cast<int>(c.source)]) +
                                    "_depth" + std::to_string(c.depth) +
                                    (c.runLength ? "_rle" : "_plain");
                         });

// ---------------------------------------------------------------------------
// Writing each QImage format, read back by the sunras tool and by netpbm.

enum class Table { None, BlackWhite, WhiteBlack, Colors };

struct WriteCase {
    const char *name;
    QImage::Format format;
    Table table;
    int depth;          // the depth written
    bool alpha;         // the file keeps alpha
    bool grayExpected;  // the picture as 8-bit gray (a deeper gray format)
};

QImage writtenPicture(const WriteCase &c) {
    const QImage base = colorful(37, 23, c.alpha);
    if (c.format == QImage::Format_Indexed8)
        return c.table == Table::Colors
                   ? withTable(base, 40)
                   : base.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                         .convertToFormat(QImage::Format_Indexed8);
    if (c.format == QImage::Format_Mono || c.format == QImage::Format_MonoLSB) {
        QImage mono = base.convertToFormat(c.format, Qt::ThresholdDither);
        if (c.table == Table::WhiteBlack) {
            mono.invertPixels();
            mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        } else if (c.table == Table::Colors) {
            mono.setColorTable({qRgb(200, 30, 10), qRgb(10, 40, 250)});
        }
        return mono;
    }
    return base.convertToFormat(c.format);
}

class Writes : public ::testing::TestWithParam<std::tuple<WriteCase, bool>> {};

TEST_P(Writes, AreReadBackByTheToolNetpbmAndThePlugin) {
    const WriteCase &c = std::get<0>(GetParam());
    const bool runLength = std::get<1>(GetParam());
    const QImage picture = writtenPicture(c);
    ASSERT_EQ(picture.format(), c.format);
    const QImage expected =
        c.grayExpected ? picture.convertToFormat(QImage::Format_Grayscale8) : picture;
    QTemporaryDir dir;
    const QString ras = dir.filePath(QStringLiteral("x.ras"));
    QImageWriter writer(ras);
    if (runLength) writer.setCompression(1);
    ASSERT_TRUE(writer.write(picture))
        << writer.errorString().toStdString() << " " << takeWarnings().toStdString();
    const QJsonObject info = describe(ras);
    EXPECT_EQ(info.value(QStringLiteral("depth")).toInt(), c.depth);
    EXPECT_EQ(info.value(QStringLiteral("type")).toInt(), runLength ? 2 : 1);
    EXPECT_TRUE(info.value(QStringLiteral("complete")).toBool());

    const QString png = dir.filePath(QStringLiteral("x.png"));
    ASSERT_EQ(run(QStringLiteral(SUNRAS_TOOL), {QStringLiteral("decode"), ras, png}), 0);
    EXPECT_TRUE(sameColors(readPng(png), expected, c.alpha));

    QByteArray pnm;
    ASSERT_EQ(run(QStringLiteral(SUNRAS_RASTTOPNM), {ras}, &pnm), 0);
    EXPECT_TRUE(sameColors(QImage::fromData(pnm), expected, false));

    EXPECT_TRUE(sameColors(QImage(ras), expected, c.alpha));
    EXPECT_EQ(takeWarnings(), QString());
}

TEST_P(Writes, GiveAnyDeviceTheFileBytes) {
    const WriteCase &c = std::get<0>(GetParam());
    const bool runLength = std::get<1>(GetParam());
    const QImage picture = writtenPicture(c);
    QTemporaryDir dir;
    const QString ras = dir.filePath(QStringLiteral("x.ras"));
    QImageWriter toFile(ras);
    toFile.setSubType(runLength ? "rle" : "standard");
    ASSERT_TRUE(toFile.write(picture));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter toBuffer(&buffer, "ras");
    toBuffer.setSubType(runLength ? "rle" : "standard");
    ASSERT_TRUE(toBuffer.write(picture));
    QFile file(ras);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes, file.readAll());
}

const WriteCase WriteCases[] = {
    {"Mono", QImage::Format_Mono, Table::None, 1, false, false},
    {"Mono_WhiteBlack", QImage::Format_Mono, Table::WhiteBlack, 1, false, false},
    {"Mono_Colors", QImage::Format_Mono, Table::Colors, 1, false, false},
    {"MonoLSB", QImage::Format_MonoLSB, Table::None, 1, false, false},
    {"Indexed8_Colors", QImage::Format_Indexed8, Table::Colors, 8, false, false},
    {"Indexed8_BlackWhite", QImage::Format_Indexed8, Table::BlackWhite, 1, false, false},
    {"Grayscale8", QImage::Format_Grayscale8, Table::None, 8, false, false},
    {"Grayscale16", QImage::Format_Grayscale16, Table::None, 8, false, true},
    {"RGB32", QImage::Format_RGB32, Table::None, 24, false, false},
    {"RGB888", QImage::Format_RGB888, Table::None, 24, false, false},
    {"BGR888", QImage::Format_BGR888, Table::None, 24, false, false},
    {"RGB16", QImage::Format_RGB16, Table::None, 24, false, false},
    {"RGBX8888", QImage::Format_RGBX8888, Table::None, 24, false, false},
    {"ARGB32", QImage::Format_ARGB32, Table::None, 32, true, false},
    {"ARGB32_Premultiplied", QImage::Format_ARGB32_Premultiplied, Table::None, 32, true, false},
    {"RGBA8888", QImage::Format_RGBA8888, Table::None, 32, true, false},
    {"RGBA64", QImage::Format_RGBA64, Table::None, 32, true, false},
};
INSTANTIATE_TEST_SUITE_P(Formats, Writes,
                         ::testing::Combine(::testing::ValuesIn(WriteCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<WriteCase, bool>> &param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "_rle" : "_plain");
                         });

// A device that takes limit bytes, then refuses: a full disk, a closed pipe.
class FillingDevice : public QIODevice {
public:
    explicit FillingDevice(qint64 limit) : limit_(limit) {}
    qint64 taken() const { return taken_; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override {
        if (taken_ >= limit_) {
            setErrorString(QStringLiteral("no space left"));
            return -1;
        }
        const qint64 put = qMin(size, limit_ - taken_);
        taken_ += put;
        return put;
    }

private:
    qint64 limit_;
    qint64 taken_ = 0;
};

TEST(Writing, ReportsAWriteErrorOfTheDevice) {
    FillingDevice device(1000);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    QImageWriter writer(&device, "ras");
    EXPECT_FALSE(writer.write(colorful(64, 64, false)));
    EXPECT_TRUE(takeWarnings().contains(QStringLiteral("no space left")));
    EXPECT_EQ(device.taken(), 1000);
}

TEST(Writing, GoesToASocket) {
    const QImage picture = colorful(300, 200, true);
    QByteArray expected;
    QBuffer buffer(&expected);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QImageWriter(&buffer, "ras").write(picture));
    SocketPair pair;
    pair.drain();
    QImageWriter writer(&pair.socket(), "ras");
    ASSERT_TRUE(writer.write(picture)) << takeWarnings().toStdString();
    // The socket's buffered bytes are sent by its owner, as for any writer.
    while (pair.socket().bytesToWrite() > 0 && pair.socket().waitForBytesWritten(10000)) {}
    pair.socket().disconnectFromServer();
    EXPECT_EQ(pair.received(), expected);
}

// A raster file holds at most 65535 pixels a side: the refusal names the
// side over it and the limit, and nothing reaches the device.
TEST(Writing, NamesTheSideOverTheLimit) {
    struct SideCase {
        int width, height;
        const char *says;  // nullptr: written
    };
    for (const SideCase &c :
         {SideCase{65536, 1, "a picture 65536 pixels wide cannot"},
          SideCase{1, 65536, "a picture 65536 pixels tall cannot"}, SideCase{65535, 1, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        QImage picture(c.width, c.height, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        const bool written = QImageWriter(&buffer, "ras").write(picture);
        const QString warnings = takeWarnings();
        EXPECT_EQ(written, c.says == nullptr) << warnings.toStdString();
        if (c.says == nullptr) continue;
        EXPECT_TRUE(warnings.contains(QLatin1String(c.says)) &&
                    warnings.contains(QLatin1String("at most 65535 pixels a side")))
            << warnings.toStdString();
        EXPECT_TRUE(bytes.isEmpty());
    }
}

TEST(Writing, RefusesASubTypeItCannotWrite) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, "ras");
    EXPECT_TRUE(writer.supportedSubTypes().contains("rle"));
    writer.setSubType("tiff");
    EXPECT_FALSE(writer.write(colorful(4, 4, false)));
    EXPECT_TRUE(takeWarnings().contains(QStringLiteral("sub-type tiff")));
    EXPECT_TRUE(bytes.isEmpty());
}

// An ARGB32 picture without red, written at 32 bits: only the last byte of
// each pixel (red) holds one value, so the file fits pad last as well as
// alpha first. It comes back as written, or the warning says the layout
// was ambiguous and which one was taken.
struct PadCase {
    const char *name;
    int (*alpha)(int x, int y);
    bool redVaries;
    bool exact;
    const char *taken;  // nullptr: no warning
};

const PadCase PadCases[] = {
    {"alpha 0 or 255", [](int x, int y) { return (x + y) % 3 == 0 ? 0 : 255; }, false, true,
     "taken as alpha first"},
    {"alpha of every level", [](int x, int y) { return (x * 7 + y) % 256; }, false, false,
     "taken as pad last"},
    {"red varies", [](int x, int y) { return (x * 7 + y) % 256; }, true, true, nullptr},
    // One alpha everywhere, other than 0 or 255: alpha, not a pad.
    {"alpha 128 everywhere", [](int, int) { return 128; }, true, true, nullptr},
};

// Colors only 0 and 255 and an alpha between: the last byte (red) looks
// more like alpha than the first, yet the file comes back as written, and
// the read says the layout was in doubt. Alpha 0 everywhere cannot come
// back (a pad byte of 0 is padding): the write says so.
TEST(Reading, RgbaWritesComeBackOrSayWhyNot) {
    QImage extremes(40, 30, QImage::Format_ARGB32), clear(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            extremes.setPixel(
                x, y,
                qRgba(x % 2 * 255, y % 2 * 255, (x + y) % 3 ? 255 : 0, 1 + (x * 7 + y * 13) % 254));
            clear.setPixel(x, y, qRgba(x * 5, y * 7, 9, 0));
        }
    struct Case {
        const char *name;
        const QImage &picture;
        const char *written;  // part of the write's warning, or nullptr
        const char *read;     // part of the read's
        bool exact;
    };
    for (const Case &c :
         {Case{"colors 0 and 255", extremes, nullptr, "taken as alpha first", true},
          Case{"alpha 0", clear, "the alpha is 0 in every pixel", nullptr, false}}) {
        SCOPED_TRACE(c.name);
        takeWarnings();
        QByteArray bytes;
        QBuffer out(&bytes);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QImageWriter(&out, "ras").write(c.picture));
        const QString written = takeWarnings();
        EXPECT_EQ(written.isEmpty(), c.written == nullptr) << written.toStdString();
        if (c.written != nullptr) {
            EXPECT_TRUE(written.contains(QLatin1String(c.written))) << written.toStdString();
        }
        QBuffer in(&bytes);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QImage back = QImageReader(&in, "ras").read();
        const QString read = takeWarnings();
        EXPECT_EQ(read.isEmpty(), c.read == nullptr) << read.toStdString();
        if (c.read != nullptr) {
            EXPECT_TRUE(read.contains(QLatin1String(c.read))) << read.toStdString();
        }
        EXPECT_EQ(sameColors(back, c.picture, true), c.exact);
        EXPECT_TRUE(sameColors(back, c.picture, false));
    }
}

TEST(Reading, A32BitWriteComesBackOrSaysItsPadLayoutWasAmbiguous) {
    for (const PadCase &c : PadCases) {
        SCOPED_TRACE(c.name);
        QImage picture(40, 30, QImage::Format_ARGB32);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                picture.setPixel(
                    x, y,
                    qRgba(c.redVaries ? x * 3 : 0, (x * 5) % 256, (y * 9) % 256, c.alpha(x, y)));
        QByteArray bytes;
        QBuffer out(&bytes);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QImageWriter(&out, "ras").write(picture));
        takeWarnings();
        QBuffer in(&bytes);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QImage back = QImageReader(&in, "ras").read();
        const QString warnings = takeWarnings();
        EXPECT_EQ(sameColors(back, picture, true) && back.hasAlphaChannel(), c.exact);
        if (c.taken == nullptr) {
            EXPECT_EQ(warnings, QString());
        } else {
            EXPECT_TRUE(warnings.contains(QStringLiteral("ambiguous")) &&
                        warnings.contains(QLatin1String(c.taken)))
                << warnings.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------
// Hostile headers and cut files: false or the rows there are, never a
// crash, and no allocation of what a header merely claims.

struct HostileCase {
    const char *name;
    QByteArray bytes;
    bool reads;           // read gives a picture (the rows there are)
    const char *warning;  // part of the warning the plugin gives
};

std::vector<HostileCase> hostileCases() {
    const QByteArray kb(1024, '\x5a');
    return {
        {"magic alone", QByteArray("\x59\xa6\x6a\x95", 4), false, "no raster magic"},
        {"huge claim", header(65535, 65535, 32, 0, 1, 0, 0) + kb, false, "allocation limit"},
        {"claims more than the file holds", header(8000, 8000, 8, 0, 1, 0, 0) + kb, false,
         "8000 x 8000"},
        {"no columns", header(0, 10, 8, 0, 1, 0, 0) + kb, false, "at least one row"},
        {"no rows", header(10, 0, 8, 0, 1, 0, 0) + kb, false, "at least one row"},
        {"depth 7", header(10, 10, 7, 0, 1, 0, 0) + kb, false, ""},
        {"depth 16", header(10, 10, 16, 0, 1, 0, 0) + kb, false, ""},
        {"color map past the end", header(10, 10, 8, 0, 1, 1, 0xFFFFFF) + kb, false, ""},
        {"run-length stream of escapes", header(64, 64, 8, 0, 2, 0, 0) + QByteArray(4096, '\x80'),
         true, ""},
        {"run-length runs past the picture",
         header(16, 16, 24, 0, 2, 0, 0) + QByteArray("\x80\xff\x11\x80\xff\x22\x80\xff\x33", 9),
         true, ""},
        {"cut in the pixels", header(100, 100, 24, 0, 1, 0, 0) + QByteArray(300 * 10, '\x40'), true,
         "ends in row 10 of 100"},
    };
}

TEST(Hostile, HeadersGiveFalseOrTheRowsThereAreInBoundedMemory) {
    const long before = maxResidentKb();
    for (const HostileCase &c : hostileCases()) {
        SCOPED_TRACE(c.name);
        takeWarnings();
        QByteArray data = c.bytes;
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QImageReader reader(&buffer, "ras");
        const QImage image = reader.read();
        EXPECT_EQ(!image.isNull(), c.reads) << takeWarnings().toStdString();
        const QString warnings = takeWarnings();
        if (!c.reads) {
            EXPECT_FALSE(warnings.isEmpty());
        }
        EXPECT_TRUE(warnings.contains(QLatin1String(c.warning))) << warnings.toStdString();
    }
    EXPECT_LT(maxResidentKb() - before, 64 * 1024) << "KB more resident memory";
}

TEST(Hostile, RefusesPicturesOverTheAllocationLimit) {
    const QString path = CorpusDir + QStringLiteral("/sunrast-samples/32bpp.ras");
    if (!QFile::exists(path)) GTEST_SKIP() << "no corpus";
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
#else
    qputenv("QT_IMAGEIO_MAXALLOC", "1");
#endif
    QImageReader reader(path);
    const bool refused = reader.read().isNull();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(limit);
#else
    qunsetenv("QT_IMAGEIO_MAXALLOC");
#endif
    EXPECT_TRUE(refused);
    EXPECT_TRUE(takeWarnings().contains(QStringLiteral("allocation limit of 1 MB")));
    EXPECT_FALSE(QImage(path).isNull());
}

// Every corpus file cut: before the header ends (false), and at points in
// its data (the rows there are, with a warning that says where they end).
TEST(Hostile, CutFilesGiveTheRowsThereAre) {
    for (const CorpusCase &c : CorpusCases) {
        const QString path = CorpusDir + QLatin1Char('/') + QLatin1String(c.file);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no corpus";
        const QByteArray whole = file.readAll();
        const QImage complete(path);
        const int size = static_cast<int>(whole.size());
        for (int length : {20, 31, size / 2, size - 1}) {
            SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(length));
            takeWarnings();
            QByteArray data = whole.left(length);
            QBuffer buffer(&data);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            QImageReader reader(&buffer, "ras");
            const QImage image = reader.read();
            const QString warnings = takeWarnings();
            if (length < 32) {
                EXPECT_TRUE(image.isNull());
                continue;
            }
            ASSERT_FALSE(image.isNull()) << warnings.toStdString();
            EXPECT_EQ(image.size(), complete.size());
            // The last byte of a run-length file may be one its decoding
            // does not need.
            if (length == size / 2 || c.subType != std::string("rle")) {
                EXPECT_TRUE(warnings.contains(QStringLiteral("pixel data ends in row")))
                    << warnings.toStdString();
            }
            // The first row is there, as the whole file has it.
            EXPECT_EQ(image.copy(0, 0, image.width(), 1), complete.copy(0, 0, image.width(), 1));
        }
    }
}

// ---------------------------------------------------------------------------
// Beside KDE's plugin for the same key (run with QT_PLUGIN_PATH at a folder
// that holds both, SUNRAS_QT_BESIDE_KDE set): this plugin answers for ras.

TEST(BesideKde, ThisPluginReadsRasFiles) {
    if (qEnvironmentVariableIsEmpty("SUNRAS_QT_BESIDE_KDE"))
        GTEST_SKIP() << "run by the beside-KDE test with both plugins in one folder";
    const QString path = CorpusDir + QStringLiteral("/sunrast-samples/lena-24bit-raw.sun");
    QTemporaryDir dir;
    const QString ras = dir.filePath(QStringLiteral("lena.ras"));
    ASSERT_TRUE(QFile::copy(path, ras));
    for (const QString &name : {ras, path}) {
        QImageReader reader(name);
        // KDE's plugin gives RGB32 and no sub-type.
        EXPECT_EQ(reader.read().format(), QImage::Format_RGB888) << name.toStdString();
        EXPECT_EQ(reader.subType(), "standard");
    }
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// Qt's own libraries are not instrumented: what Qt's thread pool does inside
// them (QImage's threaded scaling) is left to Qt, and only this project's
// code is watched. TSAN_OPTIONS adds to this.
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform (the GUI application a movie needs) never frees
// the screen it makes at start: its leak, not this project's.
extern "C" const char *__lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

int main(int argc, char **argv) {
    // A movie's frames are pixmaps: a GUI application, offscreen unless
    // told otherwise (also when ctest lists the tests).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    defaultHandler = qInstallMessageHandler(keepWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
