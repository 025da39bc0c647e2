// Lines on standard error, whole, with the progress line kept below them.
#include "messages.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sunras {
namespace {

// The progress line, shared by every thread of a batch.
struct Progress {
    // Guards the fields below and is also held while standard error is written, so that a message
    // and a redraw from two threads cannot mix.
    std::mutex mutex;
    bool shown = false;
    size_t done = 0;
    size_t total = 0;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point start;
    // Set by drawProgress and read by fileDone to space out the redraws.
    std::chrono::steady_clock::time_point drawn;  // when last drawn
};

Progress &progress() {
    static Progress state;
    return state;
}

// Draws the progress line; the mutex is held.
void drawProgress(Progress &p) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
    // Millions of bytes a second since the start: 50,000,000 bytes after 2 s show as 25.0 MB/s.
    // The test avoids dividing by zero when no time has passed.
    double rate = seconds > 0 ? static_cast<double>(p.bytes) / 1e6 / seconds : 0.0;
    // "\r" goes back to the first column and "\033[K" clears what a longer earlier line left.
    // Without a newline, the next draw lands on the same line.
    std::fprintf(stderr, "\rsunras: %zu/%zu files, %.1f MB/s\033[K", p.done, p.total, rate);
    p.drawn = std::chrono::steady_clock::now();
    std::fflush(stderr);
}

// The lines held back on this thread (HeldLines), or null.
thread_local std::vector<std::string> *heldLines = nullptr;

}  // namespace

// The holder in force before is saved in outer_ before the body replaces it, so holders on one
// thread nest and must end in reverse order.
HeldLines::HeldLines() : outer_(heldLines) { heldLines = &lines_; }

HeldLines::~HeldLines() {
    // Restored before the lines are replayed: printErrorLine then hands them to the outer holder
    // or prints them. Otherwise it would append to lines_ while the loop walks it.
    heldLines = outer_;
    if (!dropped_)
        for (const std::string &line : lines_) printErrorLine(line);
}

bool HeldLines::sayOutOfMemory() const {
    // Goes by the text of the held messages, so a memory failure worded otherwise is not noticed.
    for (const std::string &line : lines_)
        if (line.find("out of memory") != std::string::npos ||
            line.find("not enough memory") != std::string::npos)
            return true;
    return false;
}

void printErrorLine(const std::string &line) {
    // Held lines belong to this thread alone, so this path needs no lock and leaves the progress
    // line untouched.
    if (heldLines != nullptr) {
        heldLines->push_back(line);
        return;
    }
    Progress &p = progress();
    std::lock_guard lock(p.mutex);
    // Clears the progress line first, so the message takes its place; drawProgress then puts it
    // back one line lower.
    std::string whole = (p.shown ? "\r\033[K" : "") + line + "\n";
    std::fputs(whole.c_str(), stderr);
    if (p.shown) drawProgress(p);
    std::fflush(stderr);
}

// Returns 1 so that a caller can report and give the failure status in one statement.
int fail(const std::string &name, const std::string &what) {
    printErrorLine("sunras: " + name + ": " + what);
    return 1;
}

void warn(bool quiet, const std::string &name, const std::string &what) {
    if (!quiet) printErrorLine("sunras: " + name + ": warning: " + what);
}

bool isTerminalOutput(const std::string &outputName) {
    if (outputName == "-") return ::isatty(STDOUT_FILENO) == 1;
    // A terminal by name (/dev/tty, /dev/stdout, /dev/pts/N): only a
    // character device can be one, and it is opened here only to ask, as
    // the output would open it anyway.
    struct stat status {};
    if (::stat(outputName.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    // O_NOCTTY keeps the terminal from becoming the process's controlling one, and O_NONBLOCK
    // keeps the open from waiting on the device.
    int fd = ::open(outputName.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

std::string fileBytesText(const std::string &fileName) {
    struct stat status {};
    if (fileName == "-" || ::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return "";
    return std::to_string(status.st_size) + " bytes";
}

void reportFileJob(const std::string &input, const std::string &output,
                   std::chrono::steady_clock::time_point start) {
    auto described = [](const std::string &name, const char *standard) {
        if (name == "-") return std::string(standard);
        std::string bytes = fileBytesText(name);
        return bytes.empty() ? name : name + " (" + bytes + ")";
    };
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.3f s", seconds);
    printErrorLine("sunras: read " + described(input, "standard input") + ", wrote " +
                   described(output, "standard output") + " in " + time);
}

// The counters are shared by the whole process and start again here, so two shown lines must not
// overlap in time.
ProgressLine::ProgressLine(bool shown, size_t total) : shown_(shown) {
    if (!shown_) return;
    Progress &p = progress();
    std::lock_guard lock(p.mutex);
    p.shown = true;
    p.done = 0;
    p.total = total;
    p.bytes = 0;
    p.start = std::chrono::steady_clock::now();
    drawProgress(p);
}

ProgressLine::~ProgressLine() {
    if (!shown_) return;
    Progress &p = progress();
    std::lock_guard lock(p.mutex);
    // The last state stays on screen, on a line of its own.
    if (p.done != p.total) drawProgress(p);
    // Once shown is false, later messages no longer clear this line.
    std::fputs("\n", stderr);
    std::fflush(stderr);
    p.shown = false;
}

void ProgressLine::fileDone(uint64_t inputBytes) {
    if (!shown_) return;
    Progress &p = progress();
    std::lock_guard lock(p.mutex);
    ++p.done;
    p.bytes += inputBytes;
    // At most ten times a second, and the last file.
    if (p.done == p.total ||
        std::chrono::steady_clock::now() - p.drawn >= std::chrono::milliseconds(100))
        drawProgress(p);
}

// The terminal check comes before convert, so a refused output costs no work. Only std::bad_alloc
// becomes a failure status here; other exceptions pass to the caller.
int runFileJob(const std::string &inputName, const std::string &outputName, bool verbose,
               const char *noMemory, const std::function<int()> &convert) {
    const auto start = std::chrono::steady_clock::now();
    if (isTerminalOutput(outputName)) return fail(outputName, TerminalRefusal);
    int status = 0;
    try {
        status = convert();
    } catch (const std::bad_alloc &) {
        return fail(inputName, noMemory);
    }
    // An incomplete input still gave an output, so it is reported like a success.
    if ((status == 0 || status == ExitIncomplete) && verbose)
        reportFileJob(inputName, outputName, start);
    return status;
}

}  // namespace sunras
