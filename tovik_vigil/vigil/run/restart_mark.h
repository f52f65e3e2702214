// The mark of a restart still owed: left before the first change of a run
// and cleared by a restart that succeeded, so that a run that failed, was
// cut short or left the restart out tells the next runs and --check-config.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::run_state {

/// True when a restart of the daemons is still owed: a run changed the
/// configuration and its restart failed, was cut short or was left out.
bool restart_pending();
/// Leaves the mark of a restart still owed (the file "restart-pending" of
/// the run directory). Fails (OSError) when it cannot be written.
void mark_restart_pending();
/// Removes that mark, after a restart that succeeded.
void clear_restart_pending();
/// The path of the mark, as a text.
py::str restart_mark_path();

}  // namespace tovik::run_state
