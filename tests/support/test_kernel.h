// An in-memory kernel for tests: files live in a map, every call is
// recorded, every block and handle is tracked, and any call can be made to
// fail or come back short. Link it instead of the real kernel. The fuzz
// targets and the benchmarks link it too, with the call log off.
#ifndef SUNRAS_TESTS_TEST_KERNEL_H
#define SUNRAS_TESTS_TEST_KERNEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/kernel.h"

namespace testkernel {

enum class Call { Open, Close, Read, Seek, Write, Allocate, Free, SetPalette, GetRow };
inline constexpr int CallKinds = 9;

const char *callName(Call call);

// One kernel call as it was made. Fields that the call has no use for are 0.
struct CallRecord {
    Call call;
    int32_t handle;     // file calls
    int64_t argument1;  // open: flags; read/write/getRow: count; seek: offset; allocate: size
    int64_t argument2;  // open: permission; seek: origin; getRow: row index; setPalette: count
    int64_t result;     // handle, bytes, position; allocate: 1 when granted, 0 when not
    std::string name;   // open: the file name
    std::vector<uint8_t> data;  // write: the bytes asked to be written; setPalette: the entries
};

enum class FaultKind {
    Fail,   // open -1, read/write/getRow 0 bytes, seek -1, allocate null
    Short,  // read/write/getRow: `count` bytes fewer than asked (at least 0)
};

struct Fault {
    Call call;
    int nth;  // 1 for the first call of that function in the scenario
    FaultKind kind = FaultKind::Fail;
    uint32_t shortBy = 1;
};

// Forgets files, calls, blocks, handles and faults, and turns the call log
// and the block fill back on.
void reset();

// Whether calls are recorded for calls() and the functions over it. Fuzz
// targets and benchmarks turn the log off for speed; faults, blocks and
// handles are still counted and tracked.
void setCallLog(bool on);

// Whether fresh blocks are filled with 0xCD (and marked undefined under
// valgrind) before the filter gets them. Benchmarks turn it off, so that
// the fill is not timed as the filter's work.
void setBlockFill(bool on);

// In-memory files.
void putFile(const std::string &name, std::vector<uint8_t> bytes);
bool hasFile(const std::string &name);
std::vector<uint8_t> fileBytes(const std::string &name);
void removeFile(const std::string &name);

// Opens a file as a host would before fltInfo; the handle counts as open.
int32_t openForHost(const std::string &name);

// Faults: the nth call of a function fails or comes back short.
void addFault(const Fault &fault);
void clearFaults();

// What happened.
const std::vector<CallRecord> &calls();
void clearCalls();
int countOf(Call call);
std::vector<Call> callSequence();
size_t liveBlocks();  // blocks allocated and not yet freed
uint64_t liveBytes();
uint64_t peakBytes();               // largest total of live block sizes so far
void resetPeak();                   // the peak counts again from the bytes live now
size_t openHandles();               // handles opened and not yet closed
std::vector<std::string> misuse();  // double frees, frees of unknown blocks, bad handles closed

}  // namespace testkernel

#endif
