// Files a host writes: outputs that replace their target only once they
// are complete, and the private temporary files they (and the tool's input
// spools) are made of. Every host that writes a file by name (the tool,
// the Python module, the toolkit plugins) uses PendingOutput, so that
// none of them replaces a user's file any other way.
#ifndef SUNRAS_PIPELINE_PENDING_OUTPUT_H
#define SUNRAS_PIPELINE_PENDING_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sunras {

// A private temporary file (mode 0600): fd open for reading and writing,
// name its name in folder, or "" when it has none.
struct Temporary {
    int fd = -1;
    std::string name;
    int slot = -1;  // its removal slot (signal_cleanup.h), when it has a name
};

// The folder for temporary files: $TMPDIR, else /tmp.
std::string temporaryFolder();

// A private temporary file in folder: without a name where the system
// allows (O_TMPFILE, or a mkstemp name removed at once) when unnamed is
// asked, else with a short mkstemp name, registered for removal on a
// signal (signal_cleanup.h). False, with the reason, when none can be made.
bool createTemporary(const std::string &folder, bool unnamed, Temporary &out, std::string &error);

// Writes count bytes at fd's position; false with errno when it cannot.
bool writeAll(int fd, const uint8_t *bytes, size_t count);

// After count bytes were written to an output's descriptor, ending at
// offset end, by a host that writes the output itself (not through the
// filter): starts the write-out of the windows this write finished, as the
// kernel does for a file that replaces another (kernel/stand_in.h).
void writeBehind(int descriptor, uint64_t end, uint64_t count);

// An output under construction. The bytes go to a private temporary file
// (mode 0600 while it is written): for a file target, a file in the
// target's folder, which commit() gives the old file's mode (and owner and
// group, where the process may) or 0666 & ~umask for a new one, and puts in
// place of the target. Where the file system allows (O_TMPFILE) that file
// has no name while it is written: commit() links a new target in place
// as one step, or links the file as `.sunrasXXXXXX` and renames that over
// an existing target, so that a command that ends in any way before its
// commit (SIGKILL included) leaves nothing in the folder. Elsewhere it is
// `.sunrasXXXXXX` from the start, renamed over the target. A symlink is followed: its target is replaced and the
// link kept. A target that is no regular file (standard output for "-", a
// terminal, /dev/null, a FIFO) gets a temporary file without a name, copied
// into it by commit(). Without a commit the temporary file is removed, also
// when a signal ends the process, so a failed command leaves no half output
// and the old file unchanged.
//
// The temporary file is written through its descriptor: temporaryPath() is
// its /proc/self/fd name, which reopens that same file and never a name in
// the folder; stream() gives a stdio stream on it.
//
// A temporary file that will be renamed over an existing file is written
// behind (kernel/stand_in.h): replacesFile() says so to the writers,
// and the stand-in kernel knows it from its mark. A temporary file that
// replaces nothing may have its space reserved up front (reserve()):
// writes into reserved space allocate nothing as they go, which on ext4
// takes about a third off the time of a large write. Space reserved and
// not written is given back by commit(). An output that replaces a file
// reserves nothing: ext4's rename guard writes out only what is not yet
// allocated, and a reservation would leave it nothing to guard.
class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;
    ~PendingOutput();

    // False, with the reason, when the target may not be written (an
    // existing file the user may not write, a folder) or no temporary file
    // can be made.
    bool open(const std::string &target, std::string &error);

    // For "-", a writer that writes through stream() may ask for its bytes to
    // go straight to standard output, without a temporary file (as any
    // filter in a pipe, a command that fails then leaves what it wrote
    // there). Every other target is opened as by open(). temporaryPath() is
    // empty for a direct output: a writer that needs a name must not ask.
    enum class StandardOutput { Spooled, Direct };
    bool open(const std::string &target, std::string &error, StandardOutput standardOutput);
    const std::string &temporaryPath() const { return path_; }
    int descriptor() const { return descriptor_; }
    // A new stdio stream on the temporary file (the caller closes it and
    // checks that close); null with errno set when none can be made.
    std::FILE *stream() const;
    bool replacesFile() const { return marked_; }
    // Reserves about bytes for the file, when it replaces nothing; a hint
    // (an estimate of the file's size), whose failure changes nothing.
    void reserve(uint64_t bytes);
    bool commit(std::string &error);
    // The system's error of the last failed open or commit (EISDIR for a
    // folder), for hosts that raise it as such.
    int systemError() const { return systemError_; }

private:
    bool openTarget(const std::string &target, std::string &error);
    bool commitFile(std::string &error);
    bool openInFolder(std::string &error);
    bool openUnnamed(std::string &error);
    bool renameInPlace(std::string &error);
    bool linkInPlace(std::string &error);

    std::string target_;         // the file to replace, symlinks followed
    std::string path_;           // /proc/self/fd name of the temporary file
    std::string temporaryName_;  // its name in the target's folder, if it has one
    int descriptor_ = -1;
    int removalSlot_ = -1;
    bool copyOut_ = false;   // copied into the target, not renamed over it
    bool direct_ = false;    // standard output itself, no temporary file
    bool exists_ = false;    // the target exists: its mode, owner and group are kept
    bool marked_ = false;    // marked as a file that replaces another (write-behind)
    bool reserved_ = false;  // space reserved beyond what is written
    bool linkable_ = false;  // made without a name (O_TMPFILE), linked by commit()
    unsigned mode_ = 0;
    unsigned owner_ = 0, group_ = 0;
    int intoDescriptor_ = -1;  // copied into this descriptor of the process (standard output)
    int systemError_ = 0;
};

}  // namespace sunras

#endif
