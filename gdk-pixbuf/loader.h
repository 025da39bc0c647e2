// The gdk-pixbuf module's operations, as its vtable names them (module.cpp
// fills it): whole-file and incremental loads (load.cpp), saves and their
// options (save.cpp), and the error they report in gdk-pixbuf's terms.
#ifndef SUNRAS_GDK_PIXBUF_LOADER_H
#define SUNRAS_GDK_PIXBUF_LOADER_H

#include <cstdio>

// The build defines GDK_PIXBUF_ENABLE_BACKEND, which the module's records need.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "pipeline_adapter.h"

namespace sunras::pixbuf {

GdkPixbuf *loadFile(FILE *file, GError **error);

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error);
gboolean loadIncrement(gpointer context, const guchar *bytes, guint count, GError **error);
gboolean stopLoad(gpointer context, GError **error);

gboolean saveFile(FILE *file, GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error);
gboolean saveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf *pixbuf,
                        gchar **keys, gchar **values, GError **error);
gboolean isSaveOptionSupported(const gchar *key);

// The failure as a GError of GDK_PIXBUF_ERROR (error may be null).
void reportFailure(const Failure &failure, GError **error);

}  // namespace sunras::pixbuf

#endif
