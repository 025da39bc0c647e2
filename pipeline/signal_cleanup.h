// Temporary files that a signal must not leave behind. A name registered
// here is removed when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process;
// the signal is then raised again with its default action, so the process
// ends as it would have (a shell sees the signal). A signal the process was
// started with ignored stays ignored.
//
// Outputs and spools are made without a name where the system allows
// (O_TMPFILE), so that most of the time there is nothing to remove. The
// short steps that do give a temporary file a name (making one with
// mkstemp where O_TMPFILE fails, linking an unnamed one into its folder and
// renaming it over its target) run inside a NamingSection: a signal that
// ends the process waits for every open section to end before it removes
// the registered names, and a section opened once the process is ending
// refuses to start. No name can be made after the removal ran.
#ifndef SUNRAS_PIPELINE_SIGNAL_CLEANUP_H
#define SUNRAS_PIPELINE_SIGNAL_CLEANUP_H

#include <csignal>

namespace sunras {

// Installs the handlers that remove the registered names: a program's
// host (the tool) calls it at start. A library host (the Python module, the
// toolkit plugins) does not, and leaves the signals of the program it runs
// in as they are: its names are removed on every way out of its calls,
// and, made without a name where the system allows (O_TMPFILE), there is
// mostly none to remove.
void removeTemporariesOnSignals();

// Registers path for removal on a signal (once the handlers are installed); a slot for forgetRemoval, or -1 when the name is too long to keep
// (or no memory for more slots is left: the name is then removed on
// ordinary exits only).
int removeOnSignal(const char *path);

// Forgets a registered name (a slot of -1 is ignored).
void forgetRemoval(int slot);

// A step that makes a name the signal handler must know about before the
// process may end. The handled signals are blocked in this thread while it
// lasts (another thread, or this one afterwards, takes them); started()
// is false when a signal is already ending the process, and the caller
// then makes no name.
class NamingSection {
public:
    NamingSection();
    NamingSection(const NamingSection &) = delete;
    NamingSection &operator=(const NamingSection &) = delete;
    ~NamingSection();
    bool started() const { return started_; }

private:
    sigset_t previous_;
    bool started_ = false;
};

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, so
// that it is reported and cleaned up like any write error, instead of
// SIGXFSZ ending the process.
void ignoreFileSizeSignal();

}  // namespace sunras

#endif
