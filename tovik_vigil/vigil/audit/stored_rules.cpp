// The audit rules of the file events taken together, as the kernel gets
// them: the checks before storing, before an import and in the health check.
#include "audit/stored_rules.h"

#include <optional>

#include "audit/audit_check.h"
#include "audit/loaded_rules.h"
#include "host/collections.h"
#include "host/json.h"
#include "host/output.h"
#include "host/paths.h"
#include "host/translation.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// What a stored rule is to the kernel: the identity of a rule that parses
// (as bytes), or else its text, which no identity equals.
py::object kernel_rule(py::handle rule, const audit::RuleCheck& check) {
  if (check.ok()) return py::bytes(check.identity);
  return py::reinterpret_borrow<py::object>(rule);
}

}  // namespace

std::optional<std::unordered_set<std::string>> loaded_in_kernel() {
  int asks =
      PyObject_IsTrue(host::class_constant("_TovikVigil__kernel_rules").ptr());
  if (asks < 0) throw py::error_already_set();
  if (asks == 0) return std::nullopt;
  return audit::loaded_rules();
}

StoredRulesCheck::StoredRulesCheck(
    bool filesystem, std::optional<std::unordered_set<std::string>> loaded)
    : filesystem_(filesystem),
      loaded_(std::move(loaded)),
      machine_(utf8_of(host::class_constant("_TovikVigil__arch"))) {}

std::optional<py::set> StoredRulesCheck::check(py::handle event_id,
                                               py::handle rules,
                                               const RuleProblem& report) {
  if (!py::isinstance<py::list>(rules)) {
    report(N_("event {event}: \"message-audit-rules\" is not a JSON array"),
           py::dict(py::arg("event") = event_id), nullptr);
    return std::nullopt;
  }
  py::set keys;
  bool usable = true;
  for (py::handle rule : rules) {
    py::dict fields(py::arg("event") = event_id,
                    py::arg("rule") = host::json_dumps(rule));
    if (!py::isinstance<py::str>(rule)) {
      report(N_("event {event}: the audit rule {rule} is not a text"), fields,
             nullptr);
      usable = false;
      continue;
    }
    audit::RuleCheck check = audit::check_rule(utf8_of(rule), machine_);
    if (check.key)
      keys.add(from_utf8(*check.key));
    else
      keys.add(py::none());
    // Whether the kernel would hold it after a restart of auditd: only a
    // rule that loads, here, once, can be missing from what it holds.
    bool would_load = check.ok();
    if (!check.ok()) {
      usable = false;
      fields["reason"] = rule_refusal_reason(check);
      report(N_("event {event}: auditctl would not load the audit rule "
                "{rule}: {reason}"),
             fields, nullptr);
    } else if (audit::for_other_machine(check, machine_)) {
      usable = would_load = false;
      fields["machine"] = py::repr(from_utf8(check.machine));
      fields["here"] = py::repr(from_utf8(machine_));
      report(N_("event {event}: the audit rule {rule} is for another machine "
                "({machine}) than this one ({here}); it would never match "
                "here"),
             fields, "rule-for-another-machine");
    } else if (filesystem_ && audit::watch_parent_missing(check)) {
      would_load = false;
      fields["path"] = host::json_dumps(from_utf8(*check.path));
      report(N_("event {event}: the audit rule {rule} watches {path}, whose "
                "parent directory does not exist; auditd will refuse it"),
             fields, nullptr);
    }
    py::object same = kernel_rule(rule, check);
    if (stored_for_.contains(same)) {
      fields["other"] = py::object(stored_for_[same]);
      report(N_("event {event}: the audit rule {rule} is also stored for "
                "event {other}; auditctl refuses it: Rule exists"),
             fields, nullptr);
      usable = would_load = false;
    } else {
      stored_for_[same] = event_id;
    }
    if (would_load && loaded_ && loaded_->count(check.identity) == 0)
      report(N_("event {event}: the audit rule {rule} is stored but not "
                "loaded in the running kernel: restart auditd with "
                "tovik-vigil --restart"),
             fields, "rule-not-loaded");
  }
  if (!usable) return std::nullopt;
  return keys;
}

void StoredRulesCheck::keep(py::handle event_id, py::handle rules) {
  if (!py::isinstance<py::list>(rules)) return;
  for (py::handle rule : rules)
    if (py::isinstance<py::str>(rule))
      stored_for_.attr("setdefault")(
          kernel_rule(rule, audit::check_rule(utf8_of(rule), machine_)),
          event_id);
}

