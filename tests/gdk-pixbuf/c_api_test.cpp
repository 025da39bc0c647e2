// gdk-pixbuf's C calls that name the format, as a C program makes them:
// gdk_pixbuf_save, gdk_pixbuf_save_to_buffer and gdk_pixbuf_save_to_callback
// with their options as arguments (which the Python tests cannot reach), and
// the file loaded back by gdk_pixbuf_new_from_file and at a size. The module
// comes from the loaders cache named by GDK_PIXBUF_MODULE_FILE, as for any
// program; this test links gdk-pixbuf only.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/file_content.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A picture of width x height pixels, every one of its own color (alpha
// varying too when asked).
GdkPixbuf *picture(int width, int height, bool alpha) {
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            guchar *pixel = pixels + y * stride + x * channels;
            // The casts keep the low eight bits, so x = 29 gives 261, stored as 5. As 9 and 13 are
            // odd, red still differs for each x below 256 and green for each y below 256, so the
            // pair alone tells every pixel apart.
            pixel[0] = static_cast<guchar>(x * 9);
            pixel[1] = static_cast<guchar>(y * 13);
            pixel[2] = static_cast<guchar>(x * y);
            if (alpha) pixel[3] = static_cast<guchar>(x + y * 7);
        }
    return pixbuf;
}

// Two colors only, so that every depth holds it.
GdkPixbuf *blackAndWhite(int width, int height) {
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memset(pixels + y * stride + x * 3, (x + y) % 3 == 0 ? 255 : 0, 3);
    return pixbuf;
}

// The samples row by row, without the padding, with the kind and size.
std::string samplesOf(GdkPixbuf *pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // The size and channel count go in front so that pictures of different shape never compare
    // equal, even where their sample bytes agree.
    std::string samples =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(channels) + ":";
    const auto *pixels = reinterpret_cast<const char *>(gdk_pixbuf_read_pixels(pixbuf));
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const auto rowBytes = static_cast<size_t>(width * channels);
    // Rows are taken by stride but only rowBytes long: padding bytes have no defined content, and
    // the last row of a pixbuf need not have any.
    for (size_t y = 0; y < static_cast<size_t>(height); ++y)
        samples.append(pixels + y * stride, rowBytes);
    return samples;
}

// The 32-bit word at this index, most significant byte first. Index 5 reads bytes 20 to 23 and so
// needs at least 24 bytes; a shorter file gives 0, which fails the comparisons below instead of
// reading past the end.
uint32_t headerWord(const Bytes &bytes, size_t index) {
    if (bytes.size() < 4 * (index + 1)) return 0;
    const uint8_t *word = bytes.data() + 4 * index;
    return uint32_t{word[0]} << 24 | uint32_t{word[1]} << 16 | uint32_t{word[2]} << 8 | word[3];
}

// Gives each test a temporary folder of its own, and stops it before its body when gdk-pixbuf
// lists no format named ras, since every test here would then fail for that one reason.
class CApi : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char name[] = "/tmp/sunras-pixbuf-c-api-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        bool found = false;
        GSList *formats = gdk_pixbuf_get_formats();
        for (GSList *format = formats; format != nullptr; format = format->next) {
            // The name is a copy that the caller frees, while the format itself belongs to
            // gdk-pixbuf; so below only the list's nodes are freed, not what they point to.
            gchar *formatName =
                gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat *>(format->data));
            found = found || std::strcmp(formatName, "ras") == 0;
            g_free(formatName);
        }
        g_slist_free(formats);
        ASSERT_TRUE(found) << "no ras loader in GDK_PIXBUF_MODULE_FILE";
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// gdk_pixbuf_save with the options given (null: left out) as its own
// arguments, as a C program writes them.
gboolean saveWith(GdkPixbuf *pixbuf, const fs::path &path, const char *depth,
                  const char *compression, GError **error) {
    // The options are key and value pairs ended by a null key. The number of arguments is fixed
    // where the call is written, so each combination of options needs its own call.
    if (depth != nullptr && compression != nullptr)
        return gdk_pixbuf_save(pixbuf, path.c_str(), "ras", error, "depth", depth, "compression",
                               compression, nullptr);
    if (depth != nullptr)
        return gdk_pixbuf_save(pixbuf, path.c_str(), "ras", error, "depth", depth, nullptr);
    if (compression != nullptr)
        return gdk_pixbuf_save(pixbuf, path.c_str(), "ras", error, "compression", compression,
                               nullptr);
    return gdk_pixbuf_save(pixbuf, path.c_str(), "ras", error, nullptr);
}

