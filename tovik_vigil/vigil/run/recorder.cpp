// The recorder of a run: the text recorder prints as things happen, the
// JSON recorder prints one document at the end.
#include "run/recorder.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/collections.h"
#include "host/json.h"
#include "host/output.h"
#include "host/services.h"
#include "host/translation.h"
#include "run/apply_point.h"
#include "run/children.h"
#include "run/restart_mark.h"

namespace tovik::recorder {
namespace {

// One change of one setting of an event, as an operation told it.
struct Change {
  py::object event;    // the event ID; None for an import
  py::object setting;  // see change(); "import" for an import
  py::object before;   // the JSON value before (None for an import)
  py::object after;    // the JSON value after (the file name of an import)
};

// A restart command that did not succeed.
struct RestartFailure {
  std::string command;
  int status;
};

// What the run has told. Never released: it holds interpreter objects,
// which must stay valid until the interpreter itself goes away.
struct State {
  bool json = false;
  bool dry_run = false;
  Document document = Document::kChange;
  std::vector<Change> changes;
  py::list unknown_events, unknown_groups;
  py::object refused = py::none();
  py::object error = py::none();  // the failure that ended the run
  bool restart_needed = false, restart_done = false;
  std::vector<RestartFailure> restart_failures;
  py::list pieces;      // the text for the pager
  std::string written;  // the groups of the listing or the events of the
                        // view, as JSON text
  py::list items;       // the problems of the check, or the rules of
                        // --audit-rules
  bool finished = false;
};

State& state() {
  static State* s = new State();
  return *s;
}

// The text recorder of a real run prints the text lines of the changes;
// the others report what changes, with the value before read for it.
bool reports() { return state().json || state().dry_run; }
bool prints_text() { return !state().json; }

// A piece of the document as its bytes: UTF-8 whatever the locale. A text
// that is no valid UTF-8 (an argument byte that was not, kept as a lone
// surrogate) becomes its JSON escape.
py::bytes utf8_document(const py::str& text) {
  return text.attr("encode")("utf-8", "backslashreplace");
}

// The same JSON value: the same kinds (true is not 1, 1 is not 1.0) and
// equal content; the members of objects in any order.
bool same_json(py::handle a, py::handle b) {
  host::RecursionGuard guard(" in comparing JSON values");
  if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) return false;
  if (PyDict_Check(a.ptr())) {
    py::dict x = py::reinterpret_borrow<py::dict>(a);
    py::dict y = py::reinterpret_borrow<py::dict>(b);
    if (x.size() != y.size()) return false;
    for (auto item : x)
      if (!y.contains(item.first) || !same_json(item.second, y[item.first]))
        return false;
    return true;
  }
  if (PyList_Check(a.ptr())) {
    py::list x = py::reinterpret_borrow<py::list>(a);
    py::list y = py::reinterpret_borrow<py::list>(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!same_json(x[i], y[i])) return false;
    return true;
  }
  return a.equal(b);
}

py::object object_of(py::handle value) {
  return py::reinterpret_borrow<py::object>(value);
}

// The dry run's line for a change: "Would enable ID", "Would set ...".
void print_would(const Change& c) {
  if (c.event.is_none()) {
    host::print_line(
        _(N_("Would import {file}")).attr("format")(py::arg("file") = c.after));
    return;
  }
  if (c.setting.equal(py::str("enabled")) && PyBool_Check(c.after.ptr())) {
    const char* key = c.after.is(py::bool_(true)) ? N_("Would enable {event}")
                                                  : N_("Would disable {event}");
    host::print_line(_(key).attr("format")(py::arg("event") = c.event));
    return;
  }
  host::print_line(
      _(N_("Would set {setting} of {event} from {before} to {after}"))
          .attr("format")(py::arg("setting") = c.setting,
                          py::arg("event") = c.event,
                          py::arg("before") = host::json_dumps(c.before),
                          py::arg("after") = host::json_dumps(c.after)));
}

// The last change kept of `setting` of `event`, or null.
const Change* last_change(py::handle event, py::handle setting) {
  const State& s = state();
  for (auto it = s.changes.rbegin(); it != s.changes.rend(); ++it)
    if (it->event.equal(event) && it->setting.equal(setting)) return &*it;
  return nullptr;
}

// Keeps a change that really changes something: one whose value after is
// neither in effect already nor stored already. Within the run, the value
// before is what an earlier change of the same setting left: so a dry run
// predicts the real one also where an event is named twice.
void keep(py::handle event, py::handle setting, py::object before,
          py::object stored, py::handle after) {
  State& s = state();
  if (const Change* earlier = last_change(event, setting))
    before = stored = earlier->after;
  if (same_json(before, after) || same_json(stored, after)) return;
  // An import replaces the whole configuration: nothing stands before it.
  if (event.is_none()) before = py::none();
  s.changes.push_back(
      {object_of(event), object_of(setting), before, object_of(after)});
  if (s.dry_run && prints_text()) print_would(s.changes.back());
}

// Appends `value` as the JSON writer writes it (non-ASCII characters as
// they are) in UTF-8. A text is escaped here; anything else, and a text
// that is no valid UTF-8 (a lone surrogate), goes through the writer.
void append_json(std::string& out, py::handle value) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_CheckExact(value.ptr())
                         ? PyUnicode_AsUTF8AndSize(value.ptr(), &size)
                         : nullptr;
  if (!text) {
    PyErr_Clear();
    out += utf8_document(host::json_document(value)).cast<std::string>();
    return;
  }
  out += '"';
  for (const char* c = text; c != text + size; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += *c;
        }
    }
  }
  out += '"';
}

