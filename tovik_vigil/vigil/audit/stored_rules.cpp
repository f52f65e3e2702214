// The audit rules of the file events taken together, as the kernel gets
// them: the checks before storing, before an import and in the health check.
#include "audit/stored_rules.h"

#include <optional>

#include "audit/audit_check.h"
#include "audit/loaded_rules.h"
#include "host/collections.h"
#include "host/json.h"
#include "host/paths.h"
#include "host/translation.h"
#include "host/utf8.h"

namespace tovik {
namespace {

// What a stored rule is to the kernel: the identity of a rule that parses
// (as bytes), or else its text, which no identity equals.
py::object kernel_rule(py::handle rule, const audit::RuleCheck& check) {
  // Rules that do not parse are the same only when their texts are equal, while parsed ones match
  // across different spellings.
  if (check.ok()) return py::bytes(check.identity);
  return py::reinterpret_borrow<py::object>(rule);
}

}  // namespace

std::optional<std::unordered_set<std::string>> loaded_in_kernel() {
  int asks =
      PyObject_IsTrue(host::class_constant("_TovikVigil__kernel_rules").ptr());
  // PyObject_IsTrue gives -1 with a Python error pending when the truth test itself fails, so this
  // comes before the value is used as a yes or no.
  if (asks < 0) throw py::error_already_set();
  // Nothing means "not asked"; an empty set would mean that the kernel holds no rules, and every
  // stored rule would then be reported as not loaded.
  if (asks == 0) return std::nullopt;
  return audit::loaded_rules();
}

StoredRulesCheck::StoredRulesCheck(
    bool filesystem, std::optional<std::unordered_set<std::string>> loaded)
    : filesystem_(filesystem),
      loaded_(std::move(loaded)),
      machine_(utf8_of(host::class_constant("_TovikVigil__arch"))) {}

// Problems with single rules do not end the loop, so one call reports them for the whole list. Two
// flags run along: `usable` decides whether the keys are returned, and `would_load`, kept per
// rule, decides whether comparing with the running kernel makes sense.
std::optional<py::set> StoredRulesCheck::check(py::handle event_id,
                                               py::handle rules,
                                               const RuleProblem& report) {
  if (!py::isinstance<py::list>(rules)) {
    report(N_("event {event}: \"message-audit-rules\" is not a JSON array"),
           py::dict(py::arg("event") = event_id), "audit-rules-not-an-array");
    return std::nullopt;
  }
  // Keys of refused rules land here too, but the set is returned only when every rule is usable.
  // An empty list gives an empty set, not nothing.
  py::set keys;
  bool usable = true;
  for (py::handle rule : rules) {
    // Written as JSON, since at this point the rule may still be a number, a list or another value
    // that is not a text.
    py::dict fields(py::arg("event") = event_id,
                    py::arg("rule") = host::json_dumps(rule));
    if (!py::isinstance<py::str>(rule)) {
      report(N_("event {event}: the audit rule {rule} is not a text"), fields,
             "audit-rule-not-a-text");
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
             fields, "rule-does-not-load");
    } else if (audit::for_other_machine(check, machine_)) {
      // The kernel would accept this rule, but clearing would_load as well spares the reader a
      // second report that it is not loaded.
      usable = would_load = false;
      fields["machine"] = py::repr(from_utf8(check.machine));
      fields["here"] = py::repr(from_utf8(machine_));
      report(N_("event {event}: the audit rule {rule} is for another machine "
                "({machine}) than this one ({here}); it would never match "
                "here"),
             fields, "rule-for-another-machine");
    } else if (filesystem_ && audit::watch_parent_missing(check)) {
      // `usable` stays as it is: the directory may exist by the time the rules are loaded, so this
      // is reported without withholding the keys.
      would_load = false;
      fields["path"] = host::json_dumps(from_utf8(*check.path));
      report(N_("event {event}: the audit rule {rule} watches {path}, whose "
                "parent directory does not exist; auditd will refuse it"),
             fields, "watch-parent-missing");
    }
    // Refused rules are looked up as well. The map also covers the event being checked, so a rule
    // listed twice in one event is reported with that same event as {other}.
    py::object same = kernel_rule(rule, check);
    if (stored_for_.contains(same)) {
      fields["other"] = py::object(stored_for_[same]);
      report(N_("event {event}: the audit rule {rule} is also stored for "
                "event {other}; auditctl refuses it: Rule exists"),
             fields, "rule-stored-twice");
      usable = would_load = false;
    } else {
      // Only the first event is recorded; a third copy of the rule still names the first one.
      stored_for_[same] = event_id;
    }
    // would_load starts from check.ok(), so the identity looked up here belongs to a rule that
    // parsed. A miss is reported but leaves the result of the call unchanged.
    if (would_load && loaded_ && loaded_->count(check.identity) == 0)
      report(N_("event {event}: the audit rule {rule} is stored but not "
                "loaded in the running kernel: restart auditd with "
                "tovik-vigil --restart"),
             fields, "rule-not-loaded");
  }
  if (!usable) return std::nullopt;
  return keys;
}

