#pragma once
// The last word of a run that fails for good: an orderly stop (abort after a one-line reason) or
// a fault nobody handles. Both print what is known about the guest code and the latest system
// calls to standard error, call the optional callback and end the process.

#include <functional>

namespace psp {

// Called once at start. Aborts end with exit code 3. Faults inside the guest memory reservation
// are the fatal guest fault (exit code 3 as well); other faults are reported and raised again
// with their default action, so the exit status names the signal.
void install_crash_handler(std::function<void()> callback);

}  // namespace psp
