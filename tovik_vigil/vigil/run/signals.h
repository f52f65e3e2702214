// SIGINT, SIGTERM and SIGHUP during a run, and where the run is for the line
// that such a signal ends it with: which restart is under way; what it has
// changed so far, the trail of the run keeps (run_trail.h).
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::run_state {

/// Notes that the run changes the configuration (it takes the lock): an
/// interruption from here on says what stays changed.
void note_changing();

/// Makes SIGINT, SIGTERM and SIGHUP (unless it is ignored, as nohup leaves
/// it) raise KeyboardInterrupt, noting which of them came, so that the run
/// can end in order (see interrupted).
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
/// Notes the signal, whose number makes the exit status (exit_status.h):
/// 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
void interrupted();

}  // namespace tovik::run_state
