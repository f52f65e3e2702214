// Event properties from a JSON VALUE, and the audit rules of file events.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "audit/audit_check.h"
#include "audit/audit_rules.h"
#include "audit/stored_rules.h"
#include "audit/value_checks.h"
#include "host/json.h"
#include "host/paths.h"
#include "host/services.h"
#include "host/translation.h"
#include "run/apply_point.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// "Invalid VALUE: <the VALUE as typed> (<reason>)".
void print_invalid_value(py::handle value, py::handle reason) {
  recorder::refusal(_(N_("Invalid VALUE")) + py::str(": ") +
                    py::reinterpret_borrow<py::str>(value) + py::str(" (") +
                    py::reinterpret_borrow<py::str>(reason) + py::str(")"));
}

// The interpreter's name of the value's type, as str(type(x)) gives it.
py::str type_name(py::handle value) { return py::str(py::type::of(value)); }

const char* fault_reason(audit::PathFault fault) {
  switch (fault) {
    case audit::PathFault::kNone:
      return nullptr;
    case audit::PathFault::kEmpty:
      return N_("path is empty");
    case audit::PathFault::kNotAbsolute:
      return N_("path is not absolute");
    case audit::PathFault::kControlCharacter:
      return N_("path holds a control character");
    case audit::PathFault::kEscape:
      return N_("path holds a backslash that auditctl would read as an escape");
    case audit::PathFault::kOperator:
      return N_(
          "path holds !=, >=, <= or &=, which auditctl reads as an operator");
    case audit::PathFault::kNotUtf8:
      return N_("path is not valid UTF-8");
    case audit::PathFault::kTooLong:
      return N_("path is longer than 256 bytes");
  }
  return nullptr;
}

// Why the paths of `json_value`, parsed from `value`, would make a broken
// audit rule: the reason for the first path that cannot stand in one, or
// None when all can. auditctl refuses such a rule, and the rule loader then
// drops every later rule of the machine, so the VALUE must not be stored at
// all.
py::object audit_path_refusal(py::handle value, py::handle json_value) {
  // The bytes of the VALUE as given on the command line. Under a locale
  // whose charset is not UTF-8 the interpreter decoded them in that
  // charset: "/etc/caf\xe9" arrives as "/etc/café", whose rule, in UTF-8,
  // would watch another file than the one named.
  std::string given =
      py::bytes(py::module_::import("os").attr("fsencode")(value));
  if (!audit::is_utf8(given))
    return _(fault_reason(audit::PathFault::kNotUtf8));
  for (py::handle path : value_paths(json_value)) {
    if (!py::isinstance<py::str>(path)) return type_name(path);
    // An argument that was not valid UTF-8 holds lone surrogates; keep them
    // as their three-byte forms, so that the check can name them.
    if (const char* reason = fault_reason(audit::path_fault(utf8_of(path))))
      return _(reason);
  }
  return py::none();
}

// One audit rule to store: the path it is about (UTF-8) and its text.
struct PathRule {
  std::string path;
  py::object rule;
};

// The rules of `event_id` for the paths of `value`: one per distinct path,
// in the order in which the paths first appear (the kernel refuses a rule
// that it holds already, and that stops the loading of all later rules).
// The open rule of "file-opened" is the class table's entry for __arch, or
// else the rule for the machine that libaudit resolves __arch to: the
// table's "b64" entry on a 64-bit machine that has open, otherwise the same
// rule with "b32" or with openat alone. Where libaudit knows no machine of
// that name it is the "b64" entry too, and the check before storing
// refuses it, naming the machine.
std::vector<PathRule> path_rules(py::handle event_id, py::handle value) {
  const bool file_opened = event_id.equal(py::str("file-opened"));
  py::object open_rule;
  std::optional<audit::OpenForm> form;
  if (file_opened) {
    // Looked up when called, so that the machine name and the table are the
    // class's as they stand now.
    py::object rules = host::class_constant("_TovikVigil__audit_rules");
    py::object arch = host::class_constant("_TovikVigil__arch");
    if (rules.contains(arch)) {
      open_rule = rules[arch];
    } else {
      form = audit::open_form(utf8_of(arch));
      if (!form || (std::string_view(form->arch) == "b64" &&
                    std::string_view(form->syscalls) == "open,openat")) {
        form.reset();
        open_rule = rules[py::str("b64")];
      }
    }
  }
  std::vector<PathRule> result;
  std::unordered_set<std::string> seen;
  for (py::handle path : value_paths(value)) {
    if (!py::isinstance<py::str>(path))
      throw py::type_error(
          "audit rule path " + py::repr(path).cast<std::string>() +
          " is not a str but " + type_name(path).cast<std::string>());
    // Strict: a path that is not valid UTF-8 raises UnicodeEncodeError.
    std::string bytes = py::bytes(path.attr("encode")("utf-8"));
    if (!seen.insert(bytes).second) continue;
    std::string escaped = audit::escape_path(bytes);
    py::object rule;
    if (!file_opened)
      rule = py::str(audit::watch_rule(escaped));
    else if (form)
      rule = py::str(audit::syscall_rule(form->arch, form->syscalls, escaped));
    else
      rule = open_rule(py::str(escaped));
    result.push_back({std::move(bytes), std::move(rule)});
  }
  return result;
}

