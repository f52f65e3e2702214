#include "run/exit_status.h"

#include <set>

#include "host/output.h"
#include "run/recorder.h"
#include "run/run_trail.h"

namespace tovik::exit_status {
namespace {

std::set<Cause>& noted() {
  static std::set<Cause> causes;
  return causes;
}

int signal_number = 0;
bool ended = false;

// The failure as the last line of the host's report gives it: the type,
// module-qualified but for the built-in ones, and the message; the notes
// that name a file after it. On one line.
py::str failure_text(py::handle error) {
  py::object type = py::type::of(error);
  py::str name = type.attr("__qualname__");
  py::str module = py::getattr(type, "__module__", py::str("builtins"));
  if (!module.equal(py::str("builtins"))) name = module + py::str(".") + name;
  py::str message = py::str(error);
  py::str text = py::len(message) == 0 ? name : name + py::str(": ") + message;
  py::object notes = py::getattr(error, "__notes__", py::none());
  if (py::isinstance<py::list>(notes) && py::len(notes) > 0)
    text =
        text + py::str(" (") + py::str("; ").attr("join")(notes) + py::str(")");
  return text.attr("replace")("\n", " ");
}

// The status whatever the output format: 0, 1 or 128 + the signal.
int status_of_the_run() {
  if (signal_number != 0) return 128 + signal_number;
  if (!noted().empty() || host::standard_output_failed()) return 1;
  return 0;
}

}  // namespace

void note(Cause cause) { noted().insert(cause); }

void note_signal(int number) { signal_number = number; }

// | status  | cause                                                        |
// |---------|--------------------------------------------------------------|
// | 0       | the run did what was asked, or there was nothing to do;      |
// |         | unknown identifiers and refused VALUEs are reported and      |
// |         | skipped, as text they do not change the status               |
// | 1       | not started by the superuser                                 |
// | 1       | --properties with -G (of groups the registry knows)          |
// | 1       | an import or export file refused, an import refused for its  |
// |         | audit rules                                                  |
// | 1       | another run held the lock until the timeout                  |
// | 1       | --check-config found a problem                               |
// | 1       | a restart command failed (the change itself is complete)     |
// | 1       | a write to standard output failed, other than for a reader   |
// |         | that went away (the change and the restart are complete)     |
// | 1       | a failure ended the run: a registry or manager operation, a  |
// |         | file that cannot be read (the host's report follows on       |
// |         | standard error, and with --json the document's "error")      |
// | 1       | with --json: an identifier unknown, or anything refused (the |
// |         | document says which)                                         |
// | 128 + N | the signal N ended the run: 130 SIGINT, 143 SIGTERM, 129     |
// |         | SIGHUP (a terminal gone)                                     |
//
// Decided before any of this, and not here: 2 for a usage error (the
// parser's own exit, argparse), and 1 with one line on standard error when
// a platform module is missing (the launcher, before the entry can load).
int decide() {
  int status = status_of_the_run();
  if (status == 0 && recorder::json() && recorder::reported_failure()) return 1;
  return status;
}

bool failed() { return status_of_the_run() != 0; }

int end_of_run(py::handle failure) {
  if (!ended) {
    ended = true;
    if (!failure.is_none()) {
      note(Cause::kFailure);
      recorder::failed(failure_text(failure));
    }
    recorder::finish();
    host::finish_output();
    run_trail::leave(failed());
  }
  return decide();
}

}  // namespace tovik::exit_status
