#include "run/apply_point.h"

#include <vector>

#include "run/children.h"
#include "run/exit_status.h"
#include "run/recorder.h"
#include "run/restart_mark.h"
#include "run/run_trail.h"
#include "run/signals.h"

namespace tovik::apply_point {
namespace {

// Whether this run has left the mark of a restart owed, and applied a
// change.
bool marked = false, any_applied = false;

// Leaves the mark once, before the run's first write: a run cut short
// after it, or one whose restart fails, still tells the next runs.
void mark_before_first_write() {
  if (marked) return;
  run_state::mark_restart_pending();
  marked = true;
}

}  // namespace

void apply(const Change& change, bool& restart_flag) {
  any_applied = true;
  // The values before and after are read before the first write of the
  // change, and only where the change is reported.
  std::vector<py::object> before, stored, after;
  for (const Write& write : change.writes) {
    const bool reported = recorder::reports_changes();
    before.push_back(reported ? write.before() : py::none());
    stored.push_back(reported ? write.stored() : py::none());
    after.push_back(reported ? write.after() : py::none());
  }
  if (change.restart == Restart::kBeforeWrites) restart_flag = true;
  if (!recorder::dry_run()) {
    run_trail::note(change.operation.c_str(), change.event, change.detail);
    mark_before_first_write();
  }
  // A write that fails is not in the report: the report holds what was
  // done (a dry run does nothing, and tells every write).
  for (size_t i = 0; i < change.writes.size(); ++i) {
    const Write& write = change.writes[i];
    if (!recorder::dry_run()) write.setter(*write.args);
    recorder::change(change.event, write.setting, before[i], stored[i],
                     after[i]);
  }
  if (change.restart == Restart::kAfterWrites) restart_flag = true;
}

void restart(bool alone) {
  // A dry run has changed nothing and restarts nothing.
  if (recorder::dry_run()) return;
  if (alone) run_trail::note("restart", py::none());
  run_state::mark_restart_pending();
  marked = true;
  // Both daemons read the event configuration: the second is restarted
  // whatever became of the first. A restart that failed leaves a daemon on
  // the old configuration, so each is reported and the mark stays.
  bool all_done = true;
  int index = 0;
  for (const char* command :
       {"systemctl restart syslog-ng.service", "systemctl restart auditd"}) {
    run_state::note_restart(index++, command);
    int status = children::run_shell(command);
    run_state::note_restart(-1, nullptr);
    if (status == 0) continue;
    all_done = false;
    recorder::restart_failed(command, status);
    exit_status::note(exit_status::Cause::kRestartFailed);
  }
  run_state::note_restarts_ended();
  if (!all_done) return;
  run_state::clear_restart_pending();
  recorder::restart_done();
}

void owe_restart() {
  if (recorder::dry_run()) return;
  run_state::mark_restart_pending();
  marked = true;
}

bool applied() { return any_applied; }

}  // namespace tovik::apply_point
