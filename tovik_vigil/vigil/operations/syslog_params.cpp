// The syslog priority and facility of events' messages: one registry
// parameter per event and one confirmation line per change; the names that
// syslog-ng takes for them.
#include <string>
#include <unordered_set>

#include "host/json.h"
#include "host/output.h"
#include "host/services.h"
#include "host/translation.h"
#include "run/apply_point.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// ASCII letters in lower case, as syslog-ng compares names (strcasecmp).
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The names of one kind ("priority" or "facility"): those that completion
// offers for the option (the parser's lists, which the entry has loaded
// already), shown as "a, b, c", and with their aliases, in lower case,
// those that syslog-ng takes.
struct SyslogNames {
  std::unordered_set<std::string> taken;
  py::str shown;
};

const SyslogNames* syslog_names(const std::string& kind) {
  static const char* const lists[][3] = {
      {"priority", "PRIORITIES", "PRIORITY_ALIASES"},
      {"facility", "FACILITIES", "FACILITY_ALIASES"}};
  // Made at the first use; never released, as they hold interpreter objects.
  static SyslogNames* made[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (kind != lists[i][0]) continue;
    if (!made[i]) {
      py::module_ parser = py::module_::import("tovik_vigil.arg_parser");
      auto* names = new SyslogNames();
      names->shown = py::str(", ").attr("join")(parser.attr(lists[i][1]));
      for (const char* list : {lists[i][1], lists[i][2]})
        for (py::handle name : parser.attr(list))
          names->taken.insert(ascii_lower(name.cast<std::string>()));
      made[i] = names;
    }
    return made[i];
  }
  return nullptr;
}

// The warning for a value that syslog-ng does not take. The value is set
// all the same, as given: the registry takes any text, and the user may
// know a name that this list lacks.
void warn_unless_syslog_name(const std::string& kind, py::handle value) {
  const SyslogNames* names = syslog_names(kind);
  if (!names || is_syslog_name(kind, value)) return;
  const char* message =
      kind == "priority"
          ? N_("Warning: the syslog priority {value} is not a name that "
               "syslog-ng knows ({names})")
          : N_("Warning: the syslog facility {value} is not a name that "
               "syslog-ng knows ({names})");
  host::print_error_line(
      _(message).attr("format")(py::arg("value") = host::json_dumps(value),
                                py::arg("names") = names->shown));
}

}  // namespace

bool is_syslog_name(const std::string& kind, py::handle value) {
  const SyslogNames* names = syslog_names(kind);
  return names && py::isinstance<py::str>(value) &&
         names->taken.count(ascii_lower(utf8_of(value))) != 0;
}

void TovikVigil::set_priority(py::object priority) {
  set_syslog_message_param(py::str("priority"), priority);
}

void TovikVigil::set_facility(py::object facility) {
  set_syslog_message_param(py::str("facility"), facility);
}

void TovikVigil::set_syslog_message_param(py::object param_type,
                                          py::object param_value) {
  require_str(param_type, "param_type");
  require_str(param_value, "param_value");
  if (refuse_not_utf8(param_value)) return;
  // The texts are built before the first change: a value they cannot be
  // made of (None) fails with nothing changed.
  py::str section("");
  py::object parameter = py::str("message-syslog-") + param_type;
  py::object confirmation =
      py::str("\t") + param_type + py::str(": ") + param_value;
  // The registry takes JSON text: the value as a JSON string, escaped where
  // it holds a double quote, a backslash or a control character.
  py::str value = host::json_dumps(param_value);
  // The trail's words: the kind ("priority", "facility") and the name set.
  const std::string operation = utf8_of(param_type);
  const std::string detail = utf8_of(param_value);
  warn_unless_syslog_name(operation, param_value);

  auto set_one = [&](py::handle event_id) {
    py::object id = py::reinterpret_borrow<py::object>(event_id);
    apply_point::apply(
        {operation,
         id,
         detail,
         {{parameter, [&] { return setting_in_effect(id, section, parameter); },
           [&] { return setting_stored(id, section, parameter); },
           [&] { return param_value; },
           host::registry().attr("set_event_param"),
           py::make_tuple(id, section, parameter, value)}}},
        need_daemon_restart);
    recorder::line([&] { return id + confirmation; });
  };
  if (names_something(event_id_list)) {
    for (py::handle event_id : event_id_list) set_one(event_id);
  }
  if (names_something(group_id_list)) {
    for (py::handle group_id : group_id_list) {
      py::object group = py::reinterpret_borrow<py::object>(group_id);
      for (py::handle event_id : get_events_by_group_id(group))
        set_one(event_id);
    }
  }
  // Marked whether or not any event was touched.
  need_daemon_restart = true;
}

}  // namespace tovik
