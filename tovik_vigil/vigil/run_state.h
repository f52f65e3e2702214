// What one run of the utility shares with the runs around it: the run
// directory (/run/tovik-vigil, the class constant __run_dir, which a reboot
// clears), and what is kept there between and during runs.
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

/// True when a restart of the daemons is still owed: a run changed the
/// configuration and its restart failed, was cut short or was left out.
bool restart_pending();
/// Leaves the mark of a restart still owed (the file "restart-pending" of
/// the run directory). Fails (OSError) when it cannot be written.
void mark_restart_pending();
/// Removes that mark, after a restart that succeeded.
void clear_restart_pending();

}  // namespace tovik::run_state
