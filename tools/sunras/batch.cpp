// Batches: output names planned before anything is written, then the
// files converted on worker threads that take the next file as they finish.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "messages.h"

namespace sunras {
namespace {

// Works on the text alone, so an output that does not exist yet can be compared: "./a.png" and
// "x/../a.png" both become "a.png".
std::string normalName(const std::string &path) {
    return std::filesystem::path(path).lexically_normal().string();
}

uint64_t fileSize(const std::string &name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace

// Stops at the first conflict with error set; files then holds only the pairs planned before it,
// so use the list only when this returns true.
bool planBatch(const std::vector<std::string> &inputs, const std::string &folder,
               const std::string &extension, std::vector<BatchFile> &files, std::string &error) {
    files.clear();
    std::map<std::string, std::string> inputOf;  // normal output name -> input
    std::map<std::string, bool> isInput;
    // Gathered in full before the loop below, so an output that would overwrite an input later in
    // the list is caught too.
    for (const std::string &input : inputs) isInput[normalName(input)] = true;
    for (const std::string &input : inputs) {
        if (input == "-") {
            error = "standard input ('-') cannot be one of several inputs";
            return false;
        }
        std::filesystem::path name = std::filesystem::path(input).filename();
        if (name.empty() || name == "." || name == "..") {
            error = "'" + input + "' names no file";
            return false;
        }
        // The input's own folder is dropped: with folder "out" and extension ".png", "a/pic.ras"
        // and "b/pic.ras" both give "out/pic.png", and the second is refused.
        std::string output = (std::filesystem::path(folder) / name.stem()).string() + extension;
        std::string key = normalName(output);
        // emplace leaves an existing entry alone, so on a clash it still names the earlier input
        // for the message.
        auto [clash, fresh] = inputOf.emplace(key, input);
        if (!fresh) {
            error = "'" + clash->second + "' and '" + input + "' would both be written to '" +
                    output + "'";
            return false;
        }
        if (isInput.count(key) != 0) {
            error = "'" + input + "' would be written to '" + output + "', which is an input";
            return false;
        }
        files.push_back({input, output});
    }
    return true;
}

// A status other than 0 and 3 outranks 3: {0, 3, 1} gives 1, {0, 3, 0} gives 3, and an empty list
// gives 0.
int batchStatus(const std::vector<int> &statuses) {
    if (std::any_of(statuses.begin(), statuses.end(), [](int s) { return s != 0 && s != 3; }))
        return 1;
    if (std::find(statuses.begin(), statuses.end(), 3) != statuses.end()) return 3;
    return 0;
}

int runBatch(const std::vector<BatchFile> &files, unsigned jobs, bool progress,
             const std::function<int(const BatchFile &)> &convert) {
    // One slot per file, sized before the threads start; each index is handed out once, so no two
    // threads write the same slot and no lock is needed.
    std::vector<int> statuses(files.size(), 0);
    std::atomic<size_t> next{0};
    ProgressLine line(progress, files.size());
    auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            // Nothing may escape a thread: a file without memory fails alone.
            try {
                statuses[i] = convert(files[i]);
            } catch (const std::bad_alloc &) {
                statuses[i] = fail(files[i].input, "not enough memory");
            }
            line.fileDone(fileSize(files[i].input));
        }
    };
    // 0 jobs gives 1 thread, and 8 jobs for 3 files gives 3. The inner max keeps the upper bound
    // at 1 for an empty list, since clamp needs low <= high.
    const unsigned threads =
        std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::max<size_t>(files.size(), 1)));
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread does a share itself, so the batch completes even
    // when no worker can be started.
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // fewer threads than asked: the ones running do the rest
        }
    }
    work();
    for (std::thread &worker : workers) worker.join();
    return batchStatus(statuses);
}

}  // namespace sunras
