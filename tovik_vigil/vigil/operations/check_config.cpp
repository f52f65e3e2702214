// The health check of the whole event configuration: the registry's
// answers, the event-settings tree, the three JSON files that the view
// reads, and the audit rules and syslog names stored for the events. It
// reads only: every problem, a failure to read something included, is one
// line on standard output, and nothing is changed, shown or restarted.
#include <cstdio>
#include <optional>
#include <string>

#include "audit/stored_rules.h"
#include "audit/value_checks.h"
#include "host/json.h"
#include "host/paths.h"
#include "host/services.h"
#include "host/translation.h"
#include "run/exit_status.h"
#include "run/recorder.h"
#include "run/restart_mark.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// `text` with each control character (C0, DEL and C1) written as an
// escape: "\n", "\t" and "\r", the others as two hexadecimal digits after
// "\x" ("\x1b"); the line separators U+2028 and U+2029 as "\u2028" and
// "\u2029". So it cannot break the line it stands in, nor send the terminal
// an escape sequence.
py::str escape_controls(const py::str& text) {
  static py::dict* table = [] {
    auto* escapes = new py::dict();
    auto escape = [&](int code, const char* shown) {
      (*escapes)[py::int_(code)] = py::str(shown);
    };
    char hex[8];
    for (int code = 0; code < 0xa0; ++code) {
      if (code >= 0x20 && code < 0x7f) continue;
      std::snprintf(hex, sizeof hex, "\\x%02x", code);
      escape(code, hex);
    }
    escape('\n', "\\n");
    escape('\t', "\\t");
    escape('\r', "\\r");
    escape(0x2028, "\\u2028");
    escape(0x2029, "\\u2029");
    return escapes;
  }();
  return text.attr("translate")(*table);
}

// Counts the problems and records each: its code (a stable identifier that
// the manual lists), what it is about (the event ID, the group ID, the
// path of the file or the registry operation, untranslated), and a
// catalogue key with named fields, such as "{path}: not a JSON object",
// whose part after the first ": " says what is wrong. Every text field is
// shown with its control characters escaped: an ID, a path or an error text
// holding a line feed still makes one line.
class Report {
 public:
  void problem(const char* code, py::handle subject, const char* key,
               const py::dict& fields) {
    py::dict shown;
    for (auto field : fields)
      shown[field.first] =
          py::isinstance<py::str>(field.second)
              ? escape_controls(py::reinterpret_borrow<py::str>(field.second))
              : py::reinterpret_borrow<py::object>(field.second);
    py::str text = _(key);
    py::object parts = text.attr("split")(": ", 1);
    py::object what = py::len(parts) == 2 ? parts[py::int_(1)] : text;
    recorder::problem(subject, py::str(code), what.attr("format")(**shown),
                      text.attr("format")(**shown));
    ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

// "RegistryError: get_event_ids() failed": the kind and text of an error.
py::str error_text(const py::error_already_set& e) {
  py::object value = e.value();
  return py::str("{}: {}").format(py::type::of(value).attr("__name__"),
                                  py::str(value));
}

// The system's words for an OSError ("No such file or directory").
py::str os_error_text(const py::error_already_set& e) {
  py::object words = py::getattr(e.value(), "strerror", py::none());
  return words.is_none() ? py::str(e.value()) : py::str(words);
}

// The texts of the registry's answer to `query`, in its order, or nothing
// after the failure has been reported. Each entry that is not a text (a
// list, a number, None) is reported and left out: an ID or a description
// entry is a text, and nothing else could be looked up or split.
std::optional<py::list> ask_registry(Report& report, const char* query,
                                     bool detail) {
  py::str call = py::str(query) + py::str(detail ? "(2)" : "()");
  py::list answer;
  try {
    answer = py::list(detail ? host::registry_call(query, py::int_(2))
                             : host::registry_call(query));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    report.problem(
        "registry-call-failed", py::str("tovik_events.") + call,
        N_("tovik_events.{call} failed: {error}"),
        py::dict(py::arg("call") = call, py::arg("error") = error_text(e)));
    return std::nullopt;
  }
  py::list texts;
  for (py::handle entry : answer) {
    if (py::isinstance<py::str>(entry)) {
      texts.append(entry);
      continue;
    }
    report.problem(
        "registry-answer-not-a-text", py::str("tovik_events.") + call,
        N_("tovik_events.{call}: the answer holds {entry}, which is not a "
           "text"),
        py::dict(py::arg("call") = call, py::arg("entry") = py::repr(entry)));
  }
  return texts;
}

// Every description entry has the three pieces that the description tables
// need (one with fewer makes every run fail), and every ID of `ids` has an
// entry (one without cannot be listed).
void check_descriptions(Report& report, const char* query,
                        const std::optional<py::list>& ids, const char* field,
                        const char* code, const char* missing) {
  std::optional<py::list> entries = ask_registry(report, query, true);
  if (!entries) return;
  py::str call = py::str(query) + py::str("(2)");
  py::set described;
  for (py::handle entry : *entries) {
    py::list pieces = entry.attr("split")(",");
    described.add(pieces[0]);
    if (pieces.size() < 3)
      report.problem(
          "description-entry-short", py::str("tovik_events.") + call,
          N_("tovik_events.{call}: the description entry {entry} has fewer "
             "than three pieces"),
          py::dict(py::arg("call") = call, py::arg("entry") = py::repr(entry)));
  }
  if (!ids) return;
  for (py::handle id : *ids)
    if (!described.contains(id))
      report.problem(code, id, missing,
                     py::dict(py::arg(field) = id, py::arg("call") = call));
}

// The parsed content of a JSON file, read as the view reads it, or nothing
// after reporting why it cannot be. For an optional file
// `absent` is given: one that is not there is no problem, and nothing
// either, with *absent set.
std::optional<py::object> read_json(Report& report, py::handle path,
                                    bool* absent) {
  py::dict fields(py::arg("path") = host::fspath(path));
  try {
    // A FIFO or a device would block the reading, or never end it.
    std::optional<py::object> content = host::load_json_regular_file(path);
    if (!content)
      report.problem("not-a-regular-file", fields["path"],
                     N_("{path}: not a regular file"), fields);
    return content;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_FileNotFoundError) && absent) {
      // Read as absent, but a link whose target is gone is someone's
      // mistake: the file it was meant to name is not read.
      py::module_ os = py::module_::import("os");
      if (os.attr("path").attr("islink")(path).cast<bool>()) {
        fields["target"] = os.attr("readlink")(path);
        report.problem(
            "dangling-link", fields["path"],
            N_("{path}: a symbolic link to {target}, which does not exist"),
            fields);
      }
      *absent = true;
      return std::nullopt;
    }
    if (e.matches(PyExc_UnicodeDecodeError)) {
      fields["byte"] = e.value().attr("start");
      report.problem("not-utf8", fields["path"],
                     N_("{path}: not valid UTF-8 at byte {byte}"), fields);
    } else if (host::json_refused(e)) {
      fields["error"] = py::str(e.value());
      report.problem("not-json", fields["path"],
                     N_("{path}: not valid JSON: {error}"), fields);
    } else if (e.matches(PyExc_OSError)) {
      fields["error"] = os_error_text(e);
      report.problem("unreadable", fields["path"],
                     N_("{path}: cannot be read: {error}"), fields);
    } else {
      throw;
    }
    return std::nullopt;
  }
}

