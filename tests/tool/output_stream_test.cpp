// The tool's output stream: bytes come out whole and in order whether they
// fit one block or many (the blocks after the first are written by a
// writer thread while the next fills), and a failed write is reported.
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "output_stream.h"
#include "support/file_content.h"

namespace {

using testfiles::contentOf;

// A header through write(), then rows placed through rowSpace.
struct StreamCase {
    size_t headerBytes;
    size_t rowBytes;
    size_t rows;
};

std::string expectedBytes(const StreamCase &c) {
    std::string bytes;
    for (size_t i = 0; i < c.headerBytes; ++i) bytes.push_back(static_cast<char>('H' + i % 7));
    for (size_t r = 0; r < c.rows; ++r)
        for (size_t i = 0; i < c.rowBytes; ++i) bytes.push_back(static_cast<char>(r * 31 + i));
    return bytes;
}

void writeCase(sunras::OutputStream &out, const StreamCase &c) {
    const std::string all = expectedBytes(c);
    out.write(all.data(), c.headerBytes);
    for (size_t r = 0; r < c.rows; ++r) {
        uint8_t *place = out.rowSpace(c.rowBytes);
        std::copy_n(all.data() + c.headerBytes + r * c.rowBytes, c.rowBytes, place);
        out.commit(c.rowBytes);
    }
}

TEST(OutputStream, WritesEveryByteInOrderInOneBlockOrMany) {
    constexpr size_t Block = sunras::OutputStream::BlockSize;
    const StreamCase cases[] = {
        {0, 0, 0},                   // nothing at all
        {15, 12000, 3},              // inside the first block
        {0, Block, 1},               // exactly one block
        {17, 12000, 300},            // several blocks, rows across their ends
        {3 * Block + 5, 1, 10},      // a header longer than a block
        {40, Block + Block / 2, 3},  // rows longer than a block
    };
    for (bool writtenBehind : {false, true}) {
        for (const StreamCase &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "header " << c.headerBytes << ", " << c.rows << " rows of "
                         << c.rowBytes << (writtenBehind ? ", written behind" : ""));
            const std::string path =
                testing::TempDir() + "output-stream-" + std::to_string(::getpid());
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            {
                sunras::OutputStream out(fd, writtenBehind);
                writeCase(out, c);
                std::string error;
                EXPECT_TRUE(out.finish(error)) << error;
                EXPECT_FALSE(out.failed());
            }
            ::close(fd);
            EXPECT_EQ(contentOf(path), expectedBytes(c));
            std::remove(path.c_str());
        }
    }
}

// Writes that fail (a descriptor open only for reading) are reported by
// finish, whether the first block or a later one (the writer's) failed;
// the rows after a failure are taken and dropped.
TEST(OutputStream, ReportsAFailedWriteOfAnyBlock) {
    const StreamCase cases[] = {{10, 100, 5}, {10, 12000, 400}};
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.rowBytes);
        const std::string path =
            testing::TempDir() + "output-stream-ro-" + std::to_string(::getpid());
        std::ofstream(path) << "";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        {
            sunras::OutputStream out(fd, false);
            writeCase(out, c);
            std::string error;
            EXPECT_FALSE(out.finish(error));
            EXPECT_NE(error.find("writing the file failed"), std::string::npos) << error;
            EXPECT_TRUE(out.failed());
        }
        ::close(fd);
        std::remove(path.c_str());
    }
}

}  // namespace
