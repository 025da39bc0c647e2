/*
 * probe_host: a minimal host in C. For each file named on the command line
 * it opens the file through the kernel, asks the filter to probe it, and
 * prints what the filter found. Exit status 1 when any file was not a
 * readable raster file.
 */
#include <stdio.h>

#include "host/kernel.h"
#include "raster/filter.h"

static const char *statusText(int32_t status) {
    switch (status) {
    case StatusReadFailed: return "too short to hold a raster header";
    case StatusInvalidFormat: return "not a raster file (no raster magic)";
    case StatusNullRequest: return "no request";
    default: return "failed";
    }
}

int main(int argc, char **argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        int32_t handle =
            KernelOpenFile(argv[i], KernelOpenBinary | KernelOpenReadOnly, KernelPermissionRead);
        if (handle < 0) {
            fprintf(stderr, "%s: cannot open\n", argv[i]);
            ++failures;
            continue;
        }
        FileInfoRecord info = {0};
        InfoRequest request = {handle, &info};
        int32_t status = fltInfo(&request);
        KernelCloseFile(handle);
        if (status != StatusSuccess) {
            fprintf(stderr, "%s: %s\n", argv[i], statusText(status));
            ++failures;
            continue;
        }
        printf("%s: %d x %d, %d bits per pixel, compression %s, %d bytes in memory\n", argv[i],
               (int)info.width, (int)info.height, (int)info.bitsPerPixel, info.compressionName,
               (int)info.imageSize);
    }
    return failures == 0 ? 0 : 1;
}
