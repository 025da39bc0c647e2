// Whole inputs, spooled standard input and outputs that are renamed into
// place when complete.
#include "file_io.h"

#include "large_buffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sunras {
namespace {

// An empty TMPDIR counts as unset.
std::string temporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Creates a new empty file from a mkstemp pattern, readable and writable
// as the umask allows a new file to be; its name, or "" with errno set.
std::string createTemporary(std::string pattern) {
    // mkstemp writes the name it chose over the X's, so pattern is taken by value and returned as
    // the name.
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) return "";
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    ::close(descriptor);
    return pattern;
}

bool copyStream(std::FILE *from, std::FILE *to) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0)
        if (std::fwrite(buffer, 1, got, to) != got) return false;
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    return !std::ferror(from);
}

}  // namespace

bool readWholeFile(const std::string &fileName, std::vector<uint8_t> &bytes, std::string &error) {
    bool standardInput = fileName == "-";
    std::FILE *file = standardInput ? stdin : std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bytes = {};
    // A file of known size is read straight into room for all of it.
    struct stat fileStatus {};
    // Standard input, pipes and files reporting size 0 skip this and are read wholly by the loop
    // below, which also picks up bytes added to a file after it was measured.
    if (!standardInput && ::fstat(fileno(file), &fileStatus) == 0 && S_ISREG(fileStatus.st_mode) &&
        fileStatus.st_size > 0) {
        reserveLarge(bytes, static_cast<size_t>(fileStatus.st_size));
        bytes.resize(static_cast<size_t>(fileStatus.st_size));
        size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        // Cuts the buffer back when the file gave fewer bytes than its measured size.
        bytes.resize(got);
    }
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    bool failed = std::ferror(file) != 0;
    if (failed) error = std::strerror(errno);
    if (!standardInput) std::fclose(file);
    return !failed;
}

// temporary_ is set only for the spooled copy, so a file the user named is not removed.
NamedInput::~NamedInput() {
    if (temporary_) std::remove(path_.c_str());
}

// A named file is only remembered, not opened, so a missing one is not reported here.
bool NamedInput::open(const std::string &fileName, std::string &error) {
    if (fileName != "-") {
        path_ = fileName;
        return true;
    }
    path_ = createTemporary(temporaryFolder() + "/sunras-input-XXXXXX");
    if (path_.empty()) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    // Set before the copying, so the destructor removes the spooled file even when the copy fails.
    temporary_ = true;
    std::FILE *copy = std::fopen(path_.c_str(), "wb");
    bool ok = copy != nullptr && copyStream(stdin, copy);
    // fclose writes out what is still buffered, so a full disk may show up only here.
    if (copy != nullptr && std::fclose(copy) != 0) ok = false;
    if (!ok) error = "cannot read standard input";
    return ok;
}

// Until a successful rename clears the name, destruction discards the temporary file, so a failed
// conversion leaves the target as it was.
PendingOutput::~PendingOutput() {
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool PendingOutput::open(const std::string &target, std::string &error) {
    target_ = target;
    std::string pattern;
    if (target == "-") {
        pattern = temporaryFolder() + "/sunras-output-XXXXXX";
    } else {
        size_t slash = target.find_last_of('/');
        std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        // Kept in the target's own folder because rename cannot cross file systems: "out/pic.png"
        // gives "out/.pic.png.tmp-XXXXXX".
        pattern = folder + "." + name + ".tmp-XXXXXX";
    }
    temporary_ = createTemporary(pattern);
    if (temporary_.empty()) {
        error = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool PendingOutput::commit(std::string &error) {
    if (target_ == "-") {
        std::FILE *file = std::fopen(temporary_.c_str(), "rb");
        // The flush makes a failed write of buffered bytes count before success is reported. The
        // temporary name stays set on this path, so the destructor removes the file.
        bool ok = file != nullptr && copyStream(file, stdout) && std::fflush(stdout) == 0;
        if (file != nullptr) std::fclose(file);
        if (!ok) error = "cannot write to standard output";
        return ok;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The file now goes by its target name; clearing this keeps the destructor from trying to
    // remove the old one.
    temporary_.clear();
    return true;
}

}  // namespace sunras
