// Temporary files that a signal must not leave behind. A name registered
// here is removed when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process;
// the signal is then raised again with its default action, so the process
// ends as it would have (a shell sees the signal). A signal the process was
// started with ignored stays ignored.
#ifndef SUNRAS_TOOL_SIGNAL_CLEANUP_H
#define SUNRAS_TOOL_SIGNAL_CLEANUP_H

namespace sunras {

// Registers path for removal on a signal, installing the handlers the first
// time; a slot for forgetRemoval, or -1 when every slot is taken (the name
// is then removed on ordinary exits only).
int removeOnSignal(const char *path);

// Forgets a registered name (a slot of -1 is ignored).
void forgetRemoval(int slot);

}  // namespace sunras

#endif
