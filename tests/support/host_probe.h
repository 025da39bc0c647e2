// Probing a file as a host does before it loads it: fltInfo on a handle of
// the host's own, closed again.
#ifndef SUNRAS_TESTS_HOST_PROBE_H
#define SUNRAS_TESTS_HOST_PROBE_H

#include <string>

#include <gtest/gtest.h>

#include "raster/filter.h"
#include "test_kernel.h"

namespace testhost {

// The file information fltInfo gives for the test kernel's file name.
inline FileInfoRecord probeFile(const std::string &name) {
    FileInfoRecord info{};
    int32_t handle = testkernel::openForHost(name);
    InfoRequest request{handle, &info};
    EXPECT_EQ(fltInfo(&request), StatusSuccess);
    KernelCloseFile(handle);
    return info;
}

}  // namespace testhost

#endif
