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
//
// Internal to this project: the stand-in kernel's file writes and the
// tool's output stream share it; it is not installed.
#ifndef SUNRAS_KERNEL_WRITE_BEHIND_H
#define SUNRAS_KERNEL_WRITE_BEHIND_H

#include <cstdint>

#if defined(__linux__)
#include <fcntl.h>
#endif

#include "host/kernel.h"

namespace sunras_kernel {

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

}  // namespace sunras_kernel

#endif
