// Removing registered temporary files when a signal ends the process
// (signal_cleanup.h). The handler may only call async-signal-safe
// functions: the names live in fixed slots, each published by an atomic
// flag once its bytes are in place. Slots come in blocks linked into a
// list that only grows, so that a batch on any number of threads has a slot
// for each of its files and the handler can walk the list at any moment.
#include "pipeline/signal_cleanup.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <pthread.h>
#include <unistd.h>

namespace sunras {
namespace {

enum SlotState : int { Free, Filling, Published };

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX]{};
};

struct SlotBlock {
    static constexpr int Size = 64;
    Slot slots[Size];
    int first = 0;              // the number of its first slot
    SlotBlock *next = nullptr;  // both set before the block is published
};

constinit SlotBlock firstBlock;
constinit std::atomic<SlotBlock *> blocks{&firstBlock};  // newest first

// Set once a signal is ending the process; sections started before it are
// counted in openSections.
constinit std::atomic<bool> ending{false};
constinit std::atomic<int> openSections{0};

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t handledSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : HandledSignals) sigaddset(&set, signal);
    return set;
}

// Waits (up to about ten seconds: a rename on a hung network folder must
// not keep the process from ending) for the sections under way in other
// threads; this thread has none, since sections block the signals.
void waitForSections() {
    struct timespec pause {
        0, 1000000
    };
    for (int waited = 0; openSections.load() != 0 && waited < 10000; ++waited)
        ::nanosleep(&pause, nullptr);
}

extern "C" void removeRegisteredFiles(int signal) {
    ending.store(true);
    waitForSections();
    for (SlotBlock *block = blocks.load(); block != nullptr; block = block->next)
        for (Slot &slot : block->slots)
            if (slot.state.load(std::memory_order_acquire) == Published) ::unlink(slot.path);
    // The default action back, then the signal again: it is blocked while
    // this handler runs and arrives as soon as it returns (another thread
    // that takes it first ends the process as well, the files being gone).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void installHandlers() {
    for (int signal : HandledSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = removeRegisteredFiles;
        action.sa_mask = handledSet();
        ::sigaction(signal, &action, nullptr);
    }
}

// Whether this process's host has asked for the handlers (a library host
// leaves its signals to the program it runs in).
std::atomic<bool> handlersWanted{false};

void installHandlersOnce() {
    if (!handlersWanted.load()) return;
    static std::once_flag installed;
    std::call_once(installed, installHandlers);
}

// A free slot taken (Filling) and its number, or -1 without memory.
int takeSlot(Slot *&taken) {
    for (;;) {
        SlotBlock *head = blocks.load();
        for (SlotBlock *block = head; block != nullptr; block = block->next) {
            for (int i = 0; i < SlotBlock::Size; ++i) {
                int expected = Free;
                if (block->slots[i].state.compare_exchange_strong(expected, Filling)) {
                    taken = &block->slots[i];
                    return block->first + i;
                }
            }
        }
        auto *fresh = new (std::nothrow) SlotBlock;
        if (fresh == nullptr) return -1;
        fresh->first = head->first + SlotBlock::Size;
        fresh->next = head;
        if (!blocks.compare_exchange_strong(head, fresh)) delete fresh;  // another thread grew it
    }
}

}  // namespace

int removeOnSignal(const char *path) {
    installHandlersOnce();
    size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    Slot *slot = nullptr;
    int number = takeSlot(slot);
    if (number < 0) return -1;
    std::memcpy(slot->path, path, length + 1);
    slot->state.store(Published, std::memory_order_release);
    return number;
}

void forgetRemoval(int slot) {
    if (slot < 0) return;
    for (SlotBlock *block = blocks.load(); block != nullptr; block = block->next) {
        if (slot >= block->first && slot < block->first + SlotBlock::Size) {
            block->slots[slot - block->first].state.store(Free, std::memory_order_release);
            return;
        }
    }
}

NamingSection::NamingSection() {
    installHandlersOnce();
    sigset_t handled = handledSet();
    ::pthread_sigmask(SIG_BLOCK, &handled, &previous_);
    // Counted before looking at ending: a handler that set ending before
    // this count is seen here, and one that set it after waits for it.
    openSections.fetch_add(1);
    if (ending.load()) {
        openSections.fetch_sub(1);
        return;
    }
    started_ = true;
}

NamingSection::~NamingSection() {
    if (started_) openSections.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void removeTemporariesOnSignals() {
    handlersWanted.store(true);
    installHandlersOnce();
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace sunras
