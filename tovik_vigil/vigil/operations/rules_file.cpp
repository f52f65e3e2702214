// --audit-rules: the stored audit rules of the file events as auditd gets
// them, a rules file, with what auditctl reads from each rule and whether
// the running kernel holds it. It reads only.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "audit/audit_check.h"
#include "audit/stored_rules.h"
#include "host/paths.h"
#include "host/services.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {

py::list TovikVigil::assembled_audit_rules(py::handle event_id) {
  py::object id = py::reinterpret_borrow<py::object>(event_id);
  if (get_event_group(id).is_none()) return py::list();
  py::object rules = get_event_config(id).attr("get")("message-audit-rules");
  return py::isinstance<py::list>(rules) ? py::list(rules) : py::list();
}

void TovikVigil::show_audit_rules() {
  py::object special = host::class_constant("_TovikVigil__special_events");
  // Without -E, the file events that the registry knows; with it, those of
  // them that are left once the unknown ones are dropped.
  py::object named = event_id_list;
  if (named.is_none()) named = host::registry_call("get_event_ids");
  py::set wanted;
  for (py::handle event_id : named) wanted.add(event_id);
  const std::string machine =
      utf8_of(host::class_constant("_TovikVigil__arch"));
  std::optional<std::unordered_set<std::string>> loaded = loaded_in_kernel();
  // In the order in which the rules are loaded: the events one after
  // another, as the class lists them.
  for (const char* name : kFileEventsInLoadOrder) {
    py::str event_id(name);
    if (!special.contains(event_id) || !wanted.contains(event_id)) continue;
    std::vector<recorder::AuditRule> rules;
    for (py::handle rule : assembled_audit_rules(event_id)) {
      // What is no text is no line of a rules file: --check-config reports
      // it.
      if (!py::isinstance<py::str>(rule)) continue;
      audit::RuleCheck check = audit::check_rule(utf8_of(rule), machine);
      py::object key = py::none(), is_loaded = py::none();
      if (check.ok() && check.key) key = from_utf8(*check.key);
      if (check.ok() && loaded)
        is_loaded = py::bool_(loaded->count(check.identity) != 0);
      rules.push_back(
          {py::reinterpret_borrow<py::object>(rule), key, is_loaded});
    }
    recorder::audit_rules(event_id, rules);
  }
}

}  // namespace tovik
