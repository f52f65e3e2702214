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

namespace py = pybind11;

namespace tovik {

class TovikVigil;

/// Where a problem goes: its code (as --check-config names it), and a
/// catalogue key with named fields, such as "event {event}: the audit rule
/// {rule} is not a text".
using RuleProblem =
    std::function<void(const char* code, const char* key, const py::dict&)>;

/// Checks the "message-audit-rules" of file events, one event after
/// another, for the machine __arch: every rule is a text that auditctl and
/// the kernel load there, and none is stored twice (the kernel refuses the
/// second: "Rule exists").
class StoredRulesCheck {
 public:
  /// With `filesystem`, also reports a watch whose parent directory does not
  /// exist now: auditd will refuse it when it loads the rules.
  explicit StoredRulesCheck(bool filesystem);
  /// Checks the rules of one event. Returns the keys of the rules (None for
  /// a rule without one), or nothing when a rule does not load or is stored
  /// twice.
  std::optional<py::set> check(py::handle event_id, py::handle rules,
                               const RuleProblem& report);

 private:
  bool filesystem_;
  std::string machine_;
  py::dict stored_for_;  // rule text -> the first event that stores it
};

/// Why the rules that `rules_of` gives for the file events among
/// `event_id_list` would store a rule twice: the rule that another file
/// event already stores in its assembled configuration, or that two events
/// of the list would both store, with the other event named. None when no
/// rule would be stored twice. Reads the assembled configuration of the
/// other file events that the registry knows.
py::object duplicate_rule_refusal(
    TovikVigil& vigil, py::handle event_id_list,
    const std::function<py::list(py::handle)>& rules_of);

/// For a file in the form that --export writes (a JSON object of event
/// settings objects): checks the audit rules of its file events with
/// StoredRulesCheck. Prints each problem and a closing line, marks the run
/// as failed and returns true when there is one; false (nothing printed)
/// when all load, or when the file is in another form, which is left to the
/// configuration manager.
bool refuse_import(py::handle input_file);

}  // namespace tovik
