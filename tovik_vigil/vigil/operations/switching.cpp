// Enabling and disabling events and whole groups. Only events whose state
// really changes are handed to the registry; each status block is printed
// once all of its members have been processed.
#include <optional>

#include "host/services.h"
#include "run/apply_point.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// The action enables when it equals the registry's enable operation as the
// registry module holds it now; anything else disables.
bool is_enabling(py::handle action) {
  return py::reinterpret_borrow<py::object>(action).equal(
      host::registry().attr("enable_event"));
}

}  // namespace

void TovikVigil::enable() {
  process_ids(host::registry().attr("enable_event"));
}

void TovikVigil::disable() {
  process_ids(host::registry().attr("disable_event"));
}

void TovikVigil::process_ids(py::object action) {
  if (names_something(event_id_list)) {
    for (py::handle event_id : event_id_list)
      process_event(py::reinterpret_borrow<py::object>(event_id), action);
    // Each line reads the event's state back from the registry.
    recorder::line(
        [&] { return get_multiple_string(event_id_list, py::none()); });
  }
  if (names_something(group_id_list)) {
    for (py::handle group_id : group_id_list)
      process_group(py::reinterpret_borrow<py::object>(group_id), action);
    // A group has no state of its own: its line shows the requested one.
    recorder::line([&] {
      return get_multiple_string(group_id_list,
                                 py::int_(is_enabling(action) ? 1 : 0));
    });
  }
}

void TovikVigil::process_group(py::object group_id, py::object action) {
  require_str(group_id, "group_id");
  for (py::handle event_id : get_events_by_group_id(group_id))
    process_event(py::reinterpret_borrow<py::object>(event_id), action);
}

void TovikVigil::process_event(py::object event_id, py::object action) {
  require_str(event_id, "event_id");
  // Only the opposite state is changed; a state that is neither 0 nor 1
  // is left as it is.
  const bool enabling = is_enabling(action);
  py::int_ changing_state(enabling ? 0 : 1);
  py::object state = host::registry_call("is_event_enabled", event_id);
  // A dry run has stored nothing: the registry still holds the state that
  // an earlier change of the run (--properties "" enabled) would replace.
  if (std::optional<py::object> planned =
          recorder::dry_run_value(event_id, py::str("enabled")))
    state = py::int_(
        planned->equal(py::bool_(true)) || planned->equal(py::str("1")) ? 1
                                                                        : 0);
  if (!state.equal(changing_state)) return;
  // Marked before the change: should the registry fail half-way through
  // it, the event may have changed all the same.
  apply_point::apply(
      {enabling ? "enable" : "disable",
       event_id,
       "",
       {{py::str("enabled"), [&] { return py::bool_(!enabling); },
         [&] { return py::bool_(!enabling); },
         [&] { return py::bool_(enabling); }, action,
         py::make_tuple(event_id)}}},
      need_daemon_restart);
}

}  // namespace tovik
