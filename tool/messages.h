// What the tool says on standard error: failures, warnings, the verbose
// line of each file and the progress line of a batch. Every line is
// written whole, so lines of files converted at once on several threads
// never mix; while a progress line shows, it is cleared before another
// line and drawn again after it.
#ifndef SUNRAS_TOOL_MESSAGES_H
#define SUNRAS_TOOL_MESSAGES_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sunras {

// "sunras: NAME: what" on standard error; returns 1.
int fail(const std::string &name, const std::string &what);

// Exit status of a file written from an incomplete input.
inline constexpr int ExitIncomplete = 3;

// "sunras: NAME: warning: what" on standard error, unless quiet.
void warn(bool quiet, const std::string &name, const std::string &what);

// The verbose line of one file's job (a decode or an encode of one input
// into one output): what was read and written, their
// bytes (when they are files) and the time since start.
void reportFileJob(const std::string &input, const std::string &output,
                   std::chrono::steady_clock::time_point start);

// The messages around one file's job, inputName to outputName, done by
// convert (which returns the exit status): binary data is not written to
// a terminal, a failed allocation is a failure naming the input (noMemory
// says what), and with verbose a written output gets its verbose line.
int runFileJob(const std::string &inputName, const std::string &outputName, bool verbose,
               const char *noMemory, const std::function<int()> &convert);

// One line on standard error, written whole.
void printErrorLine(const std::string &line);

// The lines this thread prints while the object lives, held back: shown
// when it goes, unless drop() was called. A batch holds each file's lines
// so that a file that ran out of memory beside the others can be converted
// again alone, showing only what its second attempt says.
class HeldLines {
public:
    HeldLines();
    HeldLines(const HeldLines &) = delete;
    HeldLines &operator=(const HeldLines &) = delete;
    ~HeldLines();
    // Whether a held line says that memory ran out.
    bool sayOutOfMemory() const;
    void drop() { dropped_ = true; }

private:
    std::vector<std::string> lines_;
    std::vector<std::string> *outer_;
    bool dropped_ = false;
};

// The progress line of a batch on standard error: files done of total and
// the input bytes read a second.
class ProgressLine {
public:
    ProgressLine(bool shown, size_t total);
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
    ~ProgressLine();
    void fileDone(uint64_t inputBytes);

private:
    bool shown_;
};

// Whether outputName is a terminal ("-" when standard output is one, or a
// terminal by name), where binary data is not written (as gzip refuses to).
bool isTerminalOutput(const std::string &outputName);
inline constexpr const char *TerminalRefusal =
    "refusing to write binary data to a terminal: redirect standard output or name a file";

// The size of a file in bytes, or nothing ("-", or it cannot be told).
std::string fileBytesText(const std::string &fileName);

}  // namespace sunras

#endif
