// Event configuration assembly: the default settings of an event overlaid
// with its current settings, sorted by member name.
#include "host/collections.h"
#include "host/json.h"
#include "host/paths.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// The settings that the current configuration file holds for `event_id`:
// an empty object when the file is absent or has no member for the event.
py::dict current_event_settings(py::handle event_id) {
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
        path, event_id);
  py::object config = *file_config;
  if (!host::is_object(config))
    host::raise_about_path(PyExc_ValueError,
                           "{}: the current configuration is not a JSON object",
                           path, event_id);
  py::object settings = config.attr("get")(event_id, py::dict());
  if (!host::is_object(settings))
    host::raise_about_path(
        PyExc_ValueError,
        "{}: the current settings of {} are not a JSON object", path, event_id);
  return settings;
}

}  // namespace

py::dict TovikVigil::get_event_config(py::object event_id) {
  require_str(event_id, "event_id");
  return assemble_config(default_event_settings(*this, event_id),
                         current_event_settings(event_id));
}

py::dict default_event_settings(TovikVigil& vigil, py::object event_id) {
  py::object settings_dir =
      host::class_constant("_TovikVigil__default_config_dir");
  py::object group_id = vigil.get_event_group(event_id);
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
