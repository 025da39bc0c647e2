// Files as the tool reads and writes them: whole inputs, standard input
// spooled to a file the filter can open by name, and outputs that appear
// under their own name only once they are complete.
#ifndef SUNRAS_TOOL_FILE_IO_H
#define SUNRAS_TOOL_FILE_IO_H

#include <cstdint>
#include <string>
#include <vector>

namespace sunras {

// The whole content of fileName ("-": standard input).
bool readWholeFile(const std::string &fileName, std::vector<uint8_t> &bytes, std::string &error);

// A file name the filter can open: fileName itself, or for "-" a temporary
// copy of standard input, removed when the object goes.
class NamedInput {
public:
    NamedInput() = default;
    NamedInput(const NamedInput &) = delete;
    NamedInput &operator=(const NamedInput &) = delete;
    ~NamedInput();

    bool open(const std::string &fileName, std::string &error);
    const std::string &path() const { return path_; }

private:
    std::string path_;
    bool temporary_ = false;
};

// An output under construction: a temporary file beside the target (for
// "-", in the temporary folder) that commit() renames to the target (or
// copies to standard output). Without a commit the temporary file is
// removed, so a failed command leaves no half-written output behind.
class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;
    ~PendingOutput();

    bool open(const std::string &target, std::string &error);
    const std::string &temporaryPath() const { return temporary_; }
    bool commit(std::string &error);

private:
    std::string target_;
    std::string temporary_;
};

}  // namespace sunras

#endif
