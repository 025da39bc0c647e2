// The byte source under the image readers, over a regular file (read ahead
// by a thread, in blocks with the unread bytes carried in front) and over a
// pipe (read in turn): the same bytes in the same order through get, read
// and view, views across block ends in one piece, the end of the input, and
// a regular file's descriptor left where it stood.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "image_reader.h"

namespace {

std::vector<uint8_t> patternOf(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 509);
    return bytes;
}

// Steps through the source: a byte by get, then `viewed` bytes by view,
// then `copied` by read, over and over; returns what came out, which lacks
// a last piece shorter than a view.
std::vector<uint8_t> drain(sunras::ByteSource &source, size_t viewed, size_t copied) {
    std::vector<uint8_t> out;
    for (;;) {
        int byte = source.get();
        if (byte < 0) break;
        out.push_back(static_cast<uint8_t>(byte));
        const uint8_t *view = source.view(viewed);
        // Fewer than viewed were left: they are taken, unseen.
        if (view == nullptr) break;
        out.insert(out.end(), view, view + viewed);
        std::vector<uint8_t> piece(copied);
        piece.resize(source.read(piece.data(), copied));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// What drain gives of bytes, worked out on the bytes themselves.
std::vector<uint8_t> seenBy(const std::vector<uint8_t> &bytes, size_t viewed, size_t copied) {
    size_t at = 0;
    while (at < bytes.size()) {
        ++at;
        if (bytes.size() - at < viewed)
            return {bytes.begin(), bytes.begin() + static_cast<long>(at)};
        at += viewed;
        at = std::min(bytes.size(), at + copied);
    }
    return bytes;
}

struct SourceCase {
    size_t fileBytes;
    size_t skipped;  // where the descriptor stands when the source is made
    size_t viewed;
    size_t copied;
};

TEST(ByteSource, ReadsEveryByteOnceFromAFileOrAPipe) {
    constexpr size_t Block = size_t{1} << 19;
    const SourceCase cases[] = {
        {0, 0, 10, 10},
        {100, 0, 7, 3},
        {Block, 0, 12000, 5000},
        {3 * Block + 77, 15, 12000, 0},
        {3 * Block + 77, 0, Block, 1},       // views as large as a block
        {5 * Block / 2, 1, Block - 1, 999},  // and one short of it
        {Block + 1, 0, 1, Block},            // reads longer than a block
    };
    const std::string path = testing::TempDir() + "byte-source-" + std::to_string(::getpid());
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileBytes << " bytes from " << c.skipped
                                        << ", views of " << c.viewed << ", reads of " << c.copied);
        const std::vector<uint8_t> bytes = patternOf(c.fileBytes);
        std::FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        const std::vector<uint8_t> expected(bytes.begin() + static_cast<long>(c.skipped),
                                            bytes.end());
        const std::vector<uint8_t> seen = seenBy(expected, c.viewed, c.copied);

        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, static_cast<off_t>(c.skipped), SEEK_SET),
                  static_cast<off_t>(c.skipped));
        {
            sunras::ByteSource source(fd);
            EXPECT_EQ(source.remaining(), std::optional<uint64_t>(expected.size()));
            EXPECT_EQ(drain(source, c.viewed, c.copied), seen) << "a regular file";
            EXPECT_EQ(source.get(), -1);
            EXPECT_EQ(source.remaining(), std::optional<uint64_t>(0));
            EXPECT_EQ(source.readError(), 0);
        }
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.skipped))
            << "the descriptor stays where it stood";
        ::close(fd);

        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread feeder([&] {
            size_t done = 0;
            while (done < expected.size()) {
                ssize_t put = ::write(ends[1], expected.data() + done, expected.size() - done);
                if (put <= 0) break;
                done += static_cast<size_t>(put);
            }
            ::close(ends[1]);
        });
        {
            sunras::ByteSource source(ends[0]);
            EXPECT_EQ(drain(source, c.viewed, c.copied), seen) << "a pipe";
            EXPECT_EQ(source.get(), -1);
        }
        feeder.join();
        ::close(ends[0]);
    }
    std::remove(path.c_str());
}

}  // namespace
