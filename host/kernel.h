/*
 * The kernel services the filter calls for files, memory and bitmaps.
 *
 * A host supplies these nine functions in its kernel library; this project
 * ships a stand-in (libsunras_kernel) that implements them over POSIX files
 * and malloc. The filter links against whichever library provides them.
 *
 * Files: KernelOpenFile returns a handle of 0 or more, or a negative number
 * on failure. Reads and writes return the number of bytes moved (0 on a bad
 * handle or failure). KernelSeekFile returns the new position from the start
 * of the file, or a negative number on failure.
 *
 * Memory: KernelAllocate returns a block of at least the size asked, with
 * undefined content, or null. KernelFreeMemory releases such a block.
 *
 * Bitmaps: KernelSetBitmapPalette copies entries into the bitmap's own
 * palette; KernelGetBitmapRow copies bytes of one stored row out.
 *
 * Null pointers: the filter passes none (no null file name, buffer, block,
 * bitmap or palette). The stand-in kernel answers one all the same: a null
 * file name opens nothing (-1), a null buffer moves no byte (0), freeing
 * null does nothing, and the bitmap services copy nothing (0).
 *
 * This header compiles as C99 and as C++.
 */
#ifndef SUNRAS_HOST_KERNEL_H
#define SUNRAS_HOST_KERNEL_H

#include <stdint.h>

#include "records.h"

#if defined(_WIN32)
#if defined(SUNRAS_BUILDING_KERNEL)
#define SUNRAS_KERNEL_API __declspec(dllexport)
#else
#define SUNRAS_KERNEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define SUNRAS_KERNEL_API __attribute__((visibility("default")))
#else
#define SUNRAS_KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags and permissions. */
enum {
    KernelOpenReadOnly = 0x0000,
    KernelOpenWriteOnly = 0x0001,
    KernelOpenReadWrite = 0x0002,
    KernelOpenCreate = 0x0100,
    KernelOpenTruncate = 0x0200,
    KernelOpenBinary = 0x8000,
    KernelPermissionWrite = 0x0080,
    KernelPermissionRead = 0x0100
};

/* Seek origins. */
enum { KernelSeekStart = 0, KernelSeekCurrent = 1, KernelSeekEnd = 2 };

SUNRAS_KERNEL_API int32_t KernelOpenFile(const char *fileName, uint32_t openFlags,
                                         uint32_t permission);
SUNRAS_KERNEL_API int32_t KernelCloseFile(int32_t handle);
SUNRAS_KERNEL_API uint32_t KernelReadFile(int32_t handle, void *buffer, uint32_t count);
SUNRAS_KERNEL_API int32_t KernelSeekFile(int32_t handle, int32_t offset, int32_t origin);
SUNRAS_KERNEL_API uint32_t KernelWriteFile(int32_t handle, const void *buffer, uint32_t count);
SUNRAS_KERNEL_API void *KernelAllocate(uint32_t size);
SUNRAS_KERNEL_API void KernelFreeMemory(void *block);
SUNRAS_KERNEL_API int32_t KernelSetBitmapPalette(BitmapDescriptor *bitmap,
                                                 const PaletteEntry *palette, int32_t entryCount);
SUNRAS_KERNEL_API uint32_t KernelGetBitmapRow(BitmapDescriptor *bitmap, void *buffer,
                                              int32_t rowIndex, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
