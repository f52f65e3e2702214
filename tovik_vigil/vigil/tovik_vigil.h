// The administration class TovikVigil. One object administers the events
// and groups named on one command line; its operations are split by concern
// over the files of operations/, one file per concern.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <string>

#include "host/utf8.h"

namespace py = pybind11;

namespace tovik {

/// "name_ru" or "name_en": the key that picks a description's language,
/// chosen once from the locale when the module is loaded.
const py::str& description_language();

/// The three file events, whose paths also become audit rules
/// (__special_events), in the order in which their rules are loaded: the
/// events' rules one after another.
inline constexpr const char* kFileEventsInLoadOrder[] = {
    "modifying-file", "modifying-directory", "file-opened"};

class TovikVigil {
 public:
  // operations/identifiers.cpp: construction, identifier validation,
  // description tables
  TovikVigil(py::object event_id_list, py::object group_id_list);
  void prepare_groups();
  void prepare_events();
  static py::dict get_all_event_description();
  static py::dict get_all_group_description();

  // operations/listing.cpp: the status listing
  void show_all_groups();
  void show_groups();
  void show_groups_listing();  // `__show_groups`
  py::str get_multiple_string(py::object id_list, py::object new_status);
  py::str get_group_string(py::object group_id);

  // operations/groups.cpp: group membership
  static py::list get_events_by_group_id(py::object group_id);
  py::dict get_grouped_events(py::object group_id_list);
  py::object get_event_group(py::object event_id);

  // operations/config_assembly.cpp: defaults merged with the current
  // configuration
  py::dict get_event_config(py::object event_id);
  /// get_event_config, and the group in whose directory it found the
  /// defaults, in `*group`.
  py::dict event_config(py::object event_id, py::object* group);
  static py::dict sort_nested_dict(py::object dictionary);
  /// The value of `parameter` of `section` ("" the top level) of
  /// `event_id` in its assembled configuration (setting_in_effect) and in
  /// the current configuration file (setting_stored), as the reports of
  /// changes compare them: None where there is none, or where the files
  /// cannot be read. They ask the registry nothing and never fail: a change
  /// must not fail for its report.
  py::object setting_in_effect(py::handle event_id, py::handle section,
                               py::handle parameter);
  py::object setting_stored(py::handle event_id, py::handle section,
                            py::handle parameter);

  // operations/config_view.cpp: the configuration view
  void show_events();
  /// The view of the events named and of every event of the groups named,
  /// each once (--show-config); its JSON view gives for each file event the
  /// audit rules that its paths make.
  void show_config();
  /// The view of `event_ids`, in their order. `for_comparison`: the state
  /// of each event is asked in the text mode too, and the JSON view gives
  /// the rules of the paths of the file events.
  void show_configurations(py::handle event_ids, bool for_comparison);
  py::str get_event_config_string(py::object dictionary, py::object indent);
  void load_event_section_translations();
  py::str get_event_section_translation(py::object key);

  // operations/switching.cpp: enabling and disabling
  void enable();
  void disable();
  void process_ids(py::object action);
  void process_group(py::object group_id, py::object action);
  void process_event(py::object event_id, py::object action);

  // operations/syslog_params.cpp: syslog priority and facility
  void set_priority(py::object priority);
  void set_facility(py::object facility);
  void set_syslog_message_param(py::object param_type, py::object param_value);

  // operations/properties.cpp: event properties and audit path rules
  void set_properties(py::object section, py::object parameter,
                      py::object value);
  py::str process_path_value(py::object event_id, py::object value);

  // operations/import_export.cpp: the whole configuration through the manager
  static void export_config(py::object file_path);
  void import_config(py::object input_file);

  // operations/daemons.cpp: the restart at the end of a run that changed
  // something (left out, with the mark of a restart owed, when `restart` is
  // false), and the restart alone (--restart)
  void restart_daemons(bool restart);
  static void restart_now();

  // operations/check_config.cpp: the read-only health check of the whole
  // configuration
  static int check_config();

  // operations/rules_file.cpp: the stored audit rules as a rules file
  // (--audit-rules)
  void show_audit_rules();
  /// The rules stored for `event_id` in its assembled configuration, when
  /// its "message-audit-rules" is an array; none for an event that no group
  /// directory holds (the registry does not know it).
  py::list assembled_audit_rules(py::handle event_id);

  // The object's data, exposed to Python under its class-private names.
  py::object event_id_list;               // list of IDs, or None
  py::object group_id_list;               // list of IDs, or None
  py::object event_section_translations;  // events dictionary, or None
  bool need_daemon_restart = false;
  py::dict event_description;  // event ID -> {"name_en", "name_ru"}
  py::dict group_description;  // group ID -> {"name_en", "name_ru"}

 private:
  // The settings of `event_id` in the current configuration file as it was
  // first read in the run: nothing where they cannot be read.
  std::optional<py::dict> readable_current_settings(py::handle event_id);
  // That file's object (empty where it is absent), nothing where it cannot
  // be read; not read yet while empty.
  std::optional<std::optional<py::dict>> current_config_;
};

/// `merge_settings`: overlays `current_settings` on `default_settings` in
/// place; the current settings win at every leaf, sections merge.
void merge_settings(py::dict default_settings, py::dict current_settings);

/// The default settings of `event_id`, parsed from its file in the
/// directory of its group (given in `*group` unless null). Fails
/// (LookupError) when no group directory holds it, and as reading and
/// parsing fail (OSError, ValueError) or when it is not a JSON object
/// (ValueError).
py::dict default_event_settings(TovikVigil& vigil, py::object event_id,
                                py::object* group = nullptr);

/// The assembled configuration of an event from its parsed default and
/// current settings: "enabled" defaulted, merged, sorted. Changes
/// `default_settings`.
py::dict assemble_config(py::dict default_settings, py::dict current_settings);

/// True when `group_id` names one entry of a directory: not "", "." or "..",
/// and holding no "/" and no NUL.
bool is_directory_name(const py::str& group_id);

/// The member events of the group `group_id` whose directory is
/// `group_dir`: its regular files (or links to one), in directory order,
/// not named like the group, for which `registered` holds. Fails (OSError)
/// when the directory cannot be listed.
py::list member_events(py::handle group_dir, py::handle group_id,
                       const std::function<bool(py::handle)>& registered);

/// The paths a parsed VALUE names: the string itself, the elements of an
/// array, or the member names of an object, in their order.
py::list value_paths(py::handle value);

/// The audit rules that the "paths" of `config`, the assembled
/// configuration of the file event `event_id`, make: the list of rule texts
/// that setting those paths again with --properties would store as its
/// "message-audit-rules". None where `config` has no paths, or where they
/// make no rule (a path that is no text, an object of another kind).
py::object rules_of_paths(py::handle event_id, py::handle config);

/// Refuses an argument of another kind than `kind` (None is accepted) with
/// TypeError "Argument 'NAME' has incorrect type (expected KIND, got KIND)".
void require_str(py::handle value, const char* name);
void require_list(py::handle value, const char* name);

/// True when `value` is a text that syslog-ng takes for the syslog `kind`
/// ("priority" or "facility"): a name that completion offers for the option,
/// or an alias of one, in any letter case. False for another kind.
bool is_syslog_name(const std::string& kind, py::handle value);

/// True when `value` is a non-empty list (None and [] name nothing).
bool names_something(py::handle list);

/// True, after printing "Not valid UTF-8: TEXT", when `text` is a text that
/// is not valid UTF-8: an argument whose bytes were not, which reaches us
/// with surrogate escapes and which the registry could not store.
bool refuse_not_utf8(py::handle text);

}  // namespace tovik
