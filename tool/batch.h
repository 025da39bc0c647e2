// Many files converted in one run: `sunras decode|encode IN... -o DIR`.
// Each output is named after its input, in DIR, with the new extension;
// the files are converted on a number of threads at once, each by the
// command that converts one file.
#ifndef SUNRAS_TOOL_BATCH_H
#define SUNRAS_TOOL_BATCH_H

#include <functional>
#include <string>
#include <vector>

namespace sunras {

struct BatchFile {
    std::string input;
    std::string output;
};

// The output of each input: folder, the input's name without its last
// extension, then extension (".png"). False, with the offending names in
// error, when an input is "-", or two inputs would give one output, or an
// output would be one of the inputs (by name, or an existing output that is
// the same file as an input: through a symlink, a hard link, a second name
// of the folder).
bool planBatch(const std::vector<std::string> &inputs, const std::string &folder,
               const std::string &extension, std::vector<BatchFile> &files, std::string &error);

// The check by identity of a plan: false, with the names in error, when an
// existing output is an input under another name (its folder given through
// a symlink, a hard link).
bool checkNoOutputIsAnInput(const std::vector<BatchFile> &files, std::string &error);

// For one file's job: false, with what to say of output in error, when it is the
// same file as input (its device and inode; "-" is standard input or
// output where that is a regular file), as cp refuses `cp a a`.
bool checkNotAnInput(const std::string &input, const std::string &output, std::string &error);

// Whether the file of this name is an input of the command, by its first
// bytes: a raster file for decode, PNG, PNM or PAM for encode.
using IsPicture = bool (*)(const std::string &fileName);
bool isRasterFile(const std::string &fileName);
bool isImageFile(const std::string &fileName);

// As planBatch, for `-r`: an input that is a folder gives every picture in
// the tree below it (files for which isPicture is true; others are left
// out), each written to the same relative path below folder; an input that
// is a file is planned as planBatch plans it. False, with the reason in
// error, as planBatch, or when a folder holds no picture at all.
bool planTree(const std::vector<std::string> &inputs, const std::string &folder,
              const std::string &extension, IsPicture isPicture, std::vector<BatchFile> &files,
              std::string &error);
// Makes the folders below folder that the planned outputs go into.
bool makeTreeFolders(const std::vector<BatchFile> &files, std::string &error);

// Converts every file with convert (which returns an exit status), `jobs`
// of them at once, going on after a failure. With progress, a progress line
// on standard error. The batch's exit status: 1 when any file failed, else
// 3 when any was written from an incomplete file, else 0.
int runBatch(const std::vector<BatchFile> &files, unsigned jobs, bool progress,
             const std::function<int(const BatchFile &)> &convert);

// The exit status of a batch whose files ended with these statuses.
int batchStatus(const std::vector<int> &statuses);

}  // namespace sunras

#endif
