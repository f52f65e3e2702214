// The restart of syslog-ng and auditd after a run that changed something,
// and the mark of a restart still owed.
#include "host/output.h"
#include "run/children.h"
#include "run/recorder.h"
#include "run/restart_mark.h"
#include "run/run_trail.h"
#include "run/signals.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// Both daemons read the event configuration: the second is restarted
// whatever became of the first. A restart that failed leaves a daemon on
// the old configuration, so each is reported and the run ends with status
// 1; the mark, left before the first command and cleared only when both
// succeeded, tells the next runs and --check-config that it is owed.
void restart_both() {
  run_state::mark_restart_pending();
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
    host::note_failure();
  }
  run_state::note_restarts_ended();
  if (!all_done) return;
  run_state::clear_restart_pending();
  recorder::restart_done();
}

}  // namespace

void TovikVigil::restart_daemons(bool restart) {
  recorder::restart_needed(need_daemon_restart, !restart);
  // A dry run has changed nothing and restarts nothing.
  if (!need_daemon_restart || recorder::dry_run()) return;
  // Left out, the restart is owed until one succeeds.
  if (!restart) {
    run_state::mark_restart_pending();
    return;
  }
  restart_both();
}

void TovikVigil::restart_now() {
  recorder::restart_needed(true, false);
  run_trail::note("restart", py::none());
  restart_both();
}

}  // namespace tovik
