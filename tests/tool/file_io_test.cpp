// The tool's file plumbing below the command line: names removed when a
// signal ends the process, and spooled inputs that can be opened by name
// as often as a reader likes.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_io.h"
#include "pipeline/signal_cleanup.h"
#include "support/file_content.h"

namespace {

// Takes any input, whole.
sunras::InputVerdict anyInput(const uint8_t *, size_t) { return {}; }

std::string makeFile(const std::string &name, const std::string &content) {
    std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

bool exists(const std::string &path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

using testfiles::contentOf;

struct SignalCase {
    int signal;
    bool ignoredBefore;  // the process was started with the signal ignored
    bool forgotten;      // the name was forgotten before the signal
};

TEST(SignalCleanup, RegisteredNamesGoWhenASignalEndsTheProcess) {
    const SignalCase cases[] = {
        {SIGTERM, false, false}, {SIGINT, false, false}, {SIGHUP, false, false},
        {SIGPIPE, false, false}, {SIGTERM, false, true}, {SIGPIPE, true, false},
        {SIGINT, true, false},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "signal " << c.signal << (c.ignoredBefore ? " ignored" : "")
                     << (c.forgotten ? " forgotten" : ""));
        std::string path = makeFile("signal-cleanup", "x");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignoredBefore) std::signal(c.signal, SIG_IGN);
            sunras::removeTemporariesOnSignals();
            int slot = sunras::removeOnSignal(path.c_str());
            if (c.forgotten) sunras::forgetRemoval(slot);
            ::raise(c.signal);
            ::_exit(7);  // the signal was ignored
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.ignoredBefore) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
            EXPECT_TRUE(exists(path));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
            EXPECT_EQ(exists(path), c.forgotten);
        }
        std::remove(path.c_str());
    }
}

TEST(NamedInput, ASpooledPipeReadsTheSameBytesAtEveryOpen) {
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(pipeEnds[0]);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = ::write(pipeEnds[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0) ::_exit(1);
            done += static_cast<size_t>(put);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string name = "/proc/self/fd/" + std::to_string(pipeEnds[0]);
    {
        sunras::NamedInput input;
        std::string error;
        ASSERT_TRUE(input.open(name, error, anyInput)) << error;
        EXPECT_TRUE(input.spooled());
        EXPECT_EQ(contentOf(input.path()), bytes);
        EXPECT_EQ(contentOf(input.path()), bytes);  // and once more, for a second pass
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
}

TEST(NamedInput, ARegularFileIsItsOwnName) {
    std::string path = makeFile("named-input.ras", "whatever");
    sunras::NamedInput input;
    std::string error;
    ASSERT_TRUE(input.open(path, error));
    EXPECT_EQ(input.path(), path);
    EXPECT_FALSE(input.spooled());
    std::remove(path.c_str());
}

// An existing output is replaced as one step: the name gets the new bytes
// and keeps its mode, a second link to the old file keeps the old bytes,
// and no temporary file stays behind in the folder.
TEST(PendingOutput, ReplacesAnExistingFileWholeAndLeavesNothingBehind) {
    const std::string folder = testing::TempDir() + "pending-output-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string target = folder + "/out.pgm";
    const std::string link = folder + "/other-name";
    std::ofstream(target, std::ios::binary) << "old bytes";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);

    std::string error;
    {
        sunras::PendingOutput output;
        ASSERT_TRUE(output.open(target, error)) << error;
        const std::string bytes = "new bytes, more of them";
        ASSERT_EQ(::write(output.descriptor(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(output.commit(error)) << error;
    }
    EXPECT_EQ(contentOf(target), "new bytes, more of them");
    EXPECT_EQ(contentOf(link), "old bytes") << "the other name keeps the old file";
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other-name", "out.pgm"}));
    std::filesystem::remove_all(folder);
}

// Space reserved for a new output and not written goes back at the commit;
// an output that replaces a file is marked for the write-behind and
// reserves nothing (ext4's rename guard writes out only blocks not yet
// allocated). The bytes are what was written either way.
TEST(PendingOutput, ReservesForNewFilesOnlyAndGivesBackWhatIsNotWritten) {
    struct Case {
        bool targetExists;
        uint64_t reserved;
        size_t written;
    };
    const Case cases[] = {
        {false, 8u << 20, 100000}, {false, 100000, 100000},  {false, 1u << 20, 3u << 20},
        {false, 0, 5000},          {true, 8u << 20, 100000},
    };
    const std::string folder = testing::TempDir() + "pending-reserve-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.targetExists ? "replacing" : "new") << ", reserved "
                                        << c.reserved << ", written " << c.written);
        const std::string target = folder + "/out.ppm";
        std::remove(target.c_str());
        if (c.targetExists) std::ofstream(target, std::ios::binary) << "old bytes";
        const std::string bytes(c.written, 'p');
        std::string error;
        {
            sunras::PendingOutput output;
            ASSERT_TRUE(output.open(target, error)) << error;
            EXPECT_EQ(output.replacesFile(), c.targetExists);
            output.reserve(c.reserved);
            struct stat status {};
            ASSERT_EQ(::fstat(output.descriptor(), &status), 0);
            EXPECT_EQ(status.st_size, 0) << "a reservation is not part of the file";
            if (c.targetExists) {
                EXPECT_LT(status.st_blocks * 512, 65536);
            }
            ASSERT_EQ(::write(output.descriptor(), bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            ASSERT_TRUE(output.commit(error)) << error;
        }
        EXPECT_EQ(contentOf(target), bytes);
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        // What the bytes take, and a little for the file system's own
        // blocks; never the reservation.
        EXPECT_LE(static_cast<uint64_t>(status.st_blocks) * 512, c.written + 65536);
    }
    std::filesystem::remove_all(folder);
}

TEST(RasterInputCheck, RefusesWhatIsNoRasterFileAndBoundsWhatIs) {
    const uint8_t zeros[32] = {};
    EXPECT_FALSE(sunras::checkRasterInput(zeros, sizeof zeros).accepted);
    EXPECT_FALSE(sunras::checkRasterInput(zeros, 0).accepted);
    // 10 x 3 at depth 8, plain then run-length: rows of 10 bytes.
    uint8_t header[32] = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 8,
                          0,    0,    0,    0,    0, 0, 0, 1,  0, 0, 0, 0, 0, 0, 0, 0};
    sunras::InputVerdict plain = sunras::checkRasterInput(header, sizeof header);
    EXPECT_TRUE(plain.accepted);
    EXPECT_GE(plain.byteLimit, 32u + 30u);
    EXPECT_LT(plain.byteLimit, 1u << 20);
    header[23] = 2;
    sunras::InputVerdict runLength = sunras::checkRasterInput(header, sizeof header);
    EXPECT_GE(runLength.byteLimit, 32u + 2 * 40u);
    // A short header is accepted here; the probe refuses it in words.
    EXPECT_TRUE(sunras::checkRasterInput(header, 12).accepted);
}

}  // namespace
