// Memory files: bytes a host lends, by the names the kernel gives them
// (stand_in.h). The lendings are kept by number under a reader-writer
// lock: reads of lent bytes copy under the shared lock, so that threads
// read at once, and a withdrawal takes the lock alone, so that it waits
// for the reads in progress and none starts on bytes the host took back.
#include "kernel/memory_files.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kernel/stand_in.h"

namespace sunras_kernel {
namespace {

struct Lending {
    const unsigned char *bytes = nullptr;
    uint64_t size = 0;
};

struct Lendings {
    std::shared_mutex mutex;
    std::unordered_map<uint64_t, Lending> lent;
    uint64_t lastNumber = 0;
};

Lendings &lendings() {
    static Lendings table;
    return table;
}

constexpr size_t PrefixLength = sizeof MemoryFilePrefix - 1;

// The number in a name of the memory files' form: the prefix and the
// number in decimal, without a leading zero or anything after it.
std::optional<uint64_t> numberIn(const char *name) {
    if (name == nullptr || std::strncmp(name, MemoryFilePrefix, PrefixLength) != 0)
        return std::nullopt;
    const char *digits = name + PrefixLength;
    const char *end = digits + std::strlen(digits);
    uint64_t number = 0;
    auto [stop, error] = std::from_chars(digits, end, number);
    if (error != std::errc() || stop != end || digits[0] == '0') return std::nullopt;
    return number;
}

}  // namespace

MemoryFileName lendBytes(const void *bytes, uint64_t size) {
    MemoryFileName name;
    if (bytes == nullptr && size != 0) return name;
    Lendings &table = lendings();
    uint64_t number;
    {
        std::unique_lock lock(table.mutex);
        number = ++table.lastNumber;
        table.lent[number] = {static_cast<const unsigned char *>(bytes), size};
    }
    char *at = std::copy_n(MemoryFilePrefix, PrefixLength, name.text);
    std::to_chars(at, name.text + MemoryFileNameSize - 1, number);
    return name;
}

void withdrawBytes(const char *name) {
    const std::optional<uint64_t> number = numberIn(name);
    if (!number) return;
    Lendings &table = lendings();
    std::unique_lock lock(table.mutex);
    table.lent.erase(*number);
}

std::optional<uint64_t> lendingNamed(const char *name) {
    const std::optional<uint64_t> number = numberIn(name);
    if (!number) return std::nullopt;
    Lendings &table = lendings();
    std::shared_lock lock(table.mutex);
    if (table.lent.find(*number) == table.lent.end()) return std::nullopt;
    return number;
}

std::optional<uint64_t> lentSize(uint64_t lending) {
    Lendings &table = lendings();
    std::shared_lock lock(table.mutex);
    auto found = table.lent.find(lending);
    if (found == table.lent.end()) return std::nullopt;
    return found->second.size;
}

uint32_t readLent(uint64_t lending, uint64_t offset, void *buffer, uint32_t count) {
    Lendings &table = lendings();
    std::shared_lock lock(table.mutex);
    auto found = table.lent.find(lending);
    if (found == table.lent.end() || offset >= found->second.size) return 0;
    const auto copied =
        static_cast<uint32_t>(std::min<uint64_t>(count, found->second.size - offset));
    std::memcpy(buffer, found->second.bytes + offset, copied);
    return copied;
}

}  // namespace sunras_kernel