// The audit rules value of `rules`: the JSON text of their list.
py::str rules_value(const std::vector<PathRule>& rules) {
  py::list texts;
  for (const PathRule& rule : rules) texts.append(rule.rule);
  return host::json_dumps(texts);
}

// Why auditctl would not load one of `rules` on the machine __arch, as
// libaudit parses it, or it would not match there: the reason for the
// first, or None when all load, are for this machine and read back as their
// path and key.
py::object audit_rule_refusal(const std::vector<PathRule>& rules) {
  const std::string machine =
      utf8_of(host::class_constant("_TovikVigil__arch"));
  for (const PathRule& rule : rules) {
    audit::RuleCheck check = audit::check_rule(utf8_of(rule.rule), machine);
    if (!check.ok()) return rule_refusal_reason(check);
    if (audit::for_other_machine(check, machine))
      return other_machine_reason(check, machine);
    const std::string path =
        check.watch ? audit::trimmed_watch_path(rule.path) : rule.path;
    if (check.path != path || check.key != rule.path)
      return _(N_("libaudit reads another path or key from the rule"));
  }
  return py::none();
}

// Why SECTION cannot take PARAMETER for one of the events: in the event's
// configuration it names a parameter that holds a value, not a section
// ("enabled" above all), and stored below it the VALUE would put an object
// in that value's place. None when each event holds it as a section or not
// at all; an event without default settings, or whose configuration cannot
// be read, has nothing to compare.
py::object section_refusal(TovikVigil& vigil, py::handle section) {
  if (py::len(section) == 0 || !names_something(vigil.event_id_list))
    return py::none();
  for (py::handle event_id : vigil.event_id_list) {
    py::object id = py::reinterpret_borrow<py::object>(event_id);
    py::dict config;
    try {
      if (vigil.get_event_group(id).is_none()) continue;
      config = vigil.get_event_config(id);
    } catch (py::error_already_set& e) {
      // A configuration that cannot be read has nothing to compare either:
      // the VALUE is stored as it was before this check, and
      // --check-config names what is broken.
      if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) &&
          !e.matches(PyExc_LookupError) && !e.matches(PyExc_RecursionError))
        throw;
      continue;
    }
    if (config.contains(section) && !host::is_object(config[section]))
      return _(N_("\"{section}\" of {event} is a parameter, not a section"))
          .attr("format")(py::arg("section") = section,
                          py::arg("event") = event_id);
  }
  return py::none();
}

bool holds_any(py::handle event_id_list, py::handle special) {
  if (!names_something(event_id_list)) return false;
  for (py::handle event_id : event_id_list)
    if (special.contains(event_id)) return true;
  return false;
}

}  // namespace

