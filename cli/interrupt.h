// Interruptions. SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken by one thread
// that waits for them: the first sets the stop flag, which each job looks at between its steps,
// removing its own temporary file before it gives up; a second one ends the run at once, after
// removing every temporary file still named. SIGPIPE is ignored, so that a closed pipe is only a
// failed write.
#pragma once

#include <cstddef>
#include <string>

namespace pavo {

// Call first in main, before any other thread exists, so that every thread inherits the mask.
void startSignalWatch();

bool stopRequested();
// The status a stopped run exits with: 128 + the signal (130 for SIGINT, 143 for SIGTERM).
int stopStatus();
// Readable once a stop is requested: a read from a pipe polls it beside the pipe.
int stopEventFd();

// The temporary files named now, for a run that must end before its jobs have cleaned up.
size_t notePending(const std::string &name);
void forgetPending(size_t ticket);

} // namespace pavo
