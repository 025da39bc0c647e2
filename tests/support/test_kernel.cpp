/*
 * Keeps one process-wide state of files, handles, heap blocks and faults behind the kernel's C
 * functions, so that a test can arrange it and read it back. Nearly every kernel call takes the
 * same path: lock, fill in a record, count the call and look for a fault, do the work on the
 * state, then log the record with its result. A handle is an index into a table, and contents are
 * looked up by file name, so several handles on one name see the same bytes. Call counts are kept
 * even when the log is off, so faults still hit. Tests should call reset() between scenarios,
 * since everything else persists.
 */
#include "test_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Under valgrind, blocks are marked undefined again after they are filled
// with the 0xCD pattern, so that memcheck reports any use of a byte that the
// filter never wrote. Without valgrind the marks cost nothing.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define SUNRAS_MARK_UNDEFINED(block, size) VALGRIND_MAKE_MEM_UNDEFINED(block, size)
#else
#define SUNRAS_MARK_UNDEFINED(block, size) ((void)(block), (void)(size))
#endif

namespace testkernel {
namespace {

// Holds the name, not a pointer to the contents, so each read, write or seek looks the file up
// again. The position belongs to the handle: two handles on one file move independently.
struct OpenFile {
    std::string name;
    uint64_t position = 0;
    bool open = false;
};

// The initial values here are also what reset() restores, because it assigns a fresh State.
struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<OpenFile> handles;
    std::vector<CallRecord> calls;
    std::map<void *, uint32_t> blocks;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
    std::vector<Fault> faults;
    int counts[CallKinds] = {};
    std::vector<std::string> misuse;
    bool callLog = true;
    bool blockFill = true;
};

// openFile, lookup and faultFor take no lock themselves and rely on their callers holding this
// one.
std::recursive_mutex stateMutex;

State &state() {
    static State s;
    return s;
}

// Counts the call and says which fault, if any, applies to it.
const Fault *faultFor(Call call) {
    // The count goes up on every call, fault or not, so nth is 1-based: with a fault on Write and
    // nth 2, the first write counts 1 and passes, the second counts 2 and matches. If two faults
    // match, the one added first wins. The pointer is good only until the fault list changes.
    State &s = state();
    int nth = ++s.counts[static_cast<int>(call)];
    for (const Fault &fault : s.faults) {
        if (fault.call == call && fault.nth == nth) return &fault;
    }
    return nullptr;
}

// Applies a fault to a byte count. With shortBy 1, 100 becomes 99; with shortBy 5, a count of 3
// becomes 0, where a plain unsigned subtraction would wrap to a huge number.
uint32_t shortened(const Fault *fault, uint32_t count) {
    if (fault == nullptr) return count;
    if (fault->kind == FaultKind::Fail) return 0;
    return count > fault->shortBy ? count - fault->shortBy : 0;
}

// Null for a negative, unknown or closed handle. The pointer goes into the handles vector, so it
// must not be kept across an openFile, which may move the elements.
OpenFile *lookup(int32_t handle) {
    State &s = state();
    if (handle < 0 || static_cast<size_t>(handle) >= s.handles.size()) return nullptr;
    OpenFile &file = s.handles[static_cast<size_t>(handle)];
    if (!file.open) return nullptr;
    return &file;
}

int32_t openFile(const std::string &name, uint32_t flags) {
    State &s = state();
    auto found = s.files.find(name);
    if (found == s.files.end()) {
        if (!(flags & KernelOpenCreate)) return -1;
        s.files[name] = {};
    } else if (flags & KernelOpenTruncate) {
        found->second.clear();
    }
    // Closed entries are never reused: the index is the handle's value, and a second close of the
    // same number must still find a closed entry to be reported as misuse. The first handle after
    // a reset is 0.
    s.handles.push_back(OpenFile{name, 0, true});
    return static_cast<int32_t>(s.handles.size() - 1);
}

// The record of a call with its handle and arguments (0 where the call has
// none).
CallRecord record(Call call, int32_t handle = 0, int64_t argument1 = 0, int64_t argument2 = 0) {
    CallRecord r{};
    r.call = call;
    r.handle = handle;
    r.argument1 = argument1;
    r.argument2 = argument2;
    return r;
}

// Moves the record into the log, so its name and data must not be used afterwards. The kernel
// functions may still read r.result, because moving an integer leaves it unchanged.
void log(CallRecord &r) {
    if (state().callLog) state().calls.push_back(std::move(r));
}

}  // namespace

