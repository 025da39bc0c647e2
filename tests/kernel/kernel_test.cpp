// The stand-in kernel over real files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/kernel.h"
#include "kernel/stand_in.h"

namespace {

namespace fs = std::filesystem;

// Exercises the kernel's file calls against real files in a scratch directory, then against byte
// buffers lent under generated names, and last its allocation and bitmap calls. Tests on this
// fixture get a directory before they start and lose it with its contents afterwards, so they may
// leave files behind. Failure comes back by value, as a negative handle or position or a count of
// zero, so the tests check what open, read, write, seek and close return. Lent bytes need a fixed
// order: lendBytes gives the name, handles are opened by it, and withdrawBytes ends its use.
class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart; tests within one
        // process share the name and rely on TearDown emptying it between them.
        dir = fs::temp_directory_path() / ("sunras-kernel-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Returned by value, so path("a").c_str() is valid only until the end of the full expression
    // that uses it.
    std::string path(const char *name) const { return (dir / name).string(); }
    fs::path dir;
};

// Without the create flag, opening a missing name has to fail instead of leaving an empty file.
constexpr uint32_t LoadFlags = KernelOpenBinary | KernelOpenReadOnly;
// Read and write together let a test read back through the handle it wrote with; truncation means
// that reopening a file discards its content.
constexpr uint32_t SaveFlags =
    KernelOpenBinary | KernelOpenTruncate | KernelOpenCreate | KernelOpenReadWrite;

TEST_F(KernelFiles, CreateWriteSeekRead) {
    int32_t handle = KernelOpenFile(path("a").c_str(), SaveFlags, KernelPermissionWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KernelWriteFile(handle, "hello world", 11), 11u);
    EXPECT_EQ(KernelSeekFile(handle, 0, KernelSeekEnd), 11);
    EXPECT_EQ(KernelSeekFile(handle, 6, KernelSeekStart), 6);
    char buffer[16] = {};
    // From position 6 of 11 only 5 bytes remain, although 16 are asked for. The zeroed buffer
    // supplies the terminator that the string comparison needs.
    EXPECT_EQ(KernelReadFile(handle, buffer, 16), 5u) << "fewer at the end of the file";
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(KernelSeekFile(handle, 0, KernelSeekCurrent), 11);
    // The short read left the position at 11, so 5 back from there is 6.
    EXPECT_EQ(KernelSeekFile(handle, -5, KernelSeekCurrent), 6);
    EXPECT_EQ(KernelCloseFile(handle), 0);

    struct stat info {};
    ASSERT_EQ(::stat(path("a").c_str(), &info), 0);
    // Only the write permission was passed at creation, yet the owner must be able to read the
    // file too.
    EXPECT_TRUE(info.st_mode & S_IRUSR) << "a created file stays readable";
    EXPECT_TRUE(info.st_mode & S_IWUSR);
}

// A file marked as one that will replace another is known by its identity,
// through every descriptor of it (the filter reopens the host's temporary
// file by its /proc/self/fd name), until the mark is forgotten; other
// files are not marked.
TEST_F(KernelFiles, ReplacingFilesAreKnownThroughEveryDescriptorUntilForgotten) {
    // Plain descriptors, not kernel handles: the marking functions take the former.
    int marked = ::open(path("marked").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int other = ::open(path("other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(marked, 0);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(sunras_kernel::isReplacingFile(marked));
    sunras_kernel::markReplacingFile(marked);
    // Opening the /proc name gives a second descriptor with another number for the same file, so a
    // mark remembered by descriptor number would miss it.
    int again = ::open(("/proc/self/fd/" + std::to_string(marked)).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(sunras_kernel::isReplacingFile(marked));
    EXPECT_TRUE(sunras_kernel::isReplacingFile(again));
    EXPECT_FALSE(sunras_kernel::isReplacingFile(other));
    EXPECT_FALSE(sunras_kernel::isReplacingFile(-1));

    // Written through the kernel as the filter writes it, with seeks
    // between: the bytes are the plain result.
    int32_t handle = KernelOpenFile(("/proc/self/fd/" + std::to_string(marked)).c_str(), SaveFlags,
                                    KernelPermissionWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KernelWriteFile(handle, "0123456789", 10), 10u);
    // The position is shared by reads and writes: "ab" covers bytes 2 and 3, the read takes 4 to
    // 6, and "XY" lands on 7 and 8, leaving only the last 9 of the tail.
    EXPECT_EQ(KernelSeekFile(handle, 2, KernelSeekStart), 2);
    EXPECT_EQ(KernelWriteFile(handle, "ab", 2), 2u);
    char buffer[4] = {};
    EXPECT_EQ(KernelReadFile(handle, buffer, 3), 3u);
    EXPECT_STREQ(buffer, "456");
    EXPECT_EQ(KernelWriteFile(handle, "XY", 2), 2u);
    EXPECT_EQ(KernelCloseFile(handle), 0);
    char content[11] = {};
    // Reads through the first descriptor at an explicit offset, which shows that the kernel wrote
    // into this same file and not into a replacement of it.
    EXPECT_EQ(::pread(marked, content, 10, 0), 10);
    EXPECT_STREQ(content, "01ab456XY9");

    // Forgotten through the other descriptor than the one that was marked: the mark belongs to the
    // file, so either will do.
    sunras_kernel::forgetReplacingFile(again);
    EXPECT_FALSE(sunras_kernel::isReplacingFile(marked));
    sunras_kernel::forgetReplacingFile(marked);  // forgetting twice changes nothing
    ::close(again);
    ::close(other);
    ::close(marked);
}

// What a read watch shows: every read through a handle opened by the
// watched name while it stands, file or memory file, with the offsets the
// seeks put them at; nothing of handles opened before it or by another
// name, of reads after it ends or on another thread.
struct ShownRead {
    uint64_t offset;
    std::string bytes;
};

// The context is the vector given to watchReads. The bytes are copied into a string, so a record
// does not depend on how long the pointer stays valid. Nothing locks the vector, which relies on
// reads of other threads not being shown.
void keepRead(void *context, uint64_t offset, const uint8_t *bytes, size_t count) {
    static_cast<std::vector<ShownRead> *>(context)->push_back(
        {offset, std::string(reinterpret_cast<const char *>(bytes), count)});
}

TEST_F(KernelFiles, ReadWatchShowsTheReadsOfHandlesOpenedByItsName) {
    int32_t made = KernelOpenFile(path("watched").c_str(), SaveFlags, KernelPermissionWrite);
    ASSERT_GE(made, 0);
    KernelWriteFile(made, "0123456789", 10);
    KernelCloseFile(made);
    const char text[] = "0123456789";
    const sunras_kernel::MemoryFileName lent = sunras_kernel::lendBytes(text, 10);
    ASSERT_NE(lent.text[0], 0);
    // The same steps run for a file on disk and for lent bytes, which must behave alike.
    for (const std::string &name : {path("watched"), std::string(lent.text)}) {
        SCOPED_TRACE(name);
        // Opened by the right name but before the watch stands, so its reads must stay out of the
        // record.
        const int32_t before = KernelOpenFile(name.c_str(), LoadFlags, KernelPermissionRead);
        std::vector<ShownRead> shown;
        ASSERT_TRUE(sunras_kernel::watchReads(name.c_str(), keepRead, &shown));
        const int32_t handle = KernelOpenFile(name.c_str(), LoadFlags, KernelPermissionRead);
        // The extra "/./" leads to the same file on disk but is a different text, and the watch
        // goes by the name as written. In the second round this is still the disk file, not the
        // lent bytes.
        const int32_t other =
            KernelOpenFile((dir.string() + "/./watched").c_str(), LoadFlags, KernelPermissionRead);
        ASSERT_GE(handle, 0);
        char buffer[16] = {};
        EXPECT_EQ(KernelReadFile(handle, buffer, 3), 3u);
        EXPECT_EQ(KernelSeekFile(handle, 6, KernelSeekStart), 6);
        EXPECT_EQ(KernelReadFile(handle, buffer, 16), 4u);  // to the end of the file
        EXPECT_EQ(KernelReadFile(handle, buffer, 16), 0u);
        // 10 - 8 is 2. From here the four two-byte reads of this handle take bytes 2-3, 4-5, 6-7
        // and 8-9, so each finds its full count; adding another would run into the end.
        EXPECT_EQ(KernelSeekFile(handle, -8, KernelSeekEnd), 2);
        EXPECT_EQ(KernelReadFile(handle, buffer, 2), 2u);
        EXPECT_EQ(KernelReadFile(before, buffer, 2), 2u);
        EXPECT_EQ(KernelReadFile(other, buffer, 2), 2u) << "the same file by another name";
        // This read moves the handle's position like the others but is not recorded. Joining at
        // once finishes it while the watch still stands, so it is the thread that keeps it out and
        // not the timing.
        std::thread([handle] {
            char elsewhere[2];
            EXPECT_EQ(KernelReadFile(handle, elsewhere, 2), 2u);
        }).join();
        sunras_kernel::stopWatchingReads();
        EXPECT_EQ(KernelReadFile(handle, buffer, 2), 2u);
        // Five reads of this handle ran under the watch: the one that found the end gave no bytes
        // and is not recorded, nor is the one on the other thread.
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0].offset, 0u);
        EXPECT_EQ(shown[0].bytes, "012");
        EXPECT_EQ(shown[1].offset, 6u);
        EXPECT_EQ(shown[1].bytes, "6789");
        EXPECT_EQ(shown[2].offset, 2u);
        EXPECT_EQ(shown[2].bytes, "23");
        // A later watch of the same name shows nothing of a handle opened
        // under the earlier one.
        ASSERT_TRUE(sunras_kernel::watchReads(name.c_str(), keepRead, &shown));
        EXPECT_EQ(KernelReadFile(handle, buffer, 2), 2u);
        sunras_kernel::stopWatchingReads();
        EXPECT_EQ(shown.size(), 3u);
        for (int32_t h : {before, handle, other}) KernelCloseFile(h);
    }
    sunras_kernel::withdrawBytes(lent.text);
    EXPECT_FALSE(sunras_kernel::watchReads(nullptr, keepRead, nullptr));
}

TEST_F(KernelFiles, SaveFlagsTruncate) {
    int32_t handle = KernelOpenFile(path("b").c_str(), SaveFlags, KernelPermissionWrite);
    KernelWriteFile(handle, "0123456789", 10);
    KernelCloseFile(handle);
    handle = KernelOpenFile(path("b").c_str(), SaveFlags, KernelPermissionWrite);
    // The end is at 0, so the second open discarded the ten bytes.
    EXPECT_EQ(KernelSeekFile(handle, 0, KernelSeekEnd), 0);
    KernelCloseFile(handle);
}

TEST_F(KernelFiles, LoadFlagsOpenExistingReadOnly) {
    EXPECT_LT(KernelOpenFile(path("missing").c_str(), LoadFlags, KernelPermissionRead), 0);
    EXPECT_FALSE(fs::exists(path("missing"))) << "a load never creates";
    int32_t handle = KernelOpenFile(path("c").c_str(), SaveFlags, KernelPermissionWrite);
    KernelWriteFile(handle, "abc", 3);
    KernelCloseFile(handle);
    handle = KernelOpenFile(path("c").c_str(), LoadFlags, KernelPermissionRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KernelWriteFile(handle, "x", 1), 0u) << "read only";
    KernelCloseFile(handle);
}

TEST_F(KernelFiles, BadHandlesAndArgumentsFailQuietly) {
    char buffer[4];
    // No handle is open at this point, so each number must be refused. Zero is usually an open
    // descriptor of the process, standard input, which shows that a handle is not simply passed on
    // as a descriptor.
    for (int32_t handle : {-1, 0, 7, 100000, INT32_MAX}) {
        EXPECT_EQ(KernelReadFile(handle, buffer, 4), 0u);
        EXPECT_EQ(KernelWriteFile(handle, buffer, 4), 0u);
        EXPECT_LT(KernelSeekFile(handle, 0, KernelSeekStart), 0);
        EXPECT_LT(KernelCloseFile(handle), 0);
    }
    EXPECT_LT(KernelOpenFile(nullptr, LoadFlags, KernelPermissionRead), 0);
    // With a valid handle, the bad buffer, origin or offset is the only reason left for the calls
    // below to fail.
    int32_t handle = KernelOpenFile(path("d").c_str(), SaveFlags, KernelPermissionWrite);
    EXPECT_EQ(KernelReadFile(handle, nullptr, 4), 0u);
    EXPECT_EQ(KernelWriteFile(handle, nullptr, 4), 0u);
    EXPECT_LT(KernelSeekFile(handle, 0, 9), 0) << "unknown origin";
    EXPECT_LT(KernelSeekFile(handle, -1, KernelSeekStart), 0);
    EXPECT_EQ(KernelCloseFile(handle), 0);
    EXPECT_LT(KernelCloseFile(handle), 0) << "closed twice";
    EXPECT_EQ(KernelReadFile(handle, buffer, 4), 0u) << "closed handle";
}

TEST_F(KernelFiles, HandlesAreReused) {
    int32_t first = KernelOpenFile(path("e").c_str(), SaveFlags, KernelPermissionWrite);
    KernelCloseFile(first);
    int32_t second = KernelOpenFile(path("e").c_str(), SaveFlags, KernelPermissionWrite);
    // A closed handle's number is given out again, so a stale copy of it may refer to a later
    // file; it must not be used after closing.
    EXPECT_EQ(first, second);
    KernelCloseFile(second);
}

// Lent bytes read and seek as a file of those bytes does, by the name the
// kernel gave them; each open has its own position.
TEST(KernelMemoryFiles, ReadAndSeekLikeAFile) {
    const char text[] = "hello world";
    // A length of 11 leaves out the array's terminator, so the file ends after the "d".
    const sunras_kernel::MemoryFileName name = sunras_kernel::lendBytes(text, 11);
    ASSERT_EQ(std::strncmp(name.text, sunras_kernel::MemoryFilePrefix,
                           std::strlen(sunras_kernel::MemoryFilePrefix)),
              0)
        << name.text;
    int32_t handle = KernelOpenFile(name.text, LoadFlags, 0);
    // Opened before anything is read, so that the reads and seeks of the first handle would show
    // here if the position were shared.
    int32_t second = KernelOpenFile(name.text, LoadFlags, 0);
    ASSERT_GE(handle, 0);
    ASSERT_GE(second, 0);
    char buffer[16] = {};
    EXPECT_EQ(KernelReadFile(handle, buffer, 5), 5u);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(KernelSeekFile(handle, 0, KernelSeekEnd), 11);
    EXPECT_EQ(KernelSeekFile(handle, 6, KernelSeekStart), 6);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(KernelReadFile(handle, buffer, 16), 5u) << "fewer at the end";
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(KernelReadFile(handle, buffer, 16), 0u);
    EXPECT_EQ(KernelSeekFile(handle, -5, KernelSeekCurrent), 6);
    // 6 - 7 would be -1. The seek is refused as a whole and not clamped to 0, as the next check
    // shows.
    EXPECT_EQ(KernelSeekFile(handle, -7, KernelSeekCurrent), -1) << "before the start";
    EXPECT_EQ(KernelSeekFile(handle, 0, KernelSeekCurrent), 6) << "a refused seek moves nothing";
    EXPECT_EQ(KernelSeekFile(handle, 100, KernelSeekStart), 100) << "past the end, as lseek";
    EXPECT_EQ(KernelReadFile(handle, buffer, 1), 0u);
    EXPECT_EQ(KernelSeekFile(handle, 0, 7), -1) << "no such origin";
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(KernelReadFile(second, buffer, 11), 11u) << "the second open from the start";
    EXPECT_STREQ(buffer, "hello world");
    EXPECT_EQ(KernelWriteFile(second, "x", 1), 0u) << "lent bytes are not written";
    EXPECT_EQ(KernelCloseFile(handle), 0);
    EXPECT_EQ(KernelCloseFile(second), 0);
    EXPECT_EQ(KernelCloseFile(second), -1);
    sunras_kernel::withdrawBytes(name.text);
}

// Only lent names open, only for reading, and only until withdrawn; the
// handles still open then read nothing. Names of the same form that were
// never given out open nothing either.
TEST(KernelMemoryFiles, OnlyLentNamesOpenAndOnlyForReading) {
    const char text[] = "abc";
    const sunras_kernel::MemoryFileName name = sunras_kernel::lendBytes(text, 3);
    const std::string prefix = sunras_kernel::MemoryFilePrefix;
    // Each value asks for writing or truncation; read-only access with truncation is refused too,
    // since it would change the bytes. The braces give the list elements one type.
    for (uint32_t flags : {SaveFlags, uint32_t{KernelOpenWriteOnly},
                           uint32_t{KernelOpenReadOnly | KernelOpenTruncate}})
        EXPECT_LT(KernelOpenFile(name.text, flags, KernelPermissionWrite), 0) << flags;
    // What follows the prefix is treated as a number with one valid spelling. If it were 5, then
    // "05", "5x" and "-5" must not open it; the long row of digits exceeds 64 bits and must not
    // wrap round to a valid number.
    const std::string number = std::string(name.text).substr(prefix.size());
    for (const std::string &other :
         {prefix, prefix + "0", prefix + "0" + number, prefix + number + "x",
          prefix + "99999999999999999999999", prefix + "-" + number})
        EXPECT_LT(KernelOpenFile(other.c_str(), LoadFlags, 0), 0) << other;

    int32_t handle = KernelOpenFile(name.text, LoadFlags, 0);
    ASSERT_GE(handle, 0);
    // Withdrawn while a handle is open: reads then give nothing and seeks fail, but the handle
    // remains its opener's to close.
    sunras_kernel::withdrawBytes(name.text);
    char buffer[4] = {};
    EXPECT_EQ(KernelReadFile(handle, buffer, 3), 0u) << "withdrawn bytes are not read";
    EXPECT_EQ(KernelSeekFile(handle, 0, KernelSeekEnd), -1);
    EXPECT_EQ(KernelCloseFile(handle), 0);
    EXPECT_LT(KernelOpenFile(name.text, LoadFlags, 0), 0) << "withdrawn";
    // Even after the failed seek and open above, no error is expected under this name.
    EXPECT_EQ(sunras_kernel::takeFileError(name.text), 0);

    const sunras_kernel::MemoryFileName empty = sunras_kernel::lendBytes(nullptr, 0);
    handle = KernelOpenFile(empty.text, LoadFlags, 0);
    ASSERT_GE(handle, 0) << "no bytes are a file too";
    EXPECT_EQ(KernelReadFile(handle, buffer, 3), 0u);
    EXPECT_EQ(KernelCloseFile(handle), 0);
    sunras_kernel::withdrawBytes(empty.text);
    // A null pointer is accepted only with a length of zero. Otherwise the returned name is empty,
    // which is how a caller learns that nothing was lent.
    EXPECT_EQ(sunras_kernel::lendBytes(nullptr, 3).text[0], '\0');
}

// Threads lend, read and withdraw bytes of their own at once, and each
// reads its own bytes: every name is another (and the thread sanitizer
// sees the locking).
TEST(KernelMemoryFiles, ThreadsReadTheirOwnBytes) {
    constexpr int Threads = 8;
    constexpr int Rounds = 200;
    // One element for each thread, so the counts need no lock. A vector of bool would pack
    // neighbours into one byte and make these writes race.
    std::vector<int> wrong(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &wrong] {
            // Filled with the thread's own number, so bytes lent by another thread would show in
            // the comparison.
            std::vector<uint8_t> bytes(4096, static_cast<uint8_t>(t));
            for (int round = 0; round < Rounds; ++round) {
                const sunras_kernel::MemoryFileName name =
                    sunras_kernel::lendBytes(bytes.data(), bytes.size());
                int32_t handle = KernelOpenFile(name.text, LoadFlags, 0);
                uint8_t got[4096];
                if (handle < 0 || KernelReadFile(handle, got, sizeof got) != sizeof got ||
                    std::memcmp(got, bytes.data(), sizeof got) != 0)
                    ++wrong[static_cast<size_t>(t)];
                // Also reached when the open failed; closing a negative handle just returns an
                // error.
                KernelCloseFile(handle);
                sunras_kernel::withdrawBytes(name.text);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
}

TEST(KernelMemory, AllocateAndFree) {
    void *block = KernelAllocate(100);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 100);
    KernelFreeMemory(block);
    // A size of zero still gives a pointer that is not null and has to be freed.
    void *empty = KernelAllocate(0);
    EXPECT_NE(empty, nullptr);
    KernelFreeMemory(empty);
    KernelFreeMemory(nullptr);
}

TEST(KernelBitmap, PaletteAndRows) {
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    BitmapDescriptor bitmap{};
    bitmap.width = 4;
    bitmap.height = 2;
    bitmap.bitsPerPixel = 8;
    bitmap.pixels = pixels.data();
    bitmap.rowStride = 4;

    PaletteEntry palette[300] = {};
    palette[1] = {10, 20, 30, 0};
    // Lies beyond the 256 entries that are kept, so the returned count shows the cut.
    palette[299] = {9, 9, 9, 9};
    EXPECT_EQ(KernelSetBitmapPalette(&bitmap, palette, 300), 256) << "at most 256 kept";
    // Red is the third value of an entry, 30 here, not the first.
    EXPECT_EQ(bitmap.palette[1].red, 30);
    EXPECT_EQ(KernelSetBitmapPalette(nullptr, palette, 2), 0);
    EXPECT_EQ(KernelSetBitmapPalette(&bitmap, nullptr, 2), 0);
    EXPECT_EQ(KernelSetBitmapPalette(&bitmap, palette, -1), 0);

    uint8_t row[8] = {};
    // Row 1 starts at 1 * 4 bytes, where the pixel 5 stands: rows are counted in the order they
    // are stored.
    EXPECT_EQ(KernelGetBitmapRow(&bitmap, row, 1, 4), 4u);
    EXPECT_EQ(row[0], 5);
    EXPECT_EQ(KernelGetBitmapRow(&bitmap, row, 1, 8), 4u) << "no more than a row";
    // With a height of 2 the valid rows are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(KernelGetBitmapRow(&bitmap, row, 2, 4), 0u);
    EXPECT_EQ(KernelGetBitmapRow(&bitmap, row, -1, 4), 0u);
    EXPECT_EQ(KernelGetBitmapRow(nullptr, row, 0, 4), 0u);
    EXPECT_EQ(KernelGetBitmapRow(&bitmap, nullptr, 0, 4), 0u);
}

}  // namespace
