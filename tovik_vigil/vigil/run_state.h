// What one run of the utility shares with the runs around it: the run
// directory (/run/tovik-vigil, the class constant __run_dir, which a reboot
// clears), and what is kept there between and during runs: the lock of the
// runs that change the configuration and the mark of a restart still owed.
// Also where the run is, for a signal that ends it: which restart is under
// way; what it has changed so far, the trail of the run keeps.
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

/// Takes the exclusive lock of the runs that change the configuration (an
/// flock on the file "lock" of the run directory), held until the process
/// ends. When another run holds it, says so once on standard error and
/// waits, for at most the class constant __lock_timeout (seconds, 60);
/// returns false after saying, in one line on standard error, that it gave
/// up (the refusal of the JSON document, too). A signal while
/// waiting raises as the signal's handler does. Fails (OSError) when the
/// run directory or the lock file cannot be used.
bool lock_for_change();

/// Makes SIGINT and SIGTERM raise KeyboardInterrupt, noting which of them
/// came, so that the run can end in order (see interrupted).
void handle_signals();

/// Notes the restart command under way (index 0 or 1 of the two
/// restarts), or none (-1) once it has ended.
void note_restart(int index, const char* command);
/// Notes that both restarts have ended, whatever became of them.
void note_restarts_ended();

/// After KeyboardInterrupt ended the run: ignores further signals; in a run
/// that took the lock, says on standard error in one line what stays changed
/// and that the daemons were not restarted (or which restart was cut short),
/// and leaves the restart-pending mark when anything may have changed.
/// Returns the status to end with: 128 + the signal's number (130 for
/// SIGINT, 143 for SIGTERM).
int interrupted();

}  // namespace tovik::run_state
