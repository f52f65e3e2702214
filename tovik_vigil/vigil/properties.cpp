// Event properties from a JSON VALUE, and the audit rules of file events.
#include <string>

#include "audit_rules.h"
#include "host.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// "Invalid VALUE: <the VALUE as typed> (<reason>)".
void print_invalid_value(py::handle value, py::handle reason) {
  host::print_line(_(N_("Invalid VALUE")) + py::str(": ") +
                   py::reinterpret_borrow<py::str>(value) + py::str(" (") +
                   py::reinterpret_borrow<py::str>(reason) + py::str(")"));
}

// The interpreter's name of the value's type, as str(type(x)) gives it.
py::str type_name(py::handle value) { return py::str(py::type::of(value)); }

// The paths a VALUE names: the string itself, the elements of an array, or
// the member names of an object, in their order.
py::list paths_of(py::handle value) {
  if (py::isinstance<py::str>(value)) {
    py::list paths;
    paths.append(value);
    return paths;
  }
  return py::list(py::reinterpret_borrow<py::object>(value));
}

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
  for (py::handle path : paths_of(json_value)) {
    if (!py::isinstance<py::str>(path)) return type_name(path);
    // An argument that was not valid UTF-8 holds lone surrogates; keep them
    // as their three-byte forms, so that the check can name them.
    std::string bytes =
        py::bytes(path.attr("encode")("utf-8", "surrogatepass"));
    if (const char* reason = fault_reason(audit::path_fault(bytes)))
      return _(reason);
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

  py::object json_value;
  try {
    json_value = host::json_loads(value);
  } catch (py::error_already_set& e) {
    // Also a VALUE of 100000 "[", on which the reader gives up with
    // RecursionError.
    if (!host::json_refused(e)) throw;
    host::print_line(_(N_("The VALUE should be in JSON format")));
    return;
  }
  if (!py::isinstance<py::str>(json_value) &&
      !py::isinstance<py::list>(json_value) &&
      !py::isinstance<py::dict>(json_value)) {
    print_invalid_value(value, type_name(json_value));
    return;
  }
  py::object special = host::class_constant("_TovikVigil__special_events");
  if (holds_any(event_id_list, special)) {
    py::object refusal = audit_path_refusal(value, json_value);
    if (!refusal.is_none()) {
      print_invalid_value(value, refusal);
      return;
    }
  }

  need_daemon_restart = true;
  if (!names_something(event_id_list)) return;
  for (py::handle event_id : event_id_list) {
    // The VALUE as the user typed it, not re-serialised.
    host::registry_call("set_event_param", event_id, section, parameter, value);
    if (special.contains(event_id))
      host::registry_call(
          "set_event_param", event_id, py::str(""),
          py::str("message-audit-rules"),
          process_path_value(py::reinterpret_borrow<py::object>(event_id),
                             json_value));
  }
}

py::str TovikVigil::process_path_value(py::object event_id, py::object value) {
  require_str(event_id, "event_id");
  const bool file_opened = event_id.equal(py::str("file-opened"));
  py::object open_rule;
  if (file_opened) {
    // Looked up when called, so that the machine name and the table are the
    // class's as they stand now.
    py::object rules = host::class_constant("_TovikVigil__audit_rules");
    py::object arch = host::class_constant("_TovikVigil__arch");
    open_rule = rules.contains(arch) ? rules[arch] : rules[py::str("b64")];
  }
  py::list result_list;
  for (py::handle path : paths_of(value)) {
    if (!py::isinstance<py::str>(path))
      throw py::type_error(
          "audit rule path " + py::repr(path).cast<std::string>() +
          " is not a str but " + type_name(path).cast<std::string>());
    // Strict: a path that is not valid UTF-8 raises UnicodeEncodeError.
    std::string escaped = audit::escape_path(
        py::bytes(path.attr("encode")("utf-8")).cast<std::string>());
    if (file_opened)
      result_list.append(open_rule(py::str(escaped)));
    else
      result_list.append(py::str(audit::watch_rule(escaped)));
  }
  return host::json_dumps(result_list);
}

}  // namespace tovik