const char *callName(Call call) {
    // Indexed by the enum's value, so the names must stay in the order of Call.
    static const char *const names[CallKinds] = {
        "KernelOpenFile",   "KernelCloseFile",        "KernelReadFile",
        "KernelSeekFile",   "KernelWriteFile",        "KernelAllocate",
        "KernelFreeMemory", "KernelSetBitmapPalette", "KernelGetBitmapRow"};
    return names[static_cast<int>(call)];
}

void reset() {
    std::lock_guard lock(stateMutex);
    State &s = state();
    // The map is the only record of blocks the filter left allocated, so they are freed before the
    // new state replaces it. Pointers a test still holds are dangling after this.
    for (auto &[block, size] : s.blocks) std::free(block);
    s = State{};
}

void setCallLog(bool on) {
    std::lock_guard lock(stateMutex);
    state().callLog = on;
}

void setBlockFill(bool on) {
    std::lock_guard lock(stateMutex);
    state().blockFill = on;
}

void putFile(const std::string &name, std::vector<uint8_t> bytes) {
    std::lock_guard lock(stateMutex);
    state().files[name] = std::move(bytes);
}

bool hasFile(const std::string &name) {
    std::lock_guard lock(stateMutex);
    return state().files.count(name) != 0;
}

std::vector<uint8_t> fileBytes(const std::string &name) {
    std::lock_guard lock(stateMutex);
    auto found = state().files.find(name);
    // A missing file and an empty one both give an empty vector; hasFile() tells them apart.
    return found == state().files.end() ? std::vector<uint8_t>{} : found->second;
}

void removeFile(const std::string &name) {
    std::lock_guard lock(stateMutex);
    state().files.erase(name);
}

int32_t openForHost(const std::string &name) {
    std::lock_guard lock(stateMutex);
    return openFile(name, 0);
}

// nth counts from the last reset() or clearCalls(), not from this moment: after two allocations, a
// fault with nth 3 hits the next one.
void addFault(const Fault &fault) {
    std::lock_guard lock(stateMutex);
    state().faults.push_back(fault);
}

void clearFaults() {
    std::lock_guard lock(stateMutex);
    state().faults.clear();
}

const std::vector<CallRecord> &calls() { return state().calls; }

// Restarts the numbering that faults use as well as the log. Faults stay in place, so one that has
// already struck can strike again; blocks, handles and files are untouched.
void clearCalls() {
    std::lock_guard lock(stateMutex);
    state().calls.clear();
    std::fill(std::begin(state().counts), std::end(state().counts), 0);
}

// Counts log entries, not the counters behind the faults, so it gives 0 while the log is off.
int countOf(Call call) {
    std::lock_guard lock(stateMutex);
    return static_cast<int>(std::count_if(state().calls.begin(), state().calls.end(),
                                          [call](const CallRecord &r) { return r.call == call; }));
}

std::vector<Call> callSequence() {
    std::lock_guard lock(stateMutex);
    std::vector<Call> sequence;
    for (const CallRecord &r : state().calls) sequence.push_back(r.call);
    return sequence;
}

size_t liveBlocks() { return state().blocks.size(); }
uint64_t liveBytes() { return state().liveBytes; }
uint64_t peakBytes() { return state().peakBytes; }

