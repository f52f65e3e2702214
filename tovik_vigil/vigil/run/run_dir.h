// The run directory (/run/tovik-vigil, the class constant __run_dir, which
// a reboot clears): what one run of the utility shares with the runs around
// it, the lock of the changing runs and the mark of a restart still owed.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::run_state {

/// The run directory as the class holds it now (tests point it elsewhere).
py::object run_dir();

/// Creates the run directory when it is missing, mode 0700, owned by the
/// user running the utility (root); returns its path as a text. Fails
/// (OSError) when it cannot be made, or when what stands there is not a
/// directory of that user that only that user may enter: a directory that
/// others can write would let them plant or remove what the runs keep there.
py::str ensure_run_dir();

}  // namespace tovik::run_state