// read_json of a file whose top level must be an object.
std::optional<py::dict> read_json_object(Report& report, py::handle path,
                                         bool* absent) {
  std::optional<py::object> content = read_json(report, path, absent);
  if (!content) return std::nullopt;
  if (!host::is_object(*content)) {
    report.problem("not-a-json-object", host::fspath(path),
                   N_("{path}: not a JSON object"),
                   py::dict(py::arg("path") = host::fspath(path)));
    return std::nullopt;
  }
  return py::reinterpret_borrow<py::dict>(*content);
}

// The IDs of a registry answer once each, in its order.
py::list unique(const py::list& ids) {
  py::list result;
  py::set seen;
  for (py::handle id : ids) {
    if (seen.contains(id)) continue;
    seen.add(id);
    result.append(id);
  }
  return result;
}

// The listing of every group directory, and which groups list each event.
// Returns event ID -> list of group IDs, in the registry's order of groups.
py::dict check_groups(Report& report, const py::list& group_ids,
                      const std::optional<py::set>& known) {
  py::object settings_dir =
      host::class_constant("_TovikVigil__default_config_dir");
  py::dict groups_of;
  for (py::handle group_id : unique(group_ids)) {
    if (!py::isinstance<py::str>(group_id) ||
        !is_directory_name(py::reinterpret_borrow<py::str>(group_id))) {
      report.problem(
          "group-id-not-a-directory-name", group_id,
          N_("group {group}: the group ID is not the name of a directory"),
          py::dict(py::arg("group") = py::repr(group_id)));
      continue;
    }
    py::object group_dir = host::path_join(settings_dir, group_id);
    py::list members;
    try {
      members = member_events(group_dir, group_id, [&](py::handle name) {
        return !known || known->contains(name);
      });
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError)) throw;
      report.problem(
          "group-directory-unlistable", host::fspath(group_dir),
          N_("{path}: the directory of group {group} cannot be listed: "
             "{error}"),
          py::dict(py::arg("path") = host::fspath(group_dir),
                   py::arg("group") = group_id,
                   py::arg("error") = os_error_text(e)));
      continue;
    }
    for (py::handle event_id : members) {
      if (!groups_of.contains(event_id)) groups_of[event_id] = py::list();
      groups_of[event_id].cast<py::list>().append(group_id);
    }
  }
  return groups_of;
}