void resetPeak() {
    std::lock_guard lock(stateMutex);
    // Starts from the live bytes, not from 0, because blocks still allocated are part of the next
    // peak.
    state().peakBytes = state().liveBytes;
}

size_t openHandles() {
    std::lock_guard lock(stateMutex);
    return static_cast<size_t>(std::count_if(state().handles.begin(), state().handles.end(),
                                             [](const OpenFile &f) { return f.open; }));
}

std::vector<std::string> misuse() { return state().misuse; }

}  // namespace testkernel

using namespace testkernel;

extern "C" {

int32_t KernelOpenFile(const char *fileName, uint32_t openFlags, uint32_t permission) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::Open, 0, openFlags, permission);
    r.name = fileName ? fileName : "";
    const Fault *fault = faultFor(Call::Open);
    // A fault of either kind refuses the open, since there is no byte count to shorten.
    r.result = (fault || fileName == nullptr) ? -1 : openFile(fileName, openFlags);
    log(r);
    return static_cast<int32_t>(r.result);
}

int32_t KernelCloseFile(int32_t handle) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::Close, handle);
    // Called only to keep the count; a fault set on Close does not change the outcome.
    faultFor(Call::Close);
    OpenFile *file = lookup(handle);
    if (file == nullptr) {
        state().misuse.push_back("close of handle " + std::to_string(handle) + " that is not open");
        r.result = -1;
    } else {
        file->open = false;
    }
    log(r);
    return static_cast<int32_t>(r.result);
}

uint32_t KernelReadFile(int32_t handle, void *buffer, uint32_t count) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::Read, handle, count);
    const Fault *fault = faultFor(Call::Read);
    uint32_t done = 0;
    OpenFile *file = lookup(handle);
    if (file != nullptr && buffer != nullptr) {
        const std::vector<uint8_t> &bytes = state().files[file->name];
        // A seek may have left the position past the end; the test gives 0 then, where the
        // unsigned difference would wrap.
        uint64_t available = file->position < bytes.size() ? bytes.size() - file->position : 0;
        // The fault shortens what the file can still give: with 10 bytes left, a request for 16
        // and shortBy 1, the read returns 9.
        done = shortened(fault, static_cast<uint32_t>(std::min<uint64_t>(count, available)));
        if (done != 0) std::memcpy(buffer, bytes.data() + file->position, done);
        file->position += done;
    }
    r.result = done;
    log(r);
    return done;
}

int32_t KernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::Seek, handle, offset, origin);
    const Fault *fault = faultFor(Call::Seek);
    OpenFile *file = lookup(handle);
    int64_t position = -1;
    if (file != nullptr && fault == nullptr) {
        // An unknown origin gives -1, which the next test refuses. Sums are made in 64 bits:
        // offset -4 from the end of a 10-byte file gives 6. A target past the end is accepted, one
        // before the start fails and leaves the position alone.
        int64_t base = origin == KernelSeekStart     ? 0
                       : origin == KernelSeekCurrent ? static_cast<int64_t>(file->position)
                       : origin == KernelSeekEnd
                           ? static_cast<int64_t>(state().files[file->name].size())
                           : -1;
        if (base >= 0 && base + offset >= 0) {
            position = base + offset;
            file->position = static_cast<uint64_t>(position);
        }
    }
    r.result = position;
    log(r);
    return static_cast<int32_t>(position);
}

uint32_t KernelWriteFile(int32_t handle, const void *buffer, uint32_t count) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::Write, handle, count);
    const Fault *fault = faultFor(Call::Write);
    uint32_t done = 0;
    OpenFile *file = lookup(handle);
    if (file != nullptr && (buffer != nullptr || count == 0)) {
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        // Logs all the bytes asked for, even when a fault lets only some of them reach the file.
        if (state().callLog) r.data.assign(bytes, bytes + count);
        done = shortened(fault, count);
        std::vector<uint8_t> &content = state().files[file->name];
        const auto end = static_cast<size_t>(file->position + done);
        // Growing fills any gap with zeros: writing 2 bytes at position 10 of a 4-byte file makes
        // it 12 bytes long, with 4 to 9 zero.
        if (content.size() < end) content.resize(end);
        if (done != 0) std::memcpy(content.data() + file->position, bytes, done);
        file->position += done;
    }
    r.result = done;
    log(r);
    return done;
}

