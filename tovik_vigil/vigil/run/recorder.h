// The recorder of a run: every operation tells it what it does (a change of
// a setting, an unknown identifier, a refused VALUE, a line of its text
// output, a group of the listing, an event of the view, a problem of the
// check, the restart) and never looks at the output format itself. The text
// recorder prints the bytes of the text mode as they happen; the JSON
// recorder collects and prints one document when the run ends. A dry run
// differs at one point only: perform() calls nothing.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace tovik::recorder {

/// The document that the JSON recorder prints at the end of the run.
enum class Document { kChange, kListing, kView, kCheck, kAuditRules };

/// Starts the recording of a run: text or JSON output, real or dry run.
/// Before it is called the recorder prints text and performs every change.
/// With JSON output, standard output is kept for the document from here on:
/// what else is written there (by the registry, the configuration manager
/// or a restart command) goes to standard error.
void start(bool json, bool dry_run, Document document);

/// True in a dry run: changes are told but not made.
bool dry_run();

// --- what the operations tell ---------------------------------------------

/// A change of `setting` of `event` ("enabled", a parameter name,
/// "SECTION/PARAMETER", "message-audit-rules") whose value before is known
/// already. Kept when it differs from `after`; in a text dry run it is
/// said ("Would enable ID"). The text mode of a real run keeps nothing.
void change(py::handle event, py::handle setting, py::handle before,
            py::handle after);
/// The same, with the value before read only where it is reported (JSON and
/// dry run): `before` is then called, before the change is performed.
void change(py::handle event, py::handle setting,
            const std::function<py::object()>& before, py::handle after);
/// In a dry run, what an earlier change of this run left to `setting` of
/// `event`: what the real run would read back from the registry there.
/// Nothing in a real run, or when no change of it was told.
std::optional<py::object> dry_run_value(py::handle event, py::handle setting);
/// An import of `input_file`; `same_as_now` (called in JSON and dry run
/// only) says whether the file holds what the configuration holds now.
void imported(py::handle input_file, const std::function<bool()>& same_as_now);

/// Leaves the mark of a restart owed before the first change of a real run,
/// so that a run cut short after it still leaves the mark.
void before_change();
/// Performs one change through `operation` (a registry setter, the
/// configuration manager's import): the one point that a dry run skips.
template <typename... Args>
void perform(py::handle operation, Args&&... args) {
  if (dry_run()) return;
  before_change();
  py::reinterpret_borrow<py::object>(operation)(std::forward<Args>(args)...);
}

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

/// One group of the status listing: `text()` is its header and status
/// block; the JSON recorder takes the descriptions from the records and the
/// events' states from the registry.
void listed_group(py::handle group_id, py::handle group_record,
                  py::handle event_ids, py::handle event_description,
                  const std::function<py::object()>& text);
/// The listing is complete: the text goes to the pager.
void show_listing();
/// One event of the configuration view: `text()` is its block, `group()`
/// its group ID.
void viewed_event(py::handle event_id, const std::function<py::object()>& group,
                  py::handle config, const std::function<py::object()>& text);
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

/// One problem of the check: what it is about and what is wrong, and the
/// line that the text mode prints for it; `code`, when not null, is its
/// stable name in the JSON document.
void problem(py::handle subject, py::handle problem, py::handle text,
             const char* code = nullptr);

/// The restart at the end of the run: whether one is needed and whether it
/// is left out (--no-restart: the text recorder says on standard error that
/// it is owed; a text dry run says that it would restart, and first that
/// nothing would change when no change was told), then each
/// command that failed, then that it was done (all commands succeeded).
void restart_needed(bool needed, bool left_out);
void restart_failed(const char* command, int status);
void restart_done();

/// Ends the recording: the JSON recorder prints its document, unless the
/// run ended in an unhandled failure (`complete` false). Returns the status
/// to end with: `status`, or 1 with JSON output when an identifier was
/// unknown, something was refused or a restart failed.
int finish(int status, bool complete);

}  // namespace tovik::recorder