// Must run before check() sees the events that are to be compared with these rules. setdefault
// leaves an earlier owner in place, so reports go on naming the first event that stores the rule.
void StoredRulesCheck::keep(py::handle event_id, py::handle rules) {
  if (!py::isinstance<py::list>(rules)) return;
  for (py::handle rule : rules)
    if (py::isinstance<py::str>(rule))
      stored_for_.attr("setdefault")(
          kernel_rule(rule, audit::check_rule(utf8_of(rule), machine_)),
          event_id);
}

// Works in two passes over one owner map. The file events that are not named first enter the rules
// they store now; then the named events enter their new rules in the order of the list, and the
// first rule that already has an owner ends the search with a message.
py::object duplicate_rule_refusal(
    py::handle event_id_list,
    const std::function<py::list(py::handle)>& stored_of,
    const std::function<py::list(py::handle)>& rules_of) {
  py::object special = host::class_constant("_TovikVigil__special_events");
  // Ids in the list that are no file events drop out here and are skipped below.
  py::set named;
  for (py::handle event_id : event_id_list)
    if (special.contains(event_id)) named.add(event_id);
  // Compared as the kernel compares them, for the machine __arch.
  const std::string machine =
      utf8_of(host::class_constant("_TovikVigil__arch"));
  // Both passes must use this one form. On x86_64, a stored rule with arch=b64 and a new one with
  // arch=x86_64 are otherwise equal to the kernel but differ as texts.
  auto same = [&](py::handle rule) {
    return kernel_rule(rule, audit::check_rule(utf8_of(rule), machine));
  };
  // The others keep what they store; the events named get new rules.
  py::dict owner;  // the rule to the kernel -> the event that stores it
  // The sorted order makes the event named in a refusal predictable when two events already store
  // the same rule.
  for (py::handle other : host::sorted(special)) {
    if (named.contains(other)) continue;
    for (py::handle rule : stored_of(other))
      if (py::isinstance<py::str>(rule))
        owner.attr("setdefault")(same(rule), other);
  }
  py::set done;
  for (py::handle event_id : event_id_list) {
    // An event given twice in the list would otherwise find its own rules in the owner map the
    // second time and be refused because of itself.
    if (!named.contains(event_id) || done.contains(event_id)) continue;
    done.add(event_id);
    for (py::handle rule : rules_of(event_id)) {
      py::object kernel_form = same(rule);
      if (!owner.contains(kernel_form)) {
        owner[kernel_form] = event_id;
        continue;
      }
      py::object other = owner[kernel_form];
      // An owner among the named events can only have entered the map in this second pass, so its
      // rule is a planned one; any other owner stores the rule already. N_ only marks the two
      // texts for the catalogue, and the chosen one is translated below.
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

// There is no default case: a value without a text of its own leaves the switch and gives the
// empty text, as kNone does. The detail of a refusal is shown as a Python repr, which makes odd
// characters and spaces in it visible.
py::str rule_refusal_reason(const audit::RuleCheck& check) {
  switch (check.fault) {
    case audit::RuleFault::kNone:
      break;
    case audit::RuleFault::kLineTooLong:
      return _(N_("the rule is longer than a line of a rules file"));
    case audit::RuleFault::kLineBreak:
      return _(
          N_("the rule holds a line feed, and a rules file would take "
             "what follows it for another rule"));
    case audit::RuleFault::kSyntax:
      return _(N_("auditctl cannot read the options of the rule"));
    case audit::RuleFault::kWatch:
      return _(N_("libaudit refuses the watch path"));
    case audit::RuleFault::kPermission:
      return _(N_("libaudit refuses the permissions of the watch"));
    case audit::RuleFault::kList:
      return _(N_("libaudit knows no such rule list or action"));
    case audit::RuleFault::kField:
      return _(N_("libaudit refuses a field of the rule"));
    case audit::RuleFault::kMachine:
      return _(N_("libaudit does not know the machine")) + py::str(" ") +
             py::repr(from_utf8(check.detail));
    case audit::RuleFault::kBitLevel:
      return _(N_("libaudit has no rules of this bit level for the machine")) +
             py::str(" ") + py::repr(from_utf8(check.detail));
    case audit::RuleFault::kSyscall:
      // The machine named is the one the rule asks for, which may differ from the one it was
      // checked on: "b32" resolves to the 32-bit partner.
      return _(N_("the machine {machine} has no system call {syscall}"))
          .attr("format")(
              py::arg("machine") = py::repr(from_utf8(check.machine)),
              py::arg("syscall") = py::repr(from_utf8(check.detail)));
    case audit::RuleFault::kKey:
      return _(N_("libaudit refuses the key of the rule"));
    case audit::RuleFault::kKernelPath:
      return _(
          N_("the kernel refuses a path field that is relative or ends in "
             "\"/\", \"/.\" or \"/..\""));
  }
  return py::str("");
}

// Only makes sense for a check that for_other_machine has found true; it does not test that
// itself.
py::str other_machine_reason(const audit::RuleCheck& check,
                             const std::string& machine) {
  return _(N_("the rule is for another machine ({machine}) than this one "
              "({here}); it would never match here"))
      .attr("format")(py::arg("machine") = py::repr(from_utf8(check.machine)),
                      py::arg("here") = py::repr(from_utf8(machine)));
}

}  // namespace tovik
