// Files as the tool reads and writes them: inputs that cannot be read twice
// (pipes, FIFOs, devices, standard input) spooled to a private file that
// the filter and the image readers can open by name, and outputs that
// replace their target only once they are complete.
#ifndef SUNRAS_TOOL_FILE_IO_H
#define SUNRAS_TOOL_FILE_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/pending_output.h"
#include "pipeline/pipeline.h"

namespace sunras {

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

// A name by which the filter (or libpng, or fopen) can open an input, as
// often as it likes, and always find the same bytes. A regular file is its
// own name. Anything else that is given by name (a pipe, a FIFO,
// /dev/stdin, a character device) and "-" (standard input) is first copied
// to a private file (mode 0600, without a name in any folder where the
// system allows it, else a name removed when the object goes or a signal
// ends the process: pipeline/private_file.h); path() is then its name. The
// check sees the first bytes before anything else is read, so an input that
// is no picture (/dev/zero) is refused at once.
class NamedInput {
public:
    NamedInput();
    NamedInput(const NamedInput &) = delete;
    NamedInput &operator=(const NamedInput &) = delete;
    ~NamedInput();

    bool open(const std::string &fileName, std::string &error, InputCheck check = checkRasterInput);
    const std::string &path() const { return path_; }
    bool spooled() const { return spool_ != nullptr; }

private:
    std::string path_;
    std::unique_ptr<PrivateFile> spool_;
    bool cut_ = false;
};

// Flushes and checks standard output at the end of a command: status, or
// 1 (with a message) when something written there was lost.
int finishStandardOutput(int status);

}  // namespace sunras

#endif