// Appends the members "name_en" and "name_ru" of a description record
// ("" where the registry lists none: `record` None).
void append_descriptions(std::string& out, py::handle record) {
  static const std::pair<const char*, py::str*> names[] = {
      {", \"name_en\": ", new py::str("name_en")},
      {", \"name_ru\": ", new py::str("name_ru")}};
  for (const auto& [member, name] : names) {
    out += member;
    if (!record.is_none())
      append_json(out, py::reinterpret_borrow<py::object>(record)[*name]);
    else
      out += "\"\"";
  }
}

// Appends the members "enabled" and "state" of an event's state as the
// registry answered it: "enabled" true where it equals 1, false where it
// equals 0, as enabling and disabling compare it, and null otherwise;
// "state" the answer as JSON, or its text where it is no JSON value.
void append_state(std::string& out, py::handle state) {
  out += state.equal(py::int_(1))   ? ", \"enabled\": true"
         : state.equal(py::int_(0)) ? ", \"enabled\": false"
                                    : ", \"enabled\": null";
  out += ", \"state\": ";
  try {
    append_json(out, state);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
    append_json(out, py::str(state));
  }
}

// A refusal of several lines (each problem of an import) is kept whole.
void keep_refusal(py::handle text) {
  State& s = state();
  s.refused = s.refused.is_none() ? object_of(text)
                                  : s.refused + py::str("\n") + object_of(text);
}

py::dict unknown_object() {
  py::dict unknown;
  unknown["events"] = state().unknown_events;
  unknown["groups"] = state().unknown_groups;
  return unknown;
}

// A value of a change as the report gives it. The state of "enabled" is
// true or false, as enable and disable tell it; --properties "" enabled
// tells it as the registry stores it, the text "1" or "0".
py::object reported(const Change& c, const py::object& value) {
  if (!c.setting.equal(py::str("enabled"))) return value;
  if (value.equal(py::str("1"))) return py::bool_(true);
  if (value.equal(py::str("0"))) return py::bool_(false);
  return value;
}

