// The recorder of a run: it is told what the run does (by the apply point,
// a change of a setting and the restart; by the operations, an unknown
// identifier, a refusal, a line of the text output, a group of the listing,
// an event of the view, a problem of the check, a rule of --audit-rules),
// and nobody else looks at the output format. The text recorder prints the
// bytes of the text mode as they happen; the JSON recorder collects and
// prints one document when the run ends. A dry run differs at one point
// only, the apply point (apply_point.h), which writes nothing then.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace tovik::recorder {

/// The document that the JSON recorder prints at the end of the run.
enum class Document { kChange, kListing, kView, kCheck, kAuditRules };

/// Starts the recording of a run: text or JSON output, real or dry run.
/// Before it is called the recorder prints text and the changes are made.
/// With JSON output, standard output is kept for the document from here on:
/// what else is written there (by the registry, the configuration manager
/// or a restart command) goes to standard error.
void start(bool json, bool dry_run, Document document);

/// True in a dry run: changes are told but not made.
bool dry_run();

// --- what the operations tell ---------------------------------------------

/// True where changes are reported (JSON output, dry run): only there are
/// the values before read.
bool reports_changes();
/// A change of `setting` of `event` (see apply_point::Write; the event is
/// None for an import), told by the apply point alone once it is made (in a
/// dry run, instead of making it). Kept unless `after` is what is in effect
/// already (`before`) or stored already (`stored`); both None where the
/// change is not reported. In a text dry run it is said ("Would enable
/// ID"). An import is kept with the value before None unless `before` is
/// the file itself (it holds what the configuration holds now).
void change(py::handle event, py::handle setting, py::handle before,
            py::handle stored, py::handle after);
/// In a dry run, what an earlier change of this run left to `setting` of
/// `event`: what the real run would read back from the registry there.
/// Nothing in a real run, or when no change of it was told.
std::optional<py::object> dry_run_value(py::handle event, py::handle setting);

/// An identifier that the registry does not know: "Unknown event ID: ID".
void unknown_event(py::handle id);
void unknown_group(py::handle id);
/// A refusal of the command line or of a VALUE, in words (one line).
void refusal(py::handle text);
/// A refusal that both formats say on standard error (the run gave up
/// waiting for the lock), kept as the document's refusal.
void refusal_on_standard_error(py::handle text);
/// A line of the text output of a real change (a status block, a
/// confirmation) or of the check's count; `text` is called only when it is
/// printed.
void line(const std::function<py::object()>& text);

/// What the listing shows of one event: its ID, its description record
/// (None where the registry lists none) and its state as the registry
/// answered it.
struct ListedEvent {
  py::object id, record, state;
};
/// What the listing shows of one group: its ID, its description record and
/// its member events in the order of their lines.
struct ListedGroup {
  py::object id, record;
  std::vector<ListedEvent> events;
};
/// One group of the status listing. The text recorder keeps `text()`, its
/// header and status block made from `group`; the JSON recorder writes
/// `group` itself: "enabled" true where the state equals 1, false where it
/// equals 0 (as enabling and disabling compare it), null otherwise, and
/// "state" the registry's answer.
void listed_group(const ListedGroup& group,
                  const std::function<py::object()>& text);
/// The listing is complete: the text goes to the pager.
void show_listing();

/// What the view shows of one event: its ID, its group, its assembled
/// configuration, how to ask the registry for its state (which only the
/// JSON view shows) and, for a file event of --show-config, how to make the
/// audit rules of its paths (none otherwise).
struct ViewedEvent {
  py::object id, group;
  py::dict config;
  std::function<py::object()> state;
  std::function<py::object()> rules_of_paths;
};
/// One event of the configuration view: the text recorder keeps `text()`,
/// its block; the JSON recorder writes `event`, with "enabled" and "state"
/// as the listing has them, and "rules_of_paths" where it is given.
void viewed_event(const ViewedEvent& event,
                  const std::function<py::object()>& text);
/// The view is complete: the text goes to the pager.
void show_view();
/// One stored audit rule of --audit-rules: its text, the key that auditctl
/// reads from it (None when it has none or does not load), and whether the
/// running kernel holds it (None when that is not known).
struct AuditRule {
  py::object rule, key, loaded;
};
/// The stored rules of one file event, in their order: the text recorder
/// prints a comment line that names the event and then one rule a line, as
/// a rules file holds them; the JSON recorder keeps one entry per rule.
void audit_rules(py::handle event_id, const std::vector<AuditRule>& rules);

/// One problem of the check: what it is about (an ID, a path, a registry
/// operation: no translated word), its code, what is wrong, and the line
/// that the text mode prints for it (which the document holds as "text").
void problem(py::handle subject, py::handle code, py::handle problem,
             py::handle text);

/// The restart at the end of the run: whether one is needed and whether it
/// is left out (--no-restart: the text recorder says on standard error that
/// it is owed; a text dry run says that it would restart, and first that
/// nothing would change when no change was told), then each
/// command that failed, then that it was done (all commands succeeded).
void restart_needed(bool needed, bool left_out);
void restart_failed(const char* command, int status);
void restart_done();

/// A failure that ends the run: `text`, one line, is the report's "error".
/// The listing, the view and the check print no document then: what they
/// would show is not complete.
void failed(py::handle text);

/// True with JSON output.
bool json();
/// True when an identifier was unknown or something was refused: with JSON
/// output the run then ends with status 1 (exit_status.h).
bool reported_failure();

/// Ends the recording: the JSON recorder prints its document, once.
void finish();

}  // namespace tovik::recorder
