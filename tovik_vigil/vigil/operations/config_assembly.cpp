// Event configuration assembly: the default settings of an event overlaid
// with its current settings, sorted by member name; and what the
// configuration holds now for one setting, for the reports of changes.
#include "host/collections.h"
#include "host/json.h"
#include "host/paths.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// The current configuration file's object: an empty one when the file is
// absent.
py::dict current_config() {
  py::object path = host::class_constant("_TovikVigil__current_config_file");
  std::optional<py::object> file_config;
  try {
    file_config = host::load_json_regular_file(path);
  } catch (py::error_already_set& e) {
    // Only a file that is not there is absent. A test for existence would
    // also take a file it cannot look at (a loop of symbolic links) for an
    // absent one, and show the defaults as the event's configuration.
    if (e.matches(PyExc_FileNotFoundError)) return py::dict();
    throw;
  }
  if (!file_config)
    host::raise_about_path(
        PyExc_ValueError, "{}: the current configuration is not a regular file",
        path, py::none());
  if (!host::is_object(*file_config))
    host::raise_about_path(PyExc_ValueError,
                           "{}: the current configuration is not a JSON object",
                           path, py::none());
  return py::reinterpret_borrow<py::dict>(*file_config);
}

// The settings that the current configuration `config` holds for
// `event_id`: an empty object when it has no member for the event.
py::dict current_event_settings(const py::dict& config, py::handle event_id) {
  py::object settings = config.attr("get")(event_id, py::dict());
  if (!host::is_object(settings))
    host::raise_about_path(
        PyExc_ValueError,
        "{}: the current settings of {} are not a JSON object",
        host::class_constant("_TovikVigil__current_config_file"), event_id);
  return settings;
}

// True for a failure to read or parse a file (not an interruption).
bool read_failure(const py::error_already_set& e) {
  return e.matches(PyExc_Exception);
}

// The default settings of `event_id`, found without asking the registry:
// in the directory of the first group of `groups` (the description table,
// which every run reads from the registry) that holds a regular file of the
// event's name. Nothing where no group does, or where that file cannot be
// read as a JSON object.
std::optional<py::dict> readable_defaults(const py::dict& groups,
                                          py::handle event_id) {
  py::object settings_dir =
      host::class_constant("_TovikVigil__default_config_dir");
  for (auto item : groups) {
    py::handle group_id = item.first;
    // A file named like its group is no member event.
    if (!py::isinstance<py::str>(group_id) || group_id.equal(event_id) ||
        !is_directory_name(py::reinterpret_borrow<py::str>(group_id)))
      continue;
    std::optional<py::object> content;
    try {
      content = host::load_json_regular_file(
          host::path_join(settings_dir, group_id, event_id));
    } catch (py::error_already_set& e) {
      // Not in this group (no such file, a dangling link, a group
      // directory that is a file): the next one may hold it.
      if (e.matches(PyExc_FileNotFoundError) ||
          e.matches(PyExc_NotADirectoryError))
        continue;
      if (read_failure(e)) return std::nullopt;
      throw;
    }
    // A directory or a FIFO of that name is no member event either.
    if (!content) continue;
    if (!host::is_object(*content)) return std::nullopt;
    return py::reinterpret_borrow<py::dict>(*content);
  }
  return std::nullopt;
}

// The member `parameter` of `section` ("" the top level) of the settings
// `settings`, or nothing.
std::optional<py::object> member(const py::dict& settings, py::handle section,
                                 py::handle parameter) {
  py::object holder = settings;
  if (py::len(section) != 0) holder = settings.attr("get")(section);
  if (!host::is_object(holder) || !holder.contains(parameter))
    return std::nullopt;
  return py::object(holder[parameter]);
}

}  // namespace

py::dict TovikVigil::get_event_config(py::object event_id) {
  py::object group_id;
  return event_config(event_id, &group_id);
}

