// Removing registered temporary files when a signal ends the process
// (signal_cleanup.h). The handler may only call async-signal-safe
// functions: the names live in fixed slots, each published by an atomic
// flag once its bytes are in place.
#include "signal_cleanup.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace sunras {
namespace {

enum SlotState : int { Free, Filling, Published };

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX]{};
};

// Enough for every file a command has under way at once, batches on many
// threads included.
constexpr int SlotCount = 256;
constinit Slot slots[SlotCount];

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removeRegisteredFiles(int signal) {
    for (Slot &slot : slots)
        if (slot.state.load(std::memory_order_acquire) == Published) ::unlink(slot.path);
    // SA_RESETHAND has put the default action back; the signal is blocked
    // while this handler runs and arrives again as soon as it returns.
    ::raise(signal);
}

void installHandlers() {
    for (int signal : HandledSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = removeRegisteredFiles;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        for (int other : HandledSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int removeOnSignal(const char *path) {
    static std::once_flag installed;
    std::call_once(installed, installHandlers);
    size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < SlotCount; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(slots[i].path, path, length + 1);
        slots[i].state.store(Published, std::memory_order_release);
        return i;
    }
    return -1;
}

void forgetRemoval(int slot) {
    if (slot >= 0 && slot < SlotCount) slots[slot].state.store(Free, std::memory_order_release);
}

}  // namespace sunras
