// The bytes of an input that can be read only once (a pipe, a socket, a
// device, pieces a caller feeds): held in memory and handed to the filter
// as a memory file of the kernel (RasterInput::openBytes), with nothing
// written anywhere; past HeldInMemoryLimit bytes moved into a private file
// (private_file.h) instead. Only as many bytes are kept as the header's
// rows can reach (rasterInputLimit), and only the first 32 of an input
// that holds no raster header, which the input then refuses.
#ifndef SUNRAS_PIPELINE_HELD_INPUT_H
#define SUNRAS_PIPELINE_HELD_INPUT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/private_file.h"

namespace sunras {

class RasterInput;
struct InputOptions;
struct HostFailure;

// The most bytes of an input held in memory; a longer one is kept in a
// private file.
inline constexpr uint64_t HeldInMemoryLimit = uint64_t{1} << 30;

class HeldInput {
public:
    // Held in memory as far as memoryLimit bytes.
    explicit HeldInput(uint64_t memoryLimit = HeldInMemoryLimit);
    HeldInput(const HeldInput &) = delete;
    HeldInput &operator=(const HeldInput &) = delete;
    ~HeldInput();

    // Takes the input's next count bytes, keeping those within the limit.
    // False, with the reason in error, when they cannot be kept (memory or
    // the private file refused).
    bool take(const uint8_t *bytes, size_t count, std::string &error);
    // How many more bytes are worth reading: 0 once the limit is reached.
    uint64_t wanted() const { return limit_ - size_; }
    // Whether bytes were offered past the limit (and left out).
    bool cut() const { return cut_; }
    uint64_t size() const { return size_; }
    // The bytes held in memory (all of them unless inFile()).
    const uint8_t *bytes() const { return bytes_; }
    bool inFile() const { return file_ != nullptr; }

    // Opens input over the bytes taken: the bytes in memory, which must
    // then outlive input and are taken no more, or the private file, which
    // input takes over.
    bool open(RasterInput &input, const InputOptions &options, HostFailure &failure);

private:
    bool reserve(uint64_t capacity, std::string &error);
    bool hold(const uint8_t *bytes, size_t count, std::string &error);
    bool moveToFile(std::string &error);

    uint64_t memoryLimit_;
    uint8_t *bytes_ = nullptr;  // malloc'd, grown with realloc
    uint64_t capacity_ = 0;
    uint64_t size_ = 0;
    uint64_t limit_ = UINT64_MAX;
    bool bounded_ = false;              // limit_ is the header's
    std::array<uint8_t, 32> header_{};  // a raster header's worth of the first bytes
    bool cut_ = false;
    std::unique_ptr<PrivateFile> file_;
};

}  // namespace sunras

#endif