py::dict TovikVigil::event_config(py::object event_id, py::object* group) {
  require_str(event_id, "event_id");
  return assemble_config(default_event_settings(*this, event_id, group),
                         current_event_settings(current_config(), event_id));
}

py::dict default_event_settings(TovikVigil& vigil, py::object event_id,
                                py::object* group) {
  py::object settings_dir =
      host::class_constant("_TovikVigil__default_config_dir");
  py::object group_id = vigil.get_event_group(event_id);
  if (group) *group = group_id;
  if (group_id.is_none())
    host::raise_about_path(
        PyExc_LookupError,
        "{}: no group directory holds the default settings of {}", settings_dir,
        event_id);
  py::object path = host::path_join(settings_dir, group_id, event_id);
  py::object settings = host::load_json_file(path);
  if (!host::is_object(settings))
    host::raise_about_path(
        PyExc_ValueError,
        "{}: the default settings of {} are not a JSON object", path, event_id);
  return settings;
}

std::optional<py::dict> TovikVigil::readable_current_settings(
    py::handle event_id) {
  // The file is read once: within the run the value before a second change
  // of a setting is what the first one left (the recorder keeps it).
  if (!current_config_) {
    try {
      current_config_ = current_config();
    } catch (py::error_already_set& e) {
      if (!read_failure(e)) throw;
      current_config_.emplace();
    }
  }
  if (!*current_config_) return std::nullopt;
  try {
    return current_event_settings(**current_config_, event_id);
  } catch (py::error_already_set& e) {
    if (!read_failure(e)) throw;
    return std::nullopt;
  }
}

py::object TovikVigil::setting_stored(py::handle event_id, py::handle section,
                                      py::handle parameter) {
  std::optional<py::dict> current = readable_current_settings(event_id);
  if (!current) return py::none();
  std::optional<py::object> stored = member(*current, section, parameter);
  return stored ? *stored : py::none();
}

py::object TovikVigil::setting_in_effect(py::handle event_id,
                                         py::handle section,
                                         py::handle parameter) {
  std::optional<py::dict> current = readable_current_settings(event_id);
  if (!current) return py::none();
  std::optional<py::dict> defaults =
      readable_defaults(group_description, event_id);
  if (!defaults) return py::none();
  try {
    std::optional<py::object> assembled =
        member(assemble_config(*defaults, *current), section, parameter);
    return assembled ? *assembled : py::none();
  } catch (py::error_already_set& e) {
    // Nested deeper than the interpreter's recursion limit.
    if (!read_failure(e)) throw;
    return py::none();
  }
}

py::dict assemble_config(py::dict default_settings, py::dict current_settings) {
  // Every event has the switch "enabled"; it is on unless a file says else.
  if (!current_settings.contains("enabled"))
    default_settings.attr("setdefault")("enabled", "1");
  merge_settings(default_settings, current_settings);
  return TovikVigil::sort_nested_dict(default_settings);
}

void merge_settings(py::dict default_settings, py::dict current_settings) {
  host::RecursionGuard guard(" in merge_settings");
  for (auto item : current_settings) {
    py::handle key = item.first, value = item.second;
    if (host::is_object(value) && default_settings.contains(key)) {
      py::object section = default_settings[key];
      if (host::is_object(section)) {
        merge_settings(section, py::reinterpret_borrow<py::dict>(value));
        continue;
      }
    }
    // The current value wins whole: a parameter, an array or a section
    // that the defaults lack or hold as something else.
    default_settings[key] = value;
  }
}

py::dict TovikVigil::sort_nested_dict(py::object dictionary) {
  host::RecursionGuard guard(" in __sort_nested_dict");
  // Names are unique, so the sort compares names only: by code point.
  py::list items = host::sorted(dictionary.attr("items")());
  py::dict sorted;
  for (py::handle item : items) {
    py::object key = item[py::int_(0)], value = item[py::int_(1)];
    sorted[key] = host::is_object(value) ? sort_nested_dict(value) : value;
  }
  return sorted;
}

}  // namespace tovik
