// Planning a batch's output names, and its exit status.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch.h"

namespace {

// The input's folder is dropped and only its last extension is replaced: x.y.ras keeps x.y,
// .hidden.ras keeps .hidden, and dir/c simply gains .png. Outputs keep the order of the inputs,
// and the folder's closing slash is not doubled.
TEST(BatchPlan, OutputsAreNamedAfterTheirInputs) {
    std::vector<sunras::BatchFile> files;
    std::string error;
    ASSERT_TRUE(sunras::planBatch({"a.ras", "dir/b.sun", "dir/c", "x.y.ras", ".hidden.ras"}, "out/",
                                  ".png", files, error))
        << error;
    std::vector<std::string> outputs;
    for (const auto &f : files) outputs.push_back(f.output);
    EXPECT_EQ(outputs, (std::vector<std::string>{"out/a.png", "out/b.png", "out/c.png",
                                                 "out/x.y.png", "out/.hidden.png"}));
    EXPECT_EQ(files[1].input, "dir/b.sun");
}

// Each case has one reason for refusal, such as x.ras and x.sun both becoming out/x.png. The words
// are looked up as parts of the message, so its wording may change as long as it still names them.
TEST(BatchPlan, RefusedBeforeAnythingIsWritten) {
    const struct {
        const char *name;
        std::vector<std::string> inputs;
        const char *folder;
        std::vector<const char *> words;  // the message names these
    } cases[] = {
        {"one name from two folders",
         {"a/x.ras", "b/x.ras"},
         "out",
         {"a/x.ras", "b/x.ras", "out/x.png"}},
        {"one input twice", {"x.ras", "y.ras", "x.ras"}, "out", {"x.ras", "out/x.png"}},
        {"two extensions, one stem", {"x.ras", "x.sun"}, "out", {"x.ras", "x.sun"}},
        {"an output that is an input", {"out/x.png", "x.ras"}, "out", {"out/x.png"}},
        {"the same through ./", {"./out/x.png", "x.ras"}, "./out/", {"an input"}},
        {"standard input", {"x.ras", "-"}, "out", {"standard input"}},
        {"a folder name", {"x.ras", "dir/"}, "out", {"dir/"}},
    };
    for (const auto &c : cases) {
        std::vector<sunras::BatchFile> files;
        std::string error;
        EXPECT_FALSE(sunras::planBatch(c.inputs, c.folder, ".png", files, error)) << c.name;
        for (const char *word : c.words)
            EXPECT_NE(error.find(word), std::string::npos) << c.name << ": " << error;
    }
}

// A failure outranks an incomplete file wherever it stands: 3, 1, 0 gives 1, while 0, 3, 0 gives
// 3. A status of 2 also counts as a failure, and an empty batch gives 0.
TEST(BatchStatus, FailureThenIncompleteThenDone) {
    const struct {
        std::vector<int> statuses;
        int expected;
    } cases[] = {
        {{}, 0}, {{0, 0}, 0}, {{0, 3, 0}, 3}, {{3, 1, 0}, 1}, {{0, 2}, 1}, {{1}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sunras::batchStatus(c.statuses), c.expected)
            << ::testing::PrintToString(c.statuses);
}

TEST(BatchRun, EveryFileOnceWhateverTheJobs) {
    // One job, fewer jobs than the 20 files, and more jobs than files.
    for (unsigned jobs : {1u, 3u, 64u}) {
        std::vector<sunras::BatchFile> files(20);
        for (size_t i = 0; i < files.size(); ++i) files[i].input = std::to_string(i);
        // Atomic because the callback may run on several threads at once. A plain int could lose
        // an increment and hide a file that ran twice.
        std::vector<std::atomic<int>> seen(files.size());
        // Each input is its own index as text, which lets the callback find its counter. File 7
        // alone returns 3, so the whole batch must report 3 and still run the other 19.
        int status = sunras::runBatch(files, jobs, false, [&](const sunras::BatchFile &f) {
            size_t i = std::stoul(f.input);
            ++seen[i];
            return i == 7 ? 3 : 0;
        });
        EXPECT_EQ(status, 3) << jobs;
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].load(), 1) << "file " << i << ", jobs " << jobs;
    }
}

}  // namespace
