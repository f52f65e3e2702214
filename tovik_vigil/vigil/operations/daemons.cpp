// The restart of syslog-ng and auditd after a run that changed something,
// and the restart alone (--restart). The restart itself goes through the
// apply point.
#include "run/apply_point.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::restart_daemons(bool restart) {
  recorder::restart_needed(need_daemon_restart, !restart);
  if (!need_daemon_restart) return;
  // Left out, the restart is owed until one succeeds.
  if (!restart)
    apply_point::owe_restart();
  else
    apply_point::restart(false);
}

void TovikVigil::restart_now() {
  recorder::restart_needed(true, false);
  apply_point::restart(true);
}

}  // namespace tovik
