// The restart of syslog-ng and auditd after a run that changed something.
#include "host.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::restart_daemons() {
  if (!need_daemon_restart) return;
  // Both daemons read the event configuration; neither status is looked at.
  host::run_shell("systemctl restart syslog-ng.service");
  host::run_shell("systemctl restart auditd");
}

}  // namespace tovik