py::list assembled_rules(TovikVigil& vigil, py::handle event_id) {
  py::object id = py::reinterpret_borrow<py::object>(event_id);
  if (vigil.get_event_group(id).is_none()) return py::list();
  py::object rules =
      vigil.get_event_config(id).attr("get")("message-audit-rules");
  return py::isinstance<py::list>(rules) ? py::list(rules) : py::list();
}

py::object duplicate_rule_refusal(
    TovikVigil& vigil, py::handle event_id_list,
    const std::function<py::list(py::handle)>& rules_of) {
  py::object special = host::class_constant("_TovikVigil__special_events");
  py::set named;
  for (py::handle event_id : event_id_list)
    if (special.contains(event_id)) named.add(event_id);
  // Compared as the kernel compares them, for the machine __arch.
  const std::string machine =
      utf8_of(host::class_constant("_TovikVigil__arch"));
  auto same = [&](py::handle rule) {
    return kernel_rule(rule, audit::check_rule(utf8_of(rule), machine));
  };
  // The others keep what they store; the events named get new rules.
  py::dict owner;  // the rule to the kernel -> the event that stores it
  for (py::handle other : host::sorted(special)) {
    if (named.contains(other)) continue;
    for (py::handle rule : assembled_rules(vigil, other))
      if (py::isinstance<py::str>(rule))
        owner.attr("setdefault")(same(rule), other);
  }
  py::set done;
  for (py::handle event_id : event_id_list) {
    if (!named.contains(event_id) || done.contains(event_id)) continue;
    done.add(event_id);
    for (py::handle rule : rules_of(event_id)) {
      py::object kernel_form = same(rule);
      if (!owner.contains(kernel_form)) {
        owner[kernel_form] = event_id;
        continue;
      }
      py::object other = owner[kernel_form];
      const char* key =
          named.contains(other)
              ? N_("the event {event} of this command would store the audit "
                   "rule {rule} too, and the kernel refuses a rule twice")
              : N_("the event {event} already stores the audit rule {rule}, "
                   "and the kernel refuses a rule twice");
      return _(key).attr("format")(py::arg("event") = other,
                                   py::arg("rule") = host::json_dumps(rule));
    }
  }
  return py::none();
}

namespace {

// The audit rules that the file event `event_id` keeps after an import that
// gives it `settings` (None where the file does not name it): its current
// and default settings', or its default ones when the file names it without
// rules. None kept where they cannot be read: the import may well be what
// puts a broken configuration right.
py::object kept_rules(TovikVigil& vigil, py::handle event_id,
                      py::handle settings) {
  py::object id = py::reinterpret_borrow<py::object>(event_id);
  try {
    if (vigil.get_event_group(id).is_none()) return py::none();
    py::dict config = settings.is_none() ? vigil.get_event_config(id)
                                         : default_event_settings(vigil, id);
    return config.attr("get")("message-audit-rules");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) &&
        !e.matches(PyExc_LookupError) && !e.matches(PyExc_RecursionError))
      throw;
    return py::none();
  }
}

}  // namespace

bool refuse_import(TovikVigil& vigil, py::handle file,
                   const std::string& content) {
  py::object parsed;
  try {
    parsed = host::json_loads(py::bytes(content).attr("decode")("utf-8"));
  } catch (py::error_already_set& e) {
    // Not UTF-8 (a ValueError too) or not JSON: the manager's to judge.
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_RecursionError)) throw;
    return false;
  }
  if (!host::is_object(parsed)) return false;
  py::dict config = py::reinterpret_borrow<py::dict>(parsed);
  for (auto item : config)
    if (!host::is_object(item.second)) return false;

  py::object special = host::class_constant("_TovikVigil__special_events");
  StoredRulesCheck rules(false);
  py::str audit_rules("message-audit-rules");
  for (py::handle event_id : host::sorted(special)) {
    py::object settings = config.attr("get")(event_id);
    if (settings.is_none() || !settings.contains(audit_rules))
      rules.keep(event_id, kept_rules(vigil, event_id, settings));
  }
  int problems = 0;
  for (auto item : config) {
    if (!special.contains(item.first)) continue;
    py::dict settings = py::reinterpret_borrow<py::dict>(item.second);
    if (!settings.contains(audit_rules)) continue;
    rules.check(item.first, settings[audit_rules],
                [&](const char* key, const py::dict& fields, const char*) {
                  recorder::refusal(py::str("{}: ").format(file) +
                                    _(key).attr("format")(**fields));
                  ++problems;
                });
  }
  if (problems == 0) return false;
  recorder::refusal(_(N_("Nothing imported from {path}."))
                        .attr("format")(py::arg("path") = file));
  host::note_failure();
  return true;
}

}  // namespace tovik
