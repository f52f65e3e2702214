// The lock of the runs that change the configuration: one at a time, from
// before the first read of what they change to after the restart.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::run_state {

/// Takes the exclusive lock of the runs that change the configuration (an
/// flock on the file "lock" of the run directory), held until the process
/// ends. When another run holds it, says so once on standard error and
/// waits, for at most the class constant __lock_timeout (seconds, 60);
/// returns false after saying, in one line on standard error, that it gave
/// up (the refusal of the JSON document, too). A signal while
/// waiting raises as the signal's handler does. Fails (OSError) when the
/// run directory or the lock file cannot be used.
bool lock_for_change();

}  // namespace tovik::run_state