void TovikVigil::set_properties(py::object section, py::object parameter,
                                py::object value) {
  require_str(section, "section");
  require_str(parameter, "parameter");
  require_str(value, "value");
  for (py::handle text : {section, parameter, value})
    if (refuse_not_utf8(text)) return;

  // The depth is measured before the reader, which recurses once per level.
  bool not_json = false;
  py::object refused = nesting_refusal(value, &not_json);
  if (!refused.is_none()) {
    print_invalid_value(value, refused);
    return;
  }
  py::object json_value;
  if (!not_json) {
    try {
      json_value = host::json_loads(value);
    } catch (py::error_already_set& e) {
      if (!host::json_refused(e)) throw;
      not_json = true;
    }
  }
  if (not_json) {
    recorder::refusal(_(N_("The VALUE should be in JSON format")));
    return;
  }
  if (!py::isinstance<py::str>(json_value) &&
      !py::isinstance<py::list>(json_value) &&
      !py::isinstance<py::dict>(json_value)) {
    print_invalid_value(value, type_name(json_value));
    return;
  }
  refused = value_refusal(section, parameter, json_value);
  if (refused.is_none()) refused = section_refusal(*this, section);
  if (!refused.is_none()) {
    print_invalid_value(value, refused);
    return;
  }
  py::object special = host::class_constant("_TovikVigil__special_events");
  // The rules of the file events, built and checked once per kind before
  // anything is stored: the "-w" rules and those of "file-opened".
  std::optional<std::vector<PathRule>> watch_rules, open_rules;
  auto rules_slot = [&](py::handle event_id) -> auto& {
    return event_id.equal(py::str("file-opened")) ? open_rules : watch_rules;
  };
  if (holds_any(event_id_list, special)) {
    // The specific reasons first: they say what to change in the path.
    py::object refusal = audit_path_refusal(value, json_value);
    for (py::handle event_id : event_id_list) {
      if (!refusal.is_none()) break;
      auto& rules = rules_slot(event_id);
      if (!special.contains(event_id) || rules) continue;
      rules = path_rules(event_id, json_value);
      refusal = audit_rule_refusal(*rules);
    }
    // The kernel refuses a rule that it holds already.
    if (refusal.is_none())
      refusal = duplicate_rule_refusal(
          event_id_list,
          [&](py::handle id) { return assembled_audit_rules(id); },
          [&](py::handle id) {
            py::list texts;
            for (const PathRule& rule : *rules_slot(id))
              texts.append(rule.rule);
            return texts;
          });
    if (!refusal.is_none()) {
      print_invalid_value(value, refusal);
      return;
    }
  }
  // After the paths' own reasons, which say what to change in the path.
  refused = text_refusal(json_value);
  if (!refused.is_none()) {
    print_invalid_value(value, refused);
    return;
  }

  need_daemon_restart = true;
  if (!names_something(event_id_list)) return;
  // The setting as the change report names it, and as the trail's line
  // names it: below a section, "SECTION/PARAMETER".
  py::object setting =
      py::len(section) == 0 ? parameter : section + py::str("/") + parameter;
  const std::string where = utf8_of(setting);
  py::str audit_rules("message-audit-rules"), top("");
  for (py::handle event_id : event_id_list) {
    py::object id = py::reinterpret_borrow<py::object>(event_id);
    py::object setter = host::registry().attr("set_event_param");
    // The VALUE as the user typed it, not re-serialised.
    std::vector<apply_point::Write> writes = {
        {setting, [&] { return setting_in_effect(id, section, parameter); },
         [&] { return setting_stored(id, section, parameter); },
         [&] { return json_value; }, setter,
         py::make_tuple(id, section, parameter, value)}};
    if (special.contains(event_id)) {
      py::str rules = rules_value(*rules_slot(event_id));
      py::object parsed = host::json_loads(rules);
      writes.push_back({audit_rules,
                        [&] { return setting_in_effect(id, top, audit_rules); },
                        [&] { return setting_stored(id, top, audit_rules); },
                        [=] { return parsed; }, setter,
                        py::make_tuple(id, top, audit_rules, rules)});
    }
    apply_point::apply({"properties", id, where, std::move(writes)},
                       need_daemon_restart);
  }
}

py::str TovikVigil::process_path_value(py::object event_id, py::object value) {
  require_str(event_id, "event_id");
  return rules_value(path_rules(event_id, value));
}

py::object rules_of_paths(py::handle event_id, py::handle config) {
  py::dict settings = py::reinterpret_borrow<py::dict>(config);
  if (!settings.contains("paths")) return py::none();
  try {
    py::list texts;
    for (const PathRule& rule : path_rules(event_id, settings["paths"]))
      texts.append(rule.rule);
    return std::move(texts);
  } catch (py::type_error&) {
    // A path that is no text: --properties refuses such a VALUE.
    return py::none();
  } catch (py::error_already_set& e) {
    // Paths of another kind than a text, an array or an object, and a path
    // that is no valid UTF-8.
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
    return py::none();
  }
}

py::list value_paths(py::handle value) {
  if (py::isinstance<py::str>(value)) {
    py::list paths;
    paths.append(value);
    return paths;
  }
  return py::list(py::reinterpret_borrow<py::object>(value));
}

}  // namespace tovik
