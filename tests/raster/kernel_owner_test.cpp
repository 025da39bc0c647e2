// The kernel owners: every block and handle they take is given back once,
// also when an owner is asked for a second block.
#include <gtest/gtest.h>

#include "raster/kernel_owner.h"
#include "support/kernel_fixture.h"
#include "support/test_kernel.h"

namespace {

using testkernel::Call;

using KernelOwnerTest = testkernel::FreshKernel;

TEST_F(KernelOwnerTest, BlockAllocatedAgainFreesTheHeldOneFirst) {
    {
        // The inner scope ends the owner's life before the last two checks, so they also cover its
        // destructor.
        raster::KernelBlock block;
        ASSERT_TRUE(block.allocate(16));
        ASSERT_TRUE(block.allocate(32));
        EXPECT_EQ(testkernel::liveBlocks(), 1u);
        EXPECT_EQ(testkernel::liveBytes(), 32u);
        // The old block goes back before the new one is requested, so the two are not held
        // together: 32 live bytes, not 48.
        EXPECT_EQ(testkernel::callSequence(),
                  (std::vector<Call>{Call::Allocate, Call::Free, Call::Allocate}));
    }
    EXPECT_EQ(testkernel::liveBlocks(), 0u);
    EXPECT_TRUE(testkernel::misuse().empty());
}

TEST_F(KernelOwnerTest, RefusedSecondBlockLeavesTheOwnerEmpty) {
    {
        raster::KernelBlock block;
        ASSERT_TRUE(block.allocate(16));
        // The 2 counts the allocation already made above, so the request for 32 bytes is the one
        // refused. By then the 16-byte block has been given back, which is why the owner ends up
        // empty.
        testkernel::addFault({Call::Allocate, 2});
        EXPECT_FALSE(block.allocate(32));
        EXPECT_FALSE(block);
        EXPECT_EQ(testkernel::liveBlocks(), 0u);
    }
    EXPECT_EQ(testkernel::countOf(Call::Free), 1) << "freed once, not again at the end";
    EXPECT_TRUE(testkernel::misuse().empty());
}

TEST_F(KernelOwnerTest, ReleaseFreesOnce) {
    {
        raster::KernelBlock block(8);
        ASSERT_TRUE(block);
        block.release();
        EXPECT_FALSE(block);
        // A second release, and the destructor after it, must find nothing left to free.
        block.release();
    }
    EXPECT_EQ(testkernel::countOf(Call::Free), 1);
    EXPECT_TRUE(testkernel::misuse().empty());
}

TEST_F(KernelOwnerTest, FileIsClosedOnceAndOnlyWhenOpen) {
    testkernel::putFile("a.ras", {1, 2, 3});
    {
        raster::KernelFile file("a.ras", KernelOpenBinary, KernelPermissionRead);
        EXPECT_TRUE(file.isOpen());
        raster::KernelFile missing("missing.ras", KernelOpenBinary, KernelPermissionRead);
        EXPECT_FALSE(missing.isOpen());
    }
    // Two owners end here but one close is expected, because the missing file gave no handle.
    EXPECT_EQ(testkernel::countOf(Call::Close), 1);
    EXPECT_EQ(testkernel::openHandles(), 0u);
    EXPECT_TRUE(testkernel::misuse().empty());
}

}  // namespace
