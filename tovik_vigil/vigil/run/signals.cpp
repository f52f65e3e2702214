#include "run/signals.h"

#include <csignal>
#include <optional>
#include <string>
#include <utility>

#include "host/output.h"
#include "host/translation.h"
#include "host/utf8.h"
#include "run/exit_status.h"
#include "run/restart_mark.h"
#include "run/run_trail.h"

namespace tovik::run_state {
namespace {

// Where the run is, for the line that a signal ends it with; what it has
// changed so far is the trail's (run_trail.h).
struct Progress {
  bool changing = false;  // the run changes the configuration: it locks
  int signal = 0;         // the signal that raised KeyboardInterrupt
  int restart = -1;       // the restart under way: 0 syslog-ng, 1 auditd
  std::string restart_command;
  bool restarted = false;  // both restarts have ended: nothing is owed
};

Progress& progress() {
  static Progress* state = new Progress();
  return *state;
}

// The interpreter's signal handling: its built-in module _signal, which the
// module signal only wraps to turn numbers into enum members; building
// those enums at the import of signal would cost every run more than the
// rest of this file.
py::module_ signal_module() { return py::module_::import("_signal"); }

// The signals that end a run in order: Ctrl-C, SIGTERM, and SIGHUP, which
// a terminal that went away (a dropped SSH session) sends.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void ignore_signals() {
  py::module_ signal = signal_module();
  for (int number : kEndingSignals)
    signal.attr("signal")(number, signal.attr("SIG_IGN"));
}

// The line that tells what an interrupted change leaves behind, and
// whether anything may have changed.
std::pair<py::str, bool> interruption_report(const Progress& p) {
  if (p.restart == 0)
    return {_(N_("Interrupted: \"{command}\" was cut short and auditd was "
                 "not restarted; the changes stay."))
                .attr("format")(py::arg("command") = p.restart_command),
            true};
  if (p.restart == 1)
    return {_(N_("Interrupted: \"{command}\" was cut short; syslog-ng was "
                 "restarted; the changes stay."))
                .attr("format")(py::arg("command") = p.restart_command),
            true};
  if (std::optional<std::string> file = run_trail::noted_import())
    return {_(N_("Interrupted during the import of {file}: what it changed "
                 "stays; syslog-ng and auditd were not restarted."))
                .attr("format")(py::arg("file") = from_utf8(*file)),
            true};
  py::list changed;
  for (const std::string& event : run_trail::noted_events())
    changed.append(from_utf8(event));
  if (py::len(changed) > 0)
    return {_(N_("Interrupted: the changes made to {events} stay, the last "
                 "one perhaps only in part; syslog-ng and auditd were not "
                 "restarted."))
                .attr("format")(py::arg("events") =
                                    py::str(", ").attr("join")(changed)),
            true};
  return {_(N_("Interrupted: nothing was changed.")), false};
}

}  // namespace

void note_changing() { progress().changing = true; }

void handle_signals() {
  py::module_ signal = signal_module();
  py::cpp_function handler(
      [](int number, py::object) {
        // The first signal ends the run; one more that comes before it has
        // ended (a hangup with a SIGTERM after it, Ctrl-C pressed twice)
        // must not cut that end short.
        if (progress().signal != 0) return;
        progress().signal = number;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
      },
      py::arg("number"), py::arg("frame"));
  // SIGHUP that the process was started with ignored (nohup: the run is
  // to go on when its terminal goes) stays ignored.
  for (int number : kEndingSignals)
    if (number != SIGHUP ||
        !signal.attr("getsignal")(number).equal(signal.attr("SIG_IGN")))
      signal.attr("signal")(number, handler);
}

void note_restart(int index, const char* command) {
  progress().restart = index;
  progress().restart_command = command ? command : "";
}

void note_restarts_ended() { progress().restarted = true; }

void interrupted() {
  ignore_signals();
  const Progress& p = progress();
  // A KeyboardInterrupt that no signal of ours raised is Ctrl-C's.
  exit_status::note_signal(p.signal != 0 ? p.signal : SIGINT);
  // A run that only reads ends quietly: the listing, the view, an export;
  // so does one whose restarts have ended, as nothing is left to say.
  if (!p.changing || p.restarted) return;
  auto [line, changed] = interruption_report(p);
  // After SIGHUP the terminal may be gone: the mark and the trail are left
  // all the same.
  host::print_error_line(line);
  if (changed) {
    try {
      mark_restart_pending();
    } catch (py::error_already_set&) {
      // The line above says already that the daemons were not restarted.
    }
  }
}

}  // namespace tovik::run_state
