// The restart of syslog-ng and auditd after a run that changed something.
#include <string>

#include "host.h"
#include "run_state.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::restart_daemons() {
  if (!need_daemon_restart) return;
  // Both daemons read the event configuration: the second is restarted
  // whatever became of the first. A restart that failed leaves a daemon on
  // the old configuration, so each is reported and the run ends with status
  // 1; rerunning the command would not help, as nothing changes any more.
  int index = 0;
  for (const char* command :
       {"systemctl restart syslog-ng.service", "systemctl restart auditd"}) {
    run_state::note_restart(index++, command);
    int status = host::run_shell(command);
    run_state::note_restart(-1, nullptr);
    if (status == 0) continue;
    host::print_error_line(_(N_("Restart failed")) + py::str(": ") +
                           py::str(command) + py::str(" (exit status ") +
                           py::str(std::to_string(status)) + py::str(")"));
    host::note_failure();
  }
  run_state::note_restarts_ended();
}

}  // namespace tovik
