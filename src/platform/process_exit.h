// Ending a process whose worker threads could not be stopped.
#pragma once

namespace platform {

// Records the status the process later exits with. Exit handlers run in the
// reverse order of their registration, so call it once the object whose
// destructor may need endExitNow() has been built.
void watchExitStatus();

// Ends the process at once with the status exit() was given, flushing stdio
// but running none of the exit handlers and destructors still due: a thread
// left behind may still use what they would destroy. Returns only where the
// status is not known, and the exit goes on as usual.
void endExitNow();

}  // namespace platform
