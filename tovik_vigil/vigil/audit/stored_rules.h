// The audit rules that the file events store, taken together: what the
// kernel makes of them when the rule loader hands them over one after
// another. A rule that it refuses stops the loading of every later rule of
// the machine, so these checks look at all the stored rules at once: before
// a VALUE is stored, before a configuration is imported, and in the health
// check.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

namespace py = pybind11;

namespace tovik {

namespace audit {
struct RuleCheck;
}

/// Where a problem goes: a catalogue key with named fields, such as
/// "event {event}: the audit rule {rule} is not a text", and the stable
/// code of the problem for scripts (as --check-config --json names it).
using RuleProblem =
    std::function<void(const char* key, const py::dict&, const char* code)>;

/// The identities (audit::rule_identity) of the rules that the running
/// kernel holds, when the class asks it (__kernel_rules, which the tests'
/// stand-ins turn off) and it can be asked; otherwise nothing.
std::optional<std::unordered_set<std::string>> loaded_in_kernel();

/// Checks the "message-audit-rules" of file events, one event after
/// another, for the machine __arch: every rule is a text that auditctl and
/// the kernel load there, for that machine, and none is stored twice (the
/// kernel refuses the second: "Rule exists").
class StoredRulesCheck {
 public:
  /// With `filesystem`, also reports a watch whose parent directory does not
  /// exist now: auditd will refuse it when it loads the rules. With
  /// `loaded`, the identities of the rules that the running kernel holds,
  /// also reports each rule that it does not hold.
  explicit StoredRulesCheck(
      bool filesystem,
      std::optional<std::unordered_set<std::string>> loaded = std::nullopt);
  /// Checks the rules of one event. Returns the keys of the rules (None for
  /// a rule without one), or nothing when a rule does not load, is for
  /// another machine or is stored twice.
  std::optional<py::set> check(py::handle event_id, py::handle rules,
                               const RuleProblem& report);
  /// Takes the rules of one event as stored already, without judging them:
  /// a later event that stores one of them again is reported.
  void keep(py::handle event_id, py::handle rules);

 private:
  bool filesystem_;
  std::optional<std::unordered_set<std::string>> loaded_;
  std::string machine_;
  py::dict stored_for_;  // rule text -> the first event that stores it
};

/// Why the rules that `rules_of` gives for the file events among
/// `event_id_list` would store a rule twice: the rule that another file
/// event already stores (`stored_of` gives what it stores now), or that two
/// events of the list would both store, with the other event named. None
/// when no rule would be stored twice.
py::object duplicate_rule_refusal(
    py::handle event_id_list,
    const std::function<py::list(py::handle)>& stored_of,
    const std::function<py::list(py::handle)>& rules_of);

/// libaudit's refusal of a rule, in words (translated).
py::str rule_refusal_reason(const audit::RuleCheck& check);
/// Why a rule that loads is of no use on `machine` (audit::for_other_machine),
/// naming both machines (translated).
py::str other_machine_reason(const audit::RuleCheck& check,
                             const std::string& machine);

}  // namespace tovik