// The events dictionary: an object of objects, one per section name.
void check_events_dictionary(Report& report) {
  py::object path =
      host::class_constant("_TovikVigil__param_ru_translations_file");
  bool absent = false;
  std::optional<py::dict> dictionary = read_json_object(report, path, &absent);
  if (!dictionary) return;
  for (auto item : *dictionary)
    if (!host::is_object(item.second))
      report.problem(
          "dictionary-entry-not-an-object", host::fspath(path),
          N_("{path}: the entry of section {section} is not a JSON object"),
          py::dict(py::arg("path") = host::fspath(path),
                   py::arg("section") = item.first));
}

// Checks what is stored for one event in its assembled configuration.
class StoredChecks {
 public:
  StoredChecks()
      : special_(host::class_constant("_TovikVigil__special_events")) {}

  void check(Report& report, py::handle event_id, const py::dict& config) {
    check_state(report, event_id, config);
    // Refused as a VALUE now, but a file written earlier may hold one.
    if (holds_non_finite(config))
      report.problem("non-finite-number", event_id,
                     N_("event {event}: a stored value holds NaN or Infinity, "
                        "which are not JSON numbers"),
                     py::dict(py::arg("event") = event_id));
    check_syslog_name(report, event_id, config, "priority",
                      "unknown-syslog-priority",
                      N_("event {event}: the syslog priority {value} is not a "
                         "name that syslog-ng knows"));
    check_syslog_name(report, event_id, config, "facility",
                      "unknown-syslog-facility",
                      N_("event {event}: the syslog facility {value} is not a "
                         "name that syslog-ng knows"));
    if (special_.contains(event_id))
      check_audit_rules(report, event_id, config);
  }

 private:
  // The state: stored as the text "0" or "1", which the registry answers as
  // 0 or 1. A section or a number stored there breaks the listing and every
  // change of the state; the registry is asked only when what it reads the
  // state from is sound, so that one defect is one line.
  static void check_state(Report& report, py::handle event_id,
                          const py::dict& config) {
    py::object stored = config.attr("get")("enabled");
    if (!py::isinstance<py::str>(stored) ||
        !(stored.equal(py::str("0")) || stored.equal(py::str("1")))) {
      report.problem("stored-state-not-0-or-1", event_id,
                     N_("event {event}: the stored state \"enabled\" is "
                        "{value}, not \"0\" or \"1\""),
                     py::dict(py::arg("event") = event_id,
                              py::arg("value") = host::json_dumps(stored)));
      return;
    }
    py::object state;
    try {
      state = host::registry_call("is_event_enabled", event_id);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      py::str call = py::str("is_event_enabled({})").format(py::repr(event_id));
      report.problem(
          "registry-call-failed", py::str("tovik_events.") + call,
          N_("tovik_events.{call} failed: {error}"),
          py::dict(py::arg("call") = call, py::arg("error") = error_text(e)));
      return;
    }
    if (PyLong_CheckExact(state.ptr()) &&
        (state.equal(py::int_(0)) || state.equal(py::int_(1))))
      return;
    report.problem("state-not-0-or-1", event_id,
                   N_("event {event}: tovik_events.is_event_enabled() answers "
                      "{state}, not 0 or 1"),
                   py::dict(py::arg("event") = event_id,
                            py::arg("state") = py::repr(state)));
  }

  // An unknown name is reported, not changed: syslog-ng would refuse the
  // configuration that holds it.
  static void check_syslog_name(Report& report, py::handle event_id,
                                const py::dict& config, const std::string& kind,
                                const char* code, const char* message) {
    py::str parameter("message-syslog-" + kind);
    if (!config.contains(parameter)) return;
    py::object value = config[parameter];
    if (is_syslog_name(kind, value)) return;
    report.problem(code, event_id, message,
                   py::dict(py::arg("event") = event_id,
                            py::arg("value") = host::json_dumps(value)));
  }

  // Every rule loads on this machine, none is stored twice, and the rules
  // are about the event's stored paths, each keyed by its path: a change
  // that stopped between storing the paths and storing the rules leaves
  // others. Compared by key, not by text, so that rules made on another
  // machine of the same kind are no mismatch; the load check above judges
  // whether they load here.
  void check_audit_rules(Report& report, py::handle event_id,
                         const py::dict& config) {
    std::optional<py::set> keys = py::set();
    if (config.contains("message-audit-rules"))
      keys = rules_.check(
          event_id, config["message-audit-rules"],
          [&](const char* key, const py::dict& fields, const char* code) {
            report.problem(code, event_id, key, fields);
          });
    if (!keys || !config.contains("paths")) return;
    if (keys->equal(paths_named(config["paths"]))) return;
    report.problem("audit-rules-not-of-paths", event_id,
                   N_("event {event}: the stored audit rules are not those "
                      "of its paths; set the paths again"),
                   py::dict(py::arg("event") = event_id));
  }