py::dict change_document() {
  State& s = state();
  py::list changes;
  for (const Change& c : s.changes) {
    py::dict entry;
    entry["event"] = c.event;
    entry["setting"] = c.setting;
    entry["before"] = reported(c, c.before);
    entry["after"] = reported(c, c.after);
    changes.append(entry);
  }
  py::list failed;
  for (const RestartFailure& f : s.restart_failures) {
    py::dict entry;
    entry["command"] = f.command;
    entry["status"] = f.status;
    failed.append(entry);
  }
  py::dict restart;
  // A run that a signal or a failure ended before its restart has told no
  // need, but owes one once it has made a change (or, in a dry run, told
  // one).
  restart["needed"] = s.restart_needed || apply_point::applied();
  restart["done"] = s.restart_done;
  restart["failed"] = failed;
  restart["pending"] = run_state::restart_pending();
  py::dict doc;
  doc["changed"] = !s.changes.empty();
  doc["dry_run"] = s.dry_run;
  doc["changes"] = changes;
  doc["unknown"] = unknown_object();
  doc["refused"] = s.refused;
  doc["error"] = s.error;
  doc["restart"] = restart;
  return doc;
}

// The document of a change, the check or the rules file; print_document
// writes those of the listing and the view itself.
py::dict document() {
  State& s = state();
  if (s.document == Document::kChange) return change_document();
  py::dict doc;
  if (s.document == Document::kAuditRules) {
    doc["rules"] = s.items;
    doc["unknown"] = unknown_object();
    return doc;
  }
  doc["problems"] = s.items;
  return doc;
}

// Prints the document. The groups of the listing and the events of the
// view are JSON text already, joined as the writer joins the elements of an
// array.
void print_document() {
  State& s = state();
  if (s.document != Document::kListing && s.document != Document::kView) {
    std::string text =
        utf8_document(host::json_document(document()) + py::str("\n"));
    host::write_document({text});
    return;
  }
  std::string head = utf8_document(
      py::str("{\"restart_pending\": ") +
      host::json_document(py::bool_(run_state::restart_pending())) +
      py::str(s.document == Document::kListing ? ", \"groups\": ["
                                               : ", \"events\": ["));
  std::string tail =
      utf8_document(py::str("], \"unknown\": ") +
                    host::json_document(unknown_object()) + py::str("}\n"));
  host::write_document({head, s.written, tail});
}

}  // namespace

void start(bool json, bool dry_run, Document document) {
  State& s = state();
  s.json = json;
  s.dry_run = dry_run;
  s.document = document;
  if (json) host::keep_standard_output_for_document();
}

bool dry_run() { return state().dry_run; }

bool reports_changes() { return reports(); }

void change(py::handle event, py::handle setting, py::handle before,
            py::handle stored, py::handle after) {
  if (reports())
    keep(event, setting, object_of(before), object_of(stored), after);
}

std::optional<py::object> dry_run_value(py::handle event, py::handle setting) {
  if (!state().dry_run) return std::nullopt;
  if (const Change* earlier = last_change(event, setting))
    return earlier->after;
  return std::nullopt;
}

void unknown_event(py::handle id) {
  state().unknown_events.append(id);
  if (prints_text())
    host::print_line(_(N_("Unknown event ID")) + py::str(": ") +
                     py::reinterpret_borrow<py::str>(id));
}

void unknown_group(py::handle id) {
  state().unknown_groups.append(id);
  if (prints_text())
    host::print_line(_(N_("Unknown group ID")) + py::str(": ") +
                     py::reinterpret_borrow<py::str>(id));
}

void refusal(py::handle text) {
  keep_refusal(text);
  if (prints_text()) host::print_line(text);
}

void refusal_on_standard_error(py::handle text) {
  keep_refusal(text);
  host::print_error_line(text);
}

void line(const std::function<py::object()>& text) {
  if (prints_text() && !state().dry_run) host::print_line(text());
}