void *KernelAllocate(uint32_t size) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::Allocate, 0, size);
    const Fault *fault = faultFor(Call::Allocate);
    void *block = nullptr;
    if (fault == nullptr) {
        // A request for 0 bytes still gets a block of its own, so null always means refusal. It is
        // tracked with size 0 and adds nothing to the live bytes.
        block = std::malloc(size == 0 ? 1 : size);
        // Blocks come uninitialised; make that visible.
        if (block != nullptr && state().blockFill) {
            std::memset(block, 0xCD, size);
            // Must follow the memset, which would otherwise make the bytes count as defined again.
            SUNRAS_MARK_UNDEFINED(block, size);
        }
    }
    if (block != nullptr) {
        State &s = state();
        s.blocks[block] = size;
        s.liveBytes += size;
        s.peakBytes = std::max(s.peakBytes, s.liveBytes);
    }
    r.result = block != nullptr;
    log(r);
    return block;
}

void KernelFreeMemory(void *block) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::Free);
    faultFor(Call::Free);
    State &s = state();
    // A block already freed is no longer in the map, so a second free is noted as misuse and never
    // reaches std::free.
    auto found = s.blocks.find(block);
    if (block == nullptr) {
        s.misuse.push_back("free of null");
    } else if (found == s.blocks.end()) {
        s.misuse.push_back("free of a block that is not allocated");
    } else {
        // The call passes no size, so the record takes it from the map; it stays 0 for a misuse.
        r.argument1 = found->second;
        s.liveBytes -= found->second;
        s.blocks.erase(found);
        std::free(block);
    }
    log(r);
}

int32_t KernelSetBitmapPalette(BitmapDescriptor *bitmap, const PaletteEntry *palette,
                               int32_t entryCount) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::SetPalette, 0, 0, entryCount);
    faultFor(Call::SetPalette);
    int32_t count = 0;
    if (bitmap != nullptr && palette != nullptr && entryCount > 0) {
        // The descriptor takes at most 256 entries: asked for 300, it copies, logs and returns
        // 256.
        count = std::min(entryCount, 256);
        std::memcpy(bitmap->palette, palette, static_cast<size_t>(count) * sizeof(PaletteEntry));
        const auto *bytes = reinterpret_cast<const uint8_t *>(palette);
        if (state().callLog) {
            r.data.assign(bytes, bytes + static_cast<size_t>(count) * sizeof(PaletteEntry));
        }
    }
    r.result = count;
    log(r);
    return count;
}

uint32_t KernelGetBitmapRow(BitmapDescriptor *bitmap, void *buffer, int32_t rowIndex,
                            uint32_t count) {
    std::lock_guard lock(stateMutex);
    CallRecord r = record(Call::GetRow, 0, count, rowIndex);
    const Fault *fault = faultFor(Call::GetRow);
    uint32_t copied = 0;
    if (bitmap != nullptr && buffer != nullptr && bitmap->pixels != nullptr && rowIndex >= 0 &&
        rowIndex < bitmap->height && bitmap->rowStride > 0) {
        uint32_t stride = static_cast<uint32_t>(bitmap->rowStride);
        // A row never gives more than its stride: with stride 12, a request for 16 copies 12
        // bytes, and row 2 starts at byte 24. Rows are taken in memory order, without regard to
        // which is the top one. A fault shortens the clamped count.
        copied = shortened(fault, std::min(count, stride));
        std::memcpy(buffer, bitmap->pixels + static_cast<size_t>(rowIndex) * stride, copied);
    }
    r.result = copied;
    log(r);
    return copied;
}

}  // extern "C"
