// A run being stopped. The stop flag is set once (by the command's signal watch, or by a host
// that wants its conversions to give up); each job looks at it between its steps and removes
// its own temporary file before it gives up. Temporary files are named here while they exist,
// so that a run that must end at once can remove every one still named.
#pragma once

#include <cstddef>
#include <string>

namespace pavo {

// Sets the flag for the reason `signal` (the signal's number: the status is 128 + it); the
// first request wins. Safe in a signal handler: it touches only an atomic and an event counter.
void requestStop(int signal);
bool stopRequested();
// The status a stopped run exits with: 128 + the signal (130 for SIGINT, 143 for SIGTERM).
int stopStatus();
// Readable once a stop is requested: a read from a pipe polls it beside the pipe. Made once, by
// the first call.
int stopEventFd();

// The temporary files named now, for a run that must end before its jobs have cleaned up.
size_t notePending(const std::string &name);
void forgetPending(size_t ticket);
// Removes every temporary file still named.
void removePending();

} // namespace pavo
