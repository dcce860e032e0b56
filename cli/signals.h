// The command's interruptions. SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken
// by one thread that waits for them: the first requests the stop, a second ends the run at once,
// after removing every temporary file still named. SIGPIPE is ignored, so that a closed pipe is
// only a failed write.
#pragma once

namespace pavo {

// Call first in main, before any other thread exists, so that every thread inherits the mask.
void startSignalWatch();

} // namespace pavo
