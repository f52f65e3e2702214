// Group membership: which events make up a group, and which group an event
// belongs to. Worked out afresh from the event-settings tree at every call.
#include <functional>

#include "host/collections.h"
#include "host/paths.h"
#include "host/services.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// A group directory is one entry of the event-settings directory. An ID
// that is not one path component ("", ".", "..", or one holding "/" or a
// NUL) would make the join lead out of that directory, so the registry
// listing it is refused like a group whose directory is missing.
void require_directory_name(py::handle settings_dir, const py::str& group_id) {
  if (is_directory_name(group_id)) return;
  host::raise_about_path(
      PyExc_ValueError,
      "{}: the group ID {!r} is not the name of a directory in it",
      settings_dir, group_id);
}

// DirEntry.is_file() raises where a symbolic link cannot be followed (a loop
// of links, a target name too long): such an entry is no regular file, as
// for os.path.isfile(), and must not end the whole listing.
bool is_regular_file(py::handle entry) {
  try {
    return entry.attr("is_file")().cast<bool>();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    return false;
  }
}

}  // namespace

bool is_directory_name(const py::str& group_id) {
  return !group_id.equal(py::str("")) && !group_id.equal(py::str(".")) &&
         !group_id.equal(py::str("..")) && !group_id.contains(py::str("/")) &&
         !group_id.contains(py::str("\0", 1));
}

py::list member_events(py::handle group_dir, py::handle group_id,
                       const std::function<bool(py::handle)>& registered) {
  py::list events;
  // A member event is a regular file (or a link to one) of the group's
  // directory, not named like the group, whose name the registry knows.
  py::object entries = host::scandir(group_dir);
  try {
    for (py::handle entry : entries) {
      if (!is_regular_file(entry)) continue;
      py::object name = entry.attr("name");
      if (name.equal(group_id)) continue;
      if (!registered(name)) continue;
      events.append(name);
    }
  } catch (py::error_already_set&) {
    entries.attr("close")();
    throw;
  }
  entries.attr("close")();
  return events;
}

py::list TovikVigil::get_events_by_group_id(py::object group_id) {
  require_str(group_id, "group_id");
  py::object settings_dir =
      host::class_constant("_TovikVigil__default_config_dir");
  require_directory_name(settings_dir, group_id);
  // Membership as `in` tests it: the registry may answer with any
  // collection of IDs, an iterator too. Asked afresh for every file.
  return member_events(
      host::path_join(settings_dir, group_id), group_id, [](py::handle name) {
        return host::contains(host::registry_call("get_event_ids"), name);
      });
}

py::dict TovikVigil::get_grouped_events(py::object group_id_list_arg) {
  require_list(group_id_list_arg, "group_id_list");
  py::dict grouped;
  if (group_id_list_arg.is_none()) return grouped;
  py::list sorted_ids = host::sorted(group_id_list_arg);
  for (py::handle group_id : sorted_ids) {
    py::list events =
        get_events_by_group_id(py::reinterpret_borrow<py::object>(group_id));
    events.attr("sort")();
    grouped[group_id] = events;
  }
  return grouped;
}

py::object TovikVigil::get_event_group(py::object event_id) {
  require_str(event_id, "event_id");
  for (py::handle group_id : host::registry_call("get_group_ids")) {
    if (get_events_by_group_id(py::reinterpret_borrow<py::object>(group_id))
            .contains(event_id))
      return py::reinterpret_borrow<py::object>(group_id);
  }
  return py::none();
}

}  // namespace tovik
