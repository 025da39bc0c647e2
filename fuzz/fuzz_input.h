// Splitting one fuzz input into a file and the choices that go with it.
//
// The choices (buffer sizes, depths, faults, ...) are taken from the end of
// the input and the file is what is left in front of them, so that a raster
// file given as a seed is still a raster file to the target.
#ifndef SUNRAS_FUZZ_FUZZ_INPUT_H
#define SUNRAS_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The harness's own checking code is left out of the coverage that steers
// the fuzzer: only the filter's branches should count as new behaviour, and
// tracing every comparison of a model is slow.
#if defined(__clang__)
#define FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_HARNESS
#endif

namespace fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // The next choice byte from the end; 0 once the input is used up.
    uint8_t takeByte() {
        if (size_ == 0) return 0;
        return data_[--size_];
    }

    // One of the values, chosen by the next byte.
    template <typename T, size_t N>
    T pick(const T (&values)[N]) {
        return values[takeByte() % N];
    }

    // What is left in front of the choices taken so far.
    std::vector<uint8_t> rest() const { return std::vector<uint8_t>(data_, data_ + size_); }

private:
    const uint8_t *data_;
    size_t size_;
};

// A broken expectation: report it and stop, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, long long got, long long expected) {
    std::fprintf(stderr, "fuzz check failed: %s: got %lld, expected %lld\n", what, got, expected);
    std::abort();
}

inline void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

inline void checkEqual(long long got, long long expected, const char *what) {
    if (got != expected) fail(what, got, expected);
}

}  // namespace fuzzing

#endif
