// The status listing: groups with each member event's state and grey
// description, aligned per block, shown through the pager.
#include <algorithm>
#include <functional>
#include <string>

#include "host/output.h"
#include "host/services.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// The description of `id` in the chosen language; an ID that the registry
// lists without a description entry shows the empty text.
py::object description_of(const py::dict& table, py::handle id) {
  py::object record = table.attr("get")(id);
  if (record.is_none()) return py::str("");
  return record[description_language()];
}

// The colour escape `name` of Color, or the empty text when the user set
// NO_COLOR: the listing and the status blocks then hold no escape at all.
py::object color(const char* name) {
  if (host::no_color()) return py::str("");
  return host::vigil_attr("Color").attr(name);
}

// The status block of `ids`: one line per ID, the status of line N as
// `status_of(N)` gives it (called while that line is built), the
// descriptions from `descriptions`. The status column is at the longest ID
// plus 10.
py::str status_block(py::handle ids,
                     const std::function<py::object(size_t)>& status_of,
                     const py::dict& descriptions) {
  size_t longest = 0;
  for (py::handle id : ids) longest = std::max(longest, py::len(id));
  const size_t spacing = longest + 10;
  py::object grey = color("GREY"), end = color("END");
  py::str space(" ");
  py::list lines;
  size_t line = 0;
  for (py::handle id : ids) {
    py::object status = status_of(line++);
    py::object padding = space * py::int_(spacing - py::len(id));
    lines.append(py::reinterpret_borrow<py::object>(id) + padding +
                 py::str(status) + space + grey +
                 description_of(descriptions, id) + end);
  }
  return py::str("\n").attr("join")(lines);
}

}  // namespace

void TovikVigil::show_all_groups() {
  py::object answer = host::registry_call("get_group_ids");
  // The answer becomes the object's group list. Anything else, None in
  // particular, would list no group at all and look like an empty registry.
  if (!PyList_Check(answer.ptr()))
    throw py::type_error(std::string("tovik_events.get_group_ids() answered ") +
                         Py_TYPE(answer.ptr())->tp_name +
                         ", not a list of group IDs");
  group_id_list = answer;
  show_groups_listing();
}

void TovikVigil::show_groups() { show_groups_listing(); }

void TovikVigil::show_groups_listing() {
  py::dict grouped = get_grouped_events(group_id_list);
  for (auto item : grouped) {
    // What is shown of the group, read once: each event's state is asked
    // while the group is listed, in the order of its lines.
    recorder::ListedGroup group{py::reinterpret_borrow<py::object>(item.first),
                                group_description.attr("get")(item.first),
                                {}};
    for (py::handle event_id : item.second)
      group.events.push_back(
          {py::reinterpret_borrow<py::object>(event_id),
           event_description.attr("get")(event_id),
           host::registry_call("is_event_enabled", event_id)});
    recorder::listed_group(group, [&]() -> py::object {
      // A group without member events has an empty block under its header.
      py::str block =
          group.events.empty()
              ? py::str("")
              : status_block(
                    item.second,
                    [&](size_t line) { return group.events[line].state; },
                    event_description);
      return get_group_string(group.id) + py::str("\n") + block + py::str("\n");
    });
  }
  recorder::show_listing();
}

py::str TovikVigil::get_multiple_string(py::object id_list,
                                        py::object new_status) {
  require_list(id_list, "id_list");
  if (!new_status.is_none())
    return status_block(
        id_list, [&](size_t) { return new_status; }, group_description);
  // The registry is asked once per line, while the line is built.
  py::list ids = py::reinterpret_borrow<py::list>(id_list);
  return status_block(
      id_list,
      [&](size_t line) {
        return host::registry_call("is_event_enabled", ids[line]);
      },
      event_description);
}

py::str TovikVigil::get_group_string(py::object group_id) {
  require_str(group_id, "group_id");
  return description_of(group_description, group_id) + py::str(" ") +
         color("GREY") + group_id + color("END");
}

}  // namespace tovik
