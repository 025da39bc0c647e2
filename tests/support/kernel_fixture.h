// The fixture of the tests over the test kernel: each test begins and ends
// with a fresh kernel, with no files, calls, blocks, handles or faults left
// by another.
#ifndef SUNRAS_TESTS_KERNEL_FIXTURE_H
#define SUNRAS_TESTS_KERNEL_FIXTURE_H

#include <gtest/gtest.h>

#include "test_kernel.h"

namespace testkernel {

class FreshKernel : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
};

}  // namespace testkernel

#endif
