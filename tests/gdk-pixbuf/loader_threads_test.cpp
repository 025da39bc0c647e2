// The loader's operations from the module's vtable, linked in. Eight
// threads at once, as gdk-pixbuf calls a loader flagged
// GDK_PIXBUF_FORMAT_THREADSAFE (without a lock), load the corpus whole and
// incrementally, and save and load back pictures of their own: every result
// must equal that of the same work done alone. Built with ThreadSanitizer
// (scripts/test-sanitizers) this shows that the loader, the host pipeline,
// the filter and the kernel share no unguarded state; with
// AddressSanitizer, that they stay in bounds. (The Python tests of this
// folder cannot run in those builds.) And the whole-file load of a pipe.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "loader.h"
#include "support/file_content.h"

extern "C" void fill_vtable(GdkPixbufModule *module);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

GdkPixbufModule vtable() {
    GdkPixbufModule module{};
    fill_vtable(&module);
    return module;
}

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    const fs::path folder = SUNRAS_CORPUS_DIR;
    if (!fs::is_directory(folder)) return files;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        const fs::path &path = entry.path();
        if (path.extension() == ".ras" || path.extension() == ".sun") files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A pixbuf's size, kind and samples, row by row without the padding.
Bytes samplesOf(GdkPixbuf *pixbuf) {
    if (pixbuf == nullptr) return {};
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
    Bytes samples = {static_cast<uint8_t>(width), static_cast<uint8_t>(height),
                     static_cast<uint8_t>(channels)};
    for (int y = 0; y < height; ++y) {
        const guint8 *row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        samples.insert(samples.end(), row,
                       row + static_cast<size_t>(width) * static_cast<size_t>(channels));
    }
    return samples;
}

Bytes loadWhole(const GdkPixbufModule &module, const fs::path &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    GError *error = nullptr;
    GdkPixbuf *pixbuf = module.load(file, &error);
    std::fclose(file);
    Bytes samples = samplesOf(pixbuf);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (error != nullptr) g_error_free(error);
    return samples;
}

void keepPrepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer slot) {
    *static_cast<GdkPixbuf **>(slot) = GDK_PIXBUF(g_object_ref(pixbuf));
}

void ignoreUpdate(GdkPixbuf *, int, int, int, int, gpointer) {}

Bytes loadInPieces(const GdkPixbufModule &module, const Bytes &bytes, size_t piece) {
    GdkPixbuf *pixbuf = nullptr;
    GError *error = nullptr;
    gpointer context = module.begin_load(nullptr, keepPrepared, ignoreUpdate, &pixbuf, &error);
    bool fed = context != nullptr;
    for (size_t at = 0; fed && at < bytes.size(); at += piece)
        fed = module.load_increment(context, bytes.data() + at,
                                    static_cast<guint>(std::min(piece, bytes.size() - at)), &error);
    if (context != nullptr) module.stop_load(context, fed ? &error : nullptr);
    Bytes samples = samplesOf(pixbuf);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (error != nullptr) g_error_free(error);
    return samples;
}

gboolean appendBytes(const gchar *bytes, gsize count, GError **, gpointer saved) {
    auto &out = *static_cast<Bytes *>(saved);
    out.insert(out.end(), bytes, bytes + count);
    return TRUE;
}

// A black and white picture of the thread's own (it fits every depth),
// saved at depth through save_to_callback and loaded back incrementally.
Bytes saveAndLoad(const GdkPixbufModule &module, size_t seed, const char *depth, const char *rle) {
    GdkPixbuf *picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 97, 61);
    guint8 *pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 97 * 3; ++x)
            pixels[y * stride + x] =
                static_cast<guint8>((static_cast<size_t>(x / 9 + y / 7) + seed) % 2 * 255);
    const char *keys[] = {"depth", "compression", nullptr};
    const char *values[] = {depth, rle, nullptr};
    Bytes saved;
    GError *error = nullptr;
    const bool ok = module.save_to_callback(appendBytes, &saved, picture, const_cast<char **>(keys),
                                            const_cast<char **>(values), &error);
    Bytes result = ok ? loadInPieces(module, saved, 999) : Bytes{};
    Bytes expected = samplesOf(picture);
    g_object_unref(picture);
    if (error != nullptr) g_error_free(error);
    return result == expected ? result : Bytes{};
}

constexpr size_t Threads = 8;
constexpr const char *Depths[] = {"1", "4", "8", "24", "32"};

TEST(LoaderThreads, CorpusLoadsAndSavesAtOnceGiveWhatTheyGiveAlone) {
    const GdkPixbufModule module = vtable();
    const std::vector<fs::path> files = corpusFiles();
    std::vector<Bytes> contents;
    std::vector<Bytes> alone;
    for (const fs::path &file : files) {
        contents.push_back(testfiles::bytesOf(file));
        alone.push_back(loadWhole(module, file));
        ASSERT_FALSE(alone.back().empty()) << file;
        ASSERT_EQ(loadInPieces(module, contents.back(), 65536), alone.back()) << file;
    }
    std::vector<Bytes> savedAlone;
    for (size_t t = 0; t < Threads; ++t) {
        savedAlone.push_back(saveAndLoad(module, t, Depths[t % 5], t % 2 ? "rle" : "none"));
        ASSERT_FALSE(savedAlone.back().empty()) << "depth " << Depths[t % 5];
    }

    std::vector<int> mismatches(Threads, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < files.size(); ++k) {
                const size_t i = (k + t) % files.size();
                const Bytes got = t % 2 ? loadInPieces(module, contents[i], 4096 + 977 * t)
                                        : loadWhole(module, files[i]);
                mismatches[t] += got != alone[i];
            }
            mismatches[t] +=
                saveAndLoad(module, t, Depths[t % 5], t % 2 ? "rle" : "none") != savedAlone[t];
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (size_t t = 0; t < Threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The whole-file load of a stream that is no regular file (a pipe): the
// loader keeps its bytes first, as far as the header says they are needed.
TEST(LoaderStreams, AWholeLoadOfAPipeGivesWhatTheFileGives) {
    const GdkPixbufModule module = vtable();
    for (const fs::path &path : corpusFiles()) {
        const Bytes bytes = testfiles::bytesOf(path);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer([&] {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
                if (put <= 0) break;
                done += static_cast<size_t>(put);
            }
            ::close(ends[1]);
        });
        FILE *stream = ::fdopen(ends[0], "rb");
        ASSERT_NE(stream, nullptr);
        GError *error = nullptr;
        GdkPixbuf *pixbuf = module.load(stream, &error);
        std::fclose(stream);
        writer.join();
        EXPECT_EQ(samplesOf(pixbuf), loadWhole(module, path)) << path;
        EXPECT_EQ(error, nullptr) << path;
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (error != nullptr) g_error_free(error);
    }
}

}  // namespace
