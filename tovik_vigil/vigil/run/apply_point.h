// The apply point: the one call through which every change of a run goes,
// whatever the output format and whether or not it is a dry run. It tells
// the recorder what changes (the setting, its value before and after),
// notes the change for the audit trail, marks the object for the restart,
// leaves the mark of a restart owed before the run's first write, and only
// then writes to the registry or the configuration manager; a dry run
// writes nothing (and notes and marks nothing). The restart of the daemons
// goes through here too. No operation calls a setter, the trail or the mark
// itself.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace tovik::apply_point {

/// One write of a change: a setter of the registry or the configuration
/// manager and its arguments, and the setting that it changes as the report
/// names it ("enabled", a parameter, "SECTION/PARAMETER",
/// "message-audit-rules", "import").
struct Write {
  py::object setting;
  /// The setting's value before (in effect), what is stored for it now, and
  /// after, as the report gives and compares them: read only where the
  /// change is reported (JSON, dry run), before the change's first write.
  /// They must not fail.
  std::function<py::object()> before, stored, after;
  py::object setter;
  py::tuple args;
};

/// When a change sets the object's restart flag: just before its first
/// write, or once its writes have returned (an import that fails restarts
/// nothing).
enum class Restart { kBeforeWrites, kAfterWrites };

/// One change: what the trail calls its operation ("enable", "disable",
/// "priority", "facility", "properties", "import"), the event (None for an
/// import), what it sets for the trail's line (the syslog name, the
/// parameter, the file), and its writes in order.
struct Change {
  std::string operation;
  py::object event;
  std::string detail;
  std::vector<Write> writes;
  Restart restart = Restart::kBeforeWrites;
};

/// Applies `change`, setting `restart_flag` (the object's
/// __need_daemon_restart) as the change says. A write that fails propagates:
/// the writes before it stay made, and so do the mark and the flag.
void apply(const Change& change, bool& restart_flag);

/// Restarts syslog-ng and then auditd, each whatever became of the other,
/// after leaving the mark of a restart owed, which only a restart of both
/// that succeeds removes; a command that fails is reported (and the run ends
/// with status 1). `alone` for --restart, which the trail notes as the run's
/// change. Nothing in a dry run.
void restart(bool alone);

/// Leaves the mark of a restart owed without restarting (--no-restart);
/// nothing in a dry run.
void owe_restart();

/// True once a change has been applied (or, in a dry run, told): the run
/// needs the restart.
bool applied();

}  // namespace tovik::apply_point
