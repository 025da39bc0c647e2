// Files as the tool reads and writes them: inputs that cannot be read twice
// (pipes, FIFOs, devices, standard input) spooled to a private file that
// the filter and the image readers can open by name, and outputs that
// replace their target only once they are complete.
#ifndef SUNRAS_TOOL_FILE_IO_H
#define SUNRAS_TOOL_FILE_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sunras {

// The whole content of fileName ("-": standard input).
bool readWholeFile(const std::string &fileName, std::vector<uint8_t> &bytes, std::string &error);

// What an input's first bytes say about it: refused (reason says why), or
// accepted with the most bytes of it worth keeping.
struct InputVerdict {
    bool accepted = true;
    std::string reason;
    uint64_t byteLimit = UINT64_MAX;
    // Why the input is refused when more than byteLimit bytes come; empty:
    // the bytes past it are left unread, and the input is taken as cut there.
    std::string pastLimit;
};

// Looks at the first count bytes of an input (InputPeekSize, or fewer when
// the input is shorter: room for a PAM header or a PNM header's comments)
// before the rest is spooled.
using InputCheck = InputVerdict (*)(const uint8_t *bytes, size_t count);
inline constexpr size_t InputPeekSize = 4096;

// Accepts a raster header, and keeps no more than the rows it claims can
// take (a run-length stream at its longest); refuses anything else.
InputVerdict checkRasterInput(const uint8_t *bytes, size_t count);
// Accepts any input, whole.
InputVerdict acceptAnyInput(const uint8_t *bytes, size_t count);

// A name by which the filter (or libpng, or fopen) can open an input, as
// often as it likes, and always find the same bytes. A regular file is its
// own name. Anything else that is given by name (a pipe, a FIFO,
// /dev/stdin, a character device) and "-" (standard input) is first copied
// to a private file (mode 0600, without a name in any folder where the
// system allows it, else a name removed when the object goes or a signal
// ends the process); path() is then a /proc/self/fd name of that file. The
// check sees the first bytes before anything else is read, so an input that
// is no picture (/dev/zero) is refused at once.
class NamedInput {
public:
    NamedInput() = default;
    NamedInput(const NamedInput &) = delete;
    NamedInput &operator=(const NamedInput &) = delete;
    ~NamedInput();

    bool open(const std::string &fileName, std::string &error, InputCheck check = checkRasterInput);
    const std::string &path() const { return path_; }
    bool spooled() const { return descriptor_ >= 0; }
    // The spooled input stopped at the check's byte limit: more followed.
    bool cutAtLimit() const { return cut_; }

private:
    std::string path_;
    std::string temporaryName_;  // a spool file with a name, removed with the object
    int descriptor_ = -1;
    int removalSlot_ = -1;
    bool cut_ = false;
};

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
// behind (kernel/write_behind.h): replacesFile() says so to the writers,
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

private:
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
};

// Flushes and checks standard output at the end of a command: status, or
// 1 (with a message) when something written there was lost.
int finishStandardOutput(int status);

}  // namespace sunras

#endif
