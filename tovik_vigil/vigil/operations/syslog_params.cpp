// The syslog priority and facility of events' messages: one registry
// parameter per event and one confirmation line per change.
#include <string>

#include "host/json.h"
#include "host/services.h"
#include "run/apply_point.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {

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

  auto set_one = [&](py::handle event_id) {
    py::object id = py::reinterpret_borrow<py::object>(event_id);
    apply_point::apply(
        {operation,
         id,
         detail,
         {{parameter, [&] { return stored_setting(id, section, parameter); },
           param_value, host::registry().attr("set_event_param"),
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
