// The exit status of a run: what the run noted on its way, and the one
// function that decides the status from it.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::exit_status {

/// What can end a run in an error; noted where it happens.
enum class Cause {
  kNotSuperuser,     // the effective user is not root
  kGroupProperties,  // --properties with -G of known groups
  kFileRefused,      // an import or export file refused, or an import
                     // refused for its audit rules
  kLockGivenUp,      // another run held the lock until the timeout
  kProblemsFound,    // --check-config found a problem
  kRestartFailed,    // a restart command did not succeed
  kFailure,          // a failure ended the run (the host's report follows)
};

/// Notes `cause`.
void note(Cause cause);
/// Notes that the signal `number` (SIGINT, SIGTERM, SIGHUP) ended the run.
void note_signal(int number);

/// The status that the run ends with: the one place that decides it.
int decide();

/// True when the run ends in an error, whatever the output format: the
/// audit trail records such a run as failed.
bool failed();

/// Ends the run, once: the document of --json (with the failure `failure`,
/// an exception, when one ended the run; None otherwise), the report of a
/// write to standard output that failed, and the audit trail of what the
/// run changed. Returns decide().
int end_of_run(py::handle failure);

}  // namespace tovik::exit_status
