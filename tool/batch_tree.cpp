// Batches of whole folders (`-r`): the pictures in the tree below a folder
// operand, each planned to the same relative path below the output folder.
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "batch.h"
#include "image_reader.h"
#include "raster/format.h"

namespace sunras {
namespace {

namespace fs = std::filesystem;

// The first bytes of the file, as many as it has up to count.
size_t firstBytes(const std::string &fileName, uint8_t *bytes, size_t count) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
    int descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return 0;
    ssize_t got = ::read(descriptor, bytes, count);
    ::close(descriptor);
    // An empty file and a failed read both count as 0 bytes, as a failed open does, so a file that
    // can't be read is passed over as no picture.
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// Works on the text alone: "out/./a.png" and "out/x/../a.png" both become "out/a.png", but no
// symlink is resolved. Names that differ yet reach one file are left to checkNoOutputIsAnInput.
std::string normalName(const fs::path &path) { return path.lexically_normal().string(); }

}  // namespace

bool isRasterFile(const std::string &fileName) {
    uint8_t bytes[sizeof raster::RasterMagic] = {};
    return raster::startsWithRasterMagic(bytes, firstBytes(fileName, bytes, sizeof bytes));
}

bool isImageFile(const std::string &fileName) {
    uint8_t bytes[8] = {};
    size_t count = firstBytes(fileName, bytes, sizeof bytes);
    return count > 0 && looksLikeImage(bytes, count);
}

// Gathers the plan of every operand, then checks the finished list against the inputs. On false,
// files may hold part of a plan.
bool planTree(const std::vector<std::string> &inputs, const std::string &folder,
              const std::string &extension, IsPicture isPicture, std::vector<BatchFile> &files,
              std::string &error) {
    files.clear();
    std::map<std::string, std::string> inputOf;  // normal output name -> input
    std::error_code problem;
    const fs::path outputFolder = fs::weakly_canonical(folder, problem);
    auto plan = [&](const std::string &input, const fs::path &output) {
        // When the name is already taken, emplace leaves the first entry in place, so
        // clash->second is the earlier input for the message.
        auto [clash, fresh] = inputOf.emplace(normalName(output), input);
        if (!fresh) {
            error = "'" + clash->second + "' and '" + input + "' would both be written to '" +
                    output.string() + "'";
            return false;
        }
        files.push_back({input, output.string()});
        return true;
    };
    for (const std::string &input : inputs) {
        if (!fs::is_directory(input, problem)) {
            std::vector<BatchFile> one;
            // planBatch sees this one input alone, so a clash with another operand shows up only
            // when its output goes through plan as well.
            if (!planBatch({input}, folder, extension, one, error)) return false;
            if (!plan(input, one[0].output)) return false;
            continue;
        }
        size_t pictures = 0;
        fs::recursive_directory_iterator walk(input, fs::directory_options::skip_permission_denied,
                                              problem);
        if (problem) {
            error = "'" + input + "': " + problem.message();
            return false;
        }
        for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(problem)) {
            if (problem) {
                error = "'" + input + "': " + problem.message();
                return false;
            }
            const fs::path &path = walk->path();
            std::error_code same;
            if (walk->is_directory(same)) {
                // The output folder inside the tree holds outputs, not inputs.
                if (!outputFolder.empty() && fs::equivalent(path, outputFolder, same))
                    walk.disable_recursion_pending();
                // A symlink to a folder ends here too: is_directory follows it, while the walk, by
                // its default options, doesn't descend into it.
                continue;
            }
            if (!walk->is_regular_file(same) || !isPicture(path.string())) continue;
            // With input "pics", folder "out" and extension ".png", "pics/a/b.ras" becomes
            // "a/b.ras", then "a/b.png", and is planned as "out/a/b.png".
            fs::path relative = path.lexically_relative(input);
            relative.replace_extension(extension);
            if (!plan(path.string(), fs::path(folder) / relative)) return false;
            ++pictures;
        }
        // Counted for each folder operand, so one without pictures fails the whole plan even if
        // the others hold some.
        if (pictures == 0) {
            error = "'" + input + "' holds no file to convert";
            return false;
        }
    }
    // Each input in the order of its path, so that runs are repeatable.
    std::sort(files.begin(), files.end(),
              [](const BatchFile &a, const BatchFile &b) { return a.input < b.input; });
    // This has to wait until all outputs are known, since an output may bear the name of an input
    // met later. Both sides are normalized, so output "./x.png" matches input "x.png".
    for (const BatchFile &file : files)
        if (inputOf.count(normalName(file.input)) != 0) {
            error = "'" + inputOf[normalName(file.input)] + "' would be written to '" + file.input +
                    "', which is an input";
            return false;
        }
    return checkNoOutputIsAnInput(files, error);
}

bool makeTreeFolders(const std::vector<BatchFile> &files, std::string &error) {
    for (const BatchFile &file : files) {
        std::error_code problem;
        // A folder that exists already is no error, so files sharing one can each ask for it.
        fs::create_directories(fs::path(file.output).parent_path(), problem);
        if (problem) {
            error = "cannot make the folder '" + fs::path(file.output).parent_path().string() +
                    "': " + problem.message();
            return false;
        }
    }
    return true;
}

}  // namespace sunras
