// The gdk-pixbuf loader's incremental load over any bytes, as gdk-pixbuf
// drives it: the module's vtable from fill_vtable, begin_load, the bytes in
// chunks of sizes the input chooses, stop_load; now and then a size_func
// that asks for a smaller picture or for none (as gdk_pixbuf_get_file_info
// does). The file is read through the real kernel, from the private memory
// file the loader keeps.
//
// Checked: prepared_func comes at most once and before any update, every
// update lies inside the prepared pixbuf, a load that succeeds has prepared
// a pixbuf (unless no picture was asked for), and one that fails says why
// in GDK_PIXBUF_ERROR.
#include <cstring>

#include "fuzz_input.h"
#include "loader.h"

extern "C" void fill_vtable(GdkPixbufModule *module);

namespace {

using fuzzing::check;

constexpr size_t ChunkSizes[] = {65536, 1, 2, 3, 7, 31, 32, 33, 100, 4096};
// 0: the picture's own size; otherwise the size is divided by this (1: the
// same), and 255 asks for no pixels.
constexpr int SizeChoices[] = {0, 0, 1, 2, 3, 255};

struct Observed {
    int shrink = 0;
    int prepared = 0;
    int updates = 0;
    int width = 0;
    int height = 0;
    GdkPixbuf *pixbuf = nullptr;
};

FUZZ_HARNESS void askSize(gint *width, gint *height, gpointer userData) {
    auto &seen = *static_cast<Observed *>(userData);
    check(*width > 0 && *height > 0, "size_func is told the picture's size");
    if (seen.shrink == 255) {
        *width = *height = 0;
    } else if (seen.shrink > 0) {
        *width = *width / seen.shrink > 0 ? *width / seen.shrink : 1;
        *height = *height / seen.shrink > 0 ? *height / seen.shrink : 1;
    }
}

FUZZ_HARNESS void prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer userData) {
    auto &seen = *static_cast<Observed *>(userData);
    check(pixbuf != nullptr && seen.prepared == 0 && seen.updates == 0, "prepared once, first");
    ++seen.prepared;
    seen.pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    seen.width = gdk_pixbuf_get_width(pixbuf);
    seen.height = gdk_pixbuf_get_height(pixbuf);
}

FUZZ_HARNESS void updated(GdkPixbuf *pixbuf, int x, int y, int width, int height,
                          gpointer userData) {
    auto &seen = *static_cast<Observed *>(userData);
    check(seen.prepared == 1 && pixbuf == seen.pixbuf, "updates of the prepared pixbuf");
    check(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= seen.width &&
              y + height <= seen.height,
          "updates inside the pixbuf");
    ++seen.updates;
}

}  // namespace

extern "C" FUZZ_HARNESS int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static GdkPixbufModule module = [] {
        GdkPixbufModule filled{};
        fill_vtable(&filled);
        return filled;
    }();
    fuzzing::FuzzInput input(data, size);
    const size_t chunk = input.pick(ChunkSizes);
    Observed seen;
    seen.shrink = input.pick(SizeChoices);
    const std::vector<uint8_t> file = input.rest();

    GError *error = nullptr;
    gpointer context =
        module.begin_load(seen.shrink != 0 ? askSize : nullptr, prepared, updated, &seen, &error);
    check(context != nullptr && error == nullptr, "begin_load");
    bool fed = true;
    for (size_t at = 0; at < file.size() && fed; at += chunk) {
        const size_t count = file.size() - at < chunk ? file.size() - at : chunk;
        fed = module.load_increment(context, file.data() + at, static_cast<guint>(count), &error);
        check(fed == (error == nullptr), "load_increment fails with an error");
    }
    // gdk-pixbuf closes the load after a failed increment too.
    GError *stopError = nullptr;
    const bool stopped = module.stop_load(context, fed ? &stopError : nullptr);
    if (fed) {
        check(stopped == (stopError == nullptr), "stop_load fails with an error");
        if (stopped) check(seen.prepared == 1 || seen.shrink == 255, "a loaded picture");
    }
    for (GError *e : {error, stopError}) {
        if (e == nullptr) continue;
        check(e->domain == GDK_PIXBUF_ERROR && e->message != nullptr && *e->message != 0,
              "errors in GDK_PIXBUF_ERROR, with a message");
        g_error_free(e);
    }
    if (seen.pixbuf != nullptr) g_object_unref(seen.pixbuf);
    return 0;
}