// (the picture, the options given, the header's depth and type); the same
// bytes by gdk_pixbuf_save_to_buffer and _to_callback with both options.
TEST_F(CApi, SaveTakesItsOptionsAsArguments) {
    struct Case {
        const char *name;
        // A plain function pointer; the lambdas below convert to it because they capture nothing.
        GdkPixbuf *(*make)();
        const char *depth, *compression;
        int savedDepth, savedType;
    };
    // The width of 37 makes rows that need padding in the file: at depth 24 a row has 111 bytes
    // and is stored in 112.
    auto rgb = [] { return picture(37, 21, false); };
    auto rgba = [] { return picture(37, 21, true); };
    auto twoColors = [] { return blackAndWhite(37, 21); };
    const Case cases[] = {
        {"rgb, no options", rgb, nullptr, nullptr, 24, 1},
        {"rgba, no options", rgba, nullptr, nullptr, 32, 1},
        {"rgba, rle", rgba, nullptr, "rle", 32, 2},
        {"rgb at depth 32", rgb, "32", nullptr, 32, 1},
        {"two colors at depth 1, rle", twoColors, "1", "rle", 1, 2},
        {"two colors at depth 4, none", twoColors, "4", "none", 4, 1},
        {"two colors at depth 8, rle", twoColors, "8", "rle", 8, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GdkPixbuf *source = c.make();
        const fs::path path = folder_ / "saved.ras";
        GError *error = nullptr;
        // Fatal on failure, so error is still null whenever a later call receives it, as GError
        // requires.
        ASSERT_TRUE(saveWith(source, path, c.depth, c.compression, &error))
            << (error != nullptr ? error->message : "");
        // Both options are spelled out from the expected header values, even where the case left
        // them out. "rgb, no options" is thus saved again as depth 24 with none, which also checks
        // that the defaults equal those explicit options.
        const std::string depth = std::to_string(c.savedDepth);
        const char *compression = c.savedType == 2 ? "rle" : "none";
        const Bytes bytes = testfiles::bytesOf(path);
        EXPECT_EQ(headerWord(bytes, 0), 0x59A66A95u);
        EXPECT_EQ(headerWord(bytes, 3), static_cast<uint32_t>(c.savedDepth));
        EXPECT_EQ(headerWord(bytes, 5), static_cast<uint32_t>(c.savedType));

        GdkPixbuf *back = gdk_pixbuf_new_from_file(path.c_str(), &error);
        ASSERT_NE(back, nullptr) << error->message;
        // The channel count is compared too: an RGB picture saved at depth 32 must come back with
        // three channels, an RGBA one with four, and the two-color ones as RGB from depths 1, 4
        // and 8.
        EXPECT_EQ(samplesOf(back), samplesOf(source));
        g_object_unref(back);

        // The same bytes to a buffer and to a callback.
        gchar *buffer = nullptr;
        gsize length = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(source, &buffer, &length, "ras", &error, "depth",
                                              depth.c_str(), "compression", compression, nullptr))
            << error->message;
        EXPECT_EQ(Bytes(buffer, buffer + length), bytes);
        g_free(buffer);
        Bytes called;
        // The data may arrive in several calls, so each is appended in order; returning TRUE lets
        // the save go on. The vector travels through the user pointer, as a C callback cannot
        // capture it.
        auto append = [](const gchar *data, gsize count, GError **, gpointer user) -> gboolean {
            auto &into = *static_cast<Bytes *>(user);
            into.insert(into.end(), data, data + count);
            return TRUE;
        };
        ASSERT_TRUE(gdk_pixbuf_save_to_callback(source, append, &called, "ras", &error, "depth",
                                                depth.c_str(), "compression", compression, nullptr))
            << error->message;
        EXPECT_EQ(called, bytes);
        g_object_unref(source);
    }
}

TEST_F(CApi, AnOptionTheSaveCannotKeepIsABadOptionAndNoFile) {
    // More than the 256 colors that 8 bits per pixel can tell apart, so depth 8 cannot hold the
    // picture without loss.
    GdkPixbuf *source = picture(40, 30, false);  // 1200 colors
    const fs::path path = folder_ / "refused.ras";
    GError *error = nullptr;
    EXPECT_FALSE(gdk_pixbuf_save(source, path.c_str(), "ras", &error, "depth", "8", nullptr));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION))
        << error->message;
    // The message has to name a depth that would work, not just refuse the one asked for.
    EXPECT_NE(std::strstr(error->message, "depth 24"), nullptr) << error->message;
    g_clear_error(&error);
    // Not even an empty or partial file may stay behind.
    EXPECT_FALSE(fs::exists(path));
    g_object_unref(source);
}

TEST_F(CApi, LoadsAtASizeAndReadsTheSizeAlone) {
    GdkPixbuf *source = picture(64, 48, false);
    const fs::path path = folder_ / "sized.ras";
    GError *error = nullptr;
    ASSERT_TRUE(gdk_pixbuf_save(source, path.c_str(), "ras", &error, nullptr));
    int width = 0, height = 0;
    // The returned format is owned by gdk-pixbuf and is not freed here, unlike its name.
    GdkPixbufFormat *format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar *formatName = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(formatName, "ras");
    g_free(formatName);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // The 32 x 32 box keeps the aspect ratio: the width allows a scale of 32/64 and the height
    // 32/48, and the smaller, one half, gives 32 x 24.
    GdkPixbuf *small = gdk_pixbuf_new_from_file_at_size(path.c_str(), 32, 32, &error);
    ASSERT_NE(small, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(small), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(small), 24);
    // Half the size: each pixel the average of two by two, rounded.
    std::string expected = "32x24x3:";
    const guint8 *pixels = gdk_pixbuf_read_pixels(source);
    const int stride = gdk_pixbuf_get_rowstride(source);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c) {
                // The top left of the four source pixels: two rows down for each y, and two pixels
                // of three bytes (6) across for each x. Its right neighbor is 3 bytes on, the one
                // below a stride on.
                const guint8 *at = pixels + 2 * y * stride + 6 * x + c;
                const int sum = at[0] + at[3] + at[stride] + at[stride + 3];
                // Adding 2 before the division rounds halves up. Red at (0, 0) comes from 0, 9, 0,
                // 9: the sum 18 gives 20 / 4 = 5 for an average of 4.5.
                expected.push_back(static_cast<char>((sum + 2) / 4));
            }
    EXPECT_EQ(samplesOf(small), expected);
    g_object_unref(small);
    g_object_unref(source);
}

}  // namespace