void listed_group(const ListedGroup& group,
                  const std::function<py::object()>& text) {
  State& s = state();
  if (prints_text()) {
    s.pieces.append(text());
    return;
  }
  // Written as JSON text at once, member by member: the listing of a big
  // registry would otherwise hold thousands of small objects to the end,
  // at a cost to the collector and the memory beyond the text listing's.
  std::string& out = s.written;
  if (!out.empty()) out += ", ";
  out += "{\"id\": ";
  append_json(out, group.id);
  append_descriptions(out, group.record);
  out += ", \"events\": [";
  bool first = true;
  for (const ListedEvent& event : group.events) {
    out += first ? "{\"id\": " : ", {\"id\": ";
    first = false;
    append_json(out, event.id);
    append_descriptions(out, event.record);
    append_state(out, event.state);
    out += "}";
  }
  out += "]}";
}

void show_listing() {
  State& s = state();
  if (prints_text()) children::page(py::str("\n").attr("join")(s.pieces));
}

void viewed_event(const ViewedEvent& event,
                  const std::function<py::object()>& text) {
  State& s = state();
  if (prints_text()) {
    s.pieces.append(text());
    return;
  }
  std::string out = "{\"id\": ";
  append_json(out, event.id);
  out += ", \"group\": ";
  append_json(out, event.group);
  append_state(out, event.state());
  out += ", \"config\": ";
  append_json(out, event.config);
  if (event.rules_of_paths) {
    out += ", \"rules_of_paths\": ";
    append_json(out, event.rules_of_paths());
  }
  out += "}";
  if (!s.written.empty()) s.written += ", ";
  s.written += out;
}

void show_view() {
  State& s = state();
  if (prints_text()) children::page(py::str("\n").attr("join")(s.pieces));
}

void audit_rules(py::handle event_id, const std::vector<AuditRule>& rules) {
  State& s = state();
  if (prints_text()) {
    host::print_line(py::str("# ") + py::reinterpret_borrow<py::str>(event_id));
    for (const AuditRule& rule : rules) host::print_line(rule.rule);
    return;
  }
  for (const AuditRule& rule : rules) {
    py::dict entry;
    entry["event"] = event_id;
    entry["rule"] = rule.rule;
    entry["key"] = rule.key;
    entry["loaded"] = rule.loaded;
    s.items.append(entry);
  }
}

void problem(py::handle subject, py::handle code, py::handle problem,
             py::handle text) {
  State& s = state();
  if (prints_text()) {
    host::print_line(text);
    return;
  }
  py::dict entry;
  entry["subject"] = subject;
  entry["code"] = code;
  entry["problem"] = problem;
  entry["text"] = text;
  s.items.append(entry);
}

void restart_needed(bool needed, bool left_out) {
  State& s = state();
  s.restart_needed = needed;
  if (!prints_text()) return;
  // The end of a dry run that went through: without a line of what would
  // change, an empty output would look like a command that did nothing.
  // The JSON document says it as "changed": false.
  if (s.dry_run && s.changes.empty())
    host::print_line(_(N_("Nothing would change.")));
  if (!needed) return;
  if (s.dry_run && !left_out)
    host::print_line(_(N_("Would restart syslog-ng and auditd")));
  if (!s.dry_run && left_out)
    host::print_error_line(
        _(N_("syslog-ng and auditd must be restarted for the change to take "
             "effect: tovik-vigil --restart")));
}

void restart_failed(const char* command, int status) {
  state().restart_failures.push_back({command, status});
  host::print_error_line(_(N_("Restart failed")) + py::str(": ") +
                         py::str(command) + py::str(" (exit status ") +
                         py::str(std::to_string(status)) + py::str(")"));
}

void restart_done() { state().restart_done = true; }

void failed(py::handle text) { state().error = object_of(text); }

bool json() { return state().json; }

bool reported_failure() {
  const State& s = state();
  return !s.unknown_events.empty() || !s.unknown_groups.empty() ||
         !s.refused.is_none();
}

void finish() {
  State& s = state();
  if (s.finished || !s.json) return;
  s.finished = true;
  if (s.error.is_none() || s.document == Document::kChange) print_document();
}

}  // namespace tovik::recorder