  // The paths that a stored VALUE names, as texts; None stands for one that
  // is no text and can match no rule. A VALUE of another kind names none.
  static py::set paths_named(py::handle value) {
    py::set paths;
    if (!py::isinstance<py::str>(value) && !py::isinstance<py::list>(value) &&
        !host::is_object(value))
      return paths;
    for (py::handle path : value_paths(value))
      paths.add(py::isinstance<py::str>(path) ? path : py::none());
    return paths;
  }

  py::object special_;
  // The kernel's rules are asked for once, whatever the events hold.
  StoredRulesCheck rules_{true, loaded_in_kernel()};
};

}  // namespace

int TovikVigil::check_config() {
  Report report;
  std::optional<py::list> event_ids =
      ask_registry(report, "get_event_ids", false);
  std::optional<py::list> group_ids =
      ask_registry(report, "get_group_ids", false);
  check_descriptions(
      report, "get_event_ids_ex", event_ids, "event",
      "event-without-description",
      N_("event {event}: no description entry in tovik_events.{call}"));
  check_descriptions(
      report, "get_group_ids_ex", group_ids, "group",
      "group-without-description",
      N_("group {group}: no description entry in tovik_events.{call}"));

  std::optional<py::set> known;
  if (event_ids) known = py::set(*event_ids);
  py::dict groups_of;
  if (group_ids) groups_of = check_groups(report, *group_ids, known);
  py::list events = event_ids ? unique(*event_ids) : py::list();
  // Membership is known only when the registry has named its groups.
  if (group_ids) {
    for (py::handle event_id : events) {
      if (!groups_of.contains(event_id)) {
        report.problem("event-in-no-group", event_id,
                       N_("event {event}: no group directory holds its default "
                          "settings file"),
                       py::dict(py::arg("event") = event_id));
        continue;
      }
      py::list groups = groups_of[event_id].cast<py::list>();
      if (groups.size() > 1)
        report.problem(
            "event-in-several-groups", event_id,
            N_("event {event}: default settings files in the directories of "
               "several groups ({groups}); it is shown with {group} only"),
            py::dict(py::arg("event") = event_id,
                     py::arg("groups") = py::str(", ").attr("join")(groups),
                     py::arg("group") = groups[0]));
    }
  }

  // The current configuration: an object, with an object per event.
  py::object current_path =
      host::class_constant("_TovikVigil__current_config_file");
  bool absent = false;
  std::optional<py::dict> current =
      read_json_object(report, current_path, &absent);
  // Absent is as good as empty; anything else has been reported, and then
  // nothing stored can be checked.
  const bool current_readable = current || absent;
  if (!current) current = py::dict();
  for (py::handle event_id : events)
    if (current->contains(event_id) && !host::is_object((*current)[event_id]))
      report.problem(
          "event-settings-not-an-object", host::fspath(current_path),
          N_("{path}: the settings of event {event} are not a JSON object"),
          py::dict(py::arg("path") = host::fspath(current_path),
                   py::arg("event") = event_id));

  check_events_dictionary(report);

  // Each event's default settings file, the one that the view reads, and
  // what its assembled configuration stores.
  py::object settings_dir =
      host::class_constant("_TovikVigil__default_config_dir");
  StoredChecks stored;
  for (py::handle event_id : events) {
    if (!groups_of.contains(event_id)) continue;
    py::object group_id = groups_of[event_id].cast<py::list>()[0];
    std::optional<py::dict> defaults = read_json_object(
        report, host::path_join(settings_dir, group_id, event_id), nullptr);
    py::object settings = current->attr("get")(event_id, py::dict());
    if (!defaults || !current_readable || !host::is_object(settings)) continue;
    stored.check(report, event_id, assemble_config(*defaults, settings));
  }

  // A change whose restart failed or was left out still waits for it.
  if (run_state::restart_pending())
    report.problem("restart-pending", run_state::restart_mark_path(),
                   N_("syslog-ng and auditd: not restarted since the event "
                      "configuration changed; run tovik-vigil --restart"),
                   py::dict());

  recorder::line([&]() -> py::object {
    if (report.count() == 0) return _(N_("No problems found."));
    return ngettext("%d problem found.", "%d problems found.", report.count())
        .attr("__mod__")(report.count());
  });
  if (report.count() > 0) exit_status::note(exit_status::Cause::kProblemsFound);
  return report.count();
}

}  // namespace tovik
