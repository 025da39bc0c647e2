// What the stand-in kernel offers its hosts beyond the nine calls of
// host/kernel.h: five side channels that the host pipeline and the tool
// use, and that a host on another kernel would do without. They are
// internal to this project and not installed; the filter never sees them
// (it opens a memory file by name, as any file).
//
//   - kept file errors: the system's error behind a short read or write;
//   - write-behind: starting a file's write-out as it is written;
//   - read watching: the bytes the filter reads, shown to the host;
//   - huge pages: offered for large blocks;
//   - memory files: bytes the host holds, opened by a name the kernel gives.
#ifndef SUNRAS_KERNEL_STAND_IN_H
#define SUNRAS_KERNEL_STAND_IN_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#endif

#include "host/kernel.h"

namespace sunras_kernel {

// --- Kept file errors ----------------------------------------------------------
//
// The first read or write error of each file the stand-in kernel reads or
// writes. The kernel interface reports a failed read or write only as a
// short count, which the filter takes as the end of the file (or a full
// disk); the kernel keeps the system's error of the first such failure of
// each file (by device and inode, so that every open of one file counts,
// also after the filter closed it), and a host asks for it after the load,
// probe or save of that file: a read error is then an error, not an early
// end of the pixel data.

// Keeps error (an errno value) for descriptor's file, unless an earlier
// error of that file is kept. Thread-safe.
SUNRAS_KERNEL_API void keepFileError(int descriptor, int error);

// The kept error of the file fileName names (0 when none, or when the
// name cannot be looked at), which is then forgotten.
SUNRAS_KERNEL_API int takeFileError(const char *fileName);

// --- Write-behind --------------------------------------------------------------
//
// Starting the write-out of a file as it is written, for the files whose
// write-out would otherwise all come at once at their end. On ext4 that is
// a file that takes the name of an existing file by rename (the tool writes
// each output under a temporary name and renames it over the target), and
// a file emptied by truncation and written again: then the rename, or the
// close, writes out everything still in memory before it returns (ext4's
// guard that a crash leaves the old content or the new, never an empty
// file). Handing the system each finished window of the file as soon as it
// is written lets that write-out run beside the rest of the work, so the
// rename or close finds little left to do.
//
// A file that takes a new name has no such guard: its write-out is left to
// the system, since starting it here only moves the same work into the
// writing process. So the write-behind is asked for: the host marks a file
// it will rename over an existing one (markReplacingFile), and the stand-in
// kernel writes behind such files and those its open emptied.
//
// Only a start: nothing waits for the disk, and on files that are not
// regular (pipes, terminals) the call fails and changes nothing.

inline constexpr uint64_t WriteBehindWindow = uint64_t{8} << 20;

// After count bytes were written to descriptor ending at offset end: starts
// the write-out of every whole window that this write finished. A failure
// changes nothing, so its result is not looked at.
inline void writeBehind([[maybe_unused]] int descriptor, [[maybe_unused]] uint64_t end,
                        [[maybe_unused]] uint64_t count) {
#if defined(__linux__)
    uint64_t firstWindow = (end - count) / WriteBehindWindow;
    uint64_t lastWindow = end / WriteBehindWindow;
    if (count == 0 || count > end || lastWindow == firstWindow) return;
    uint64_t from = firstWindow * WriteBehindWindow;
    ::sync_file_range(descriptor, static_cast<off_t>(from),
                      static_cast<off_t>(lastWindow * WriteBehindWindow - from),
                      SYNC_FILE_RANGE_WRITE);
#endif
}

// The files (by device and inode, so that every descriptor of one counts)
// that will be renamed over an existing file: the stand-in kernel writes
// them behind when it opens them for writing. A host marks the file before
// the filter opens it and forgets it before closing its own descriptor.
// Thread-safe; a descriptor that cannot be looked at is ignored.
SUNRAS_KERNEL_API void markReplacingFile(int descriptor);
SUNRAS_KERNEL_API void forgetReplacingFile(int descriptor);
// Whether descriptor's file is marked.
SUNRAS_KERNEL_API bool isReplacingFile(int descriptor);

// --- Read watching -------------------------------------------------------------
//
// Showing a host the bytes the filter reads of a file, as it reads them, so
// that what the host wants to know of them (how far a run-length stream
// reaches) is learnt without reading the file a second time. A watch
// belongs to the thread that sets it (the filter reads on the thread that
// calls it) and names the file by the name the host hands the filter: every
// read that thread makes through the kernel from a handle it opened by
// that name while the watch stands (a file or a memory file) is shown with
// the file offset it read at, before the read returns. The bytes are the
// filter's buffer: the watcher looks at them and keeps nothing.

using ReadWatcher = void (*)(void *context, uint64_t offset, const uint8_t *bytes, size_t count);

// Starts this thread's watch of the handles opened by fileName, in place of
// any other; false (and no watch) when it cannot be kept.
SUNRAS_KERNEL_API bool watchReads(const char *fileName, ReadWatcher watcher, void *context);
// Ends this thread's watch: nothing more is shown.
SUNRAS_KERNEL_API void stopWatchingReads();

// --- Huge pages ----------------------------------------------------------------
//
// Offering huge pages for a large block. A picture of tens of megabytes
// touches thousands of fresh 4 KB pages, and on Linux each first touch is a
// page fault that costs more than the copy into it; where transparent huge
// pages are given on request ("madvise" mode), asking for them spares
// nearly all of those faults. Elsewhere, and for blocks under two huge
// pages, it does nothing.

// Asks for huge pages behind the whole huge pages inside [block, block +
// size). A refusal changes nothing, so its result is not looked at.
inline void offerHugePages([[maybe_unused]] void *block, [[maybe_unused]] size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    if (block == nullptr || size < 2 * HugePage) return;
    auto start = reinterpret_cast<uintptr_t>(block);
    uintptr_t first = (start + HugePage - 1) / HugePage * HugePage;
    uintptr_t last = (start + size) / HugePage * HugePage;
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
}

// --- Memory files --------------------------------------------------------------
//
// Bytes a host already holds (a buffer it was handed, a stream it read)
// reach the filter through the kernel's file calls with nothing written
// anywhere: the host lends the bytes and gets a name for them, the filter
// opens that name read-only and reads and seeks it as any file, each read
// a copy out of the host's bytes. The names are under /dev/null, which is
// no folder, so no file on any system has one, and the kernel answers
// such a name only while its bytes are lent. Opening one for writing
// fails.
//
// Thread-safe: any thread may lend, open, read and withdraw. Withdrawing
// waits for the reads of those bytes in progress; after it the name opens
// nothing, and handles still open on it read nothing.

inline constexpr size_t MemoryFileNameSize = 48;
inline constexpr char MemoryFilePrefix[] = "/dev/null/sunras-memory-";

// The name of lent bytes; empty text when nothing was lent.
struct MemoryFileName {
    char text[MemoryFileNameSize] = {};
};

// Lends the size bytes at bytes, which must stay in place and unchanged
// until withdrawn: the name that opens them.
SUNRAS_KERNEL_API MemoryFileName lendBytes(const void *bytes, uint64_t size);
// Ends the lending of name (nothing for a name that is not lent).
SUNRAS_KERNEL_API void withdrawBytes(const char *name);

}  // namespace sunras_kernel

#endif
