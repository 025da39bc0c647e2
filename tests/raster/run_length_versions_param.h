// Runs a parameterized suite of codec tests once for every run-length codec
// version this processor has (plain, and the vector versions), each test
// named after its version.
#ifndef SUNRAS_TESTS_RUN_LENGTH_VERSIONS_PARAM_H
#define SUNRAS_TESTS_RUN_LENGTH_VERSIONS_PARAM_H

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/run_length_versions.h"

namespace raster {
inline void PrintTo(const RunLengthVersion &version, std::ostream *out) { *out << version.name; }
}  // namespace raster

inline std::vector<raster::RunLengthVersion> everyRunLengthVersion() {
    auto versions = raster::runLengthVersions();
    return {versions.begin(), versions.end()};
}

inline std::string runLengthVersionName(
    const testing::TestParamInfo<raster::RunLengthVersion> &info) {
    return info.param.name;
}

#define SUNRAS_FOR_EVERY_RUN_LENGTH_VERSION(suite)                                        \
    INSTANTIATE_TEST_SUITE_P(Versions, suite, testing::ValuesIn(everyRunLengthVersion()), \
                             runLengthVersionName)

#endif
