// Batches: output names planned before anything is written, then the
// files converted on worker threads that take the next file as they finish.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <new>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

namespace sunras {
namespace {

std::string normalName(const std::string &path) {
    return std::filesystem::path(path).lexically_normal().string();
}

bool isRegularFile(const std::string &name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

uint64_t fileSize(const std::string &name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// The file a name stands for, when it exists: "-" is the standard
// descriptor fd (when that is a regular file).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity &) const = default;
};

std::optional<FileIdentity> identityOf(const std::string &name, int standardFd) {
    struct stat status {};
    if (name == "-") {
        if (::fstat(standardFd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    } else if (::stat(name.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace

bool checkNotAnInput(const std::string &input, const std::string &output, std::string &error) {
    auto in = identityOf(input, STDIN_FILENO);
    auto out = identityOf(output, STDOUT_FILENO);
    if (!in || !out || *in != *out) return true;
    error = "is the same file as the input '" + input + "'";
    return false;
}

bool planBatch(const std::vector<std::string> &inputs, const std::string &folder,
               const std::string &extension, std::vector<BatchFile> &files, std::string &error) {
    files.clear();
    std::map<std::string, std::string> inputOf;  // normal output name -> input
    std::map<std::string, bool> isInput;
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
        std::string output = (std::filesystem::path(folder) / name.stem()).string() + extension;
        std::string key = normalName(output);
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
    return checkNoOutputIsAnInput(files, error);
}

bool checkNoOutputIsAnInput(const std::vector<BatchFile> &files, std::string &error) {
    std::map<FileIdentity, std::string> inputAt;
    for (const BatchFile &file : files)
        if (auto identity = identityOf(file.input, STDIN_FILENO))
            inputAt.emplace(*identity, file.input);
    for (const BatchFile &file : files) {
        auto identity = identityOf(file.output, STDOUT_FILENO);
        auto found = identity ? inputAt.find(*identity) : inputAt.end();
        if (found != inputAt.end()) {
            error = "'" + file.input + "' would be written to '" + file.output +
                    "', which is the input '" + found->second + "'";
            return false;
        }
    }
    return true;
}

int batchStatus(const std::vector<int> &statuses) {
    if (std::any_of(statuses.begin(), statuses.end(), [](int s) { return s != 0 && s != 3; }))
        return 1;
    if (std::find(statuses.begin(), statuses.end(), 3) != statuses.end()) return 3;
    return 0;
}

int runBatch(const std::vector<BatchFile> &files, unsigned jobs, bool progress,
             const std::function<int(const BatchFile &)> &convert) {
    std::vector<int> statuses(files.size(), 0);
    std::atomic<size_t> next{0};
    ProgressLine line(progress, files.size());
    const unsigned threads =
        std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::max<size_t>(files.size(), 1)));
    // Nothing may escape a thread: a file without memory fails alone.
    auto convertOne = [&](size_t i) {
        try {
            statuses[i] = convert(files[i]);
        } catch (const std::bad_alloc &) {
            statuses[i] = fail(files[i].input, "not enough memory");
        }
    };
    // Files that ran out of memory while others were converted beside
    // them (an address-space limit that one job fits and many do not) are
    // converted again, one at a time, once the others are done. Only
    // regular files are: another input cannot be read twice.
    std::mutex retryMutex;
    std::vector<size_t> retry;
    auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            {
                HeldLines held;
                convertOne(i);
                if (threads > 1 && statuses[i] == 1 && held.sayOutOfMemory() &&
                    isRegularFile(files[i].input)) {
                    held.drop();
                    std::lock_guard lock(retryMutex);
                    retry.push_back(i);
                    continue;
                }
            }
            line.fileDone(fileSize(files[i].input));
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // fewer threads than asked: the ones running do the rest
        }
    }
    work();
    for (std::thread &worker : workers) worker.join();
    std::sort(retry.begin(), retry.end());
    for (size_t i : retry) {
        convertOne(i);
        line.fileDone(fileSize(files[i].input));
    }
    return batchStatus(statuses);
}

}  // namespace sunras
