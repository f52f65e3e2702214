// The configuration view: each event's assembled configuration as indented
// text, with Russian section names under a Russian locale, in the pager; of
// the events named (-E alone), or of those and the events of the groups
// named (--show-config), which the JSON view gives with what a change
// compares: the state and the audit rules that the paths make.
#include "host/collections.h"
#include "host/json.h"
#include "host/paths.h"
#include "host/services.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::show_events() {
  show_configurations(event_id_list.is_none() ? py::list() : event_id_list,
                      false);
}

void TovikVigil::show_config() {
  // The events named, then those of the groups as the listing orders them;
  // each once.
  py::list event_ids;
  py::set shown;
  auto add = [&](py::handle event_id) {
    if (shown.contains(event_id)) return;
    shown.add(event_id);
    event_ids.append(event_id);
  };
  if (names_something(event_id_list))
    for (py::handle event_id : event_id_list) add(event_id);
  if (names_something(group_id_list))
    for (auto group : get_grouped_events(group_id_list))
      for (py::handle event_id : group.second) add(event_id);
  show_configurations(event_ids, true);
}

void TovikVigil::show_configurations(py::handle event_ids,
                                     bool for_comparison) {
  load_event_section_translations();
  py::object special = host::class_constant("_TovikVigil__special_events");
  py::str rule("----------");
  for (py::handle event_id : event_ids) {
    recorder::ViewedEvent event;
    event.id = py::reinterpret_borrow<py::object>(event_id);
    event.config = event_config(event.id, &event.group);
    if (for_comparison) {
      // Asked in the text mode too, which does not show it: a run reads
      // what its JSON mode reads, so that both fail alike.
      py::object state = host::registry_call("is_event_enabled", event.id);
      event.state = [state] { return state; };
      if (special.contains(event.id))
        event.rules_of_paths = [&] {
          return rules_of_paths(event.id, event.config);
        };
    } else {
      event.state = [&] {
        return host::registry_call("is_event_enabled", event.id);
      };
    }
    recorder::viewed_event(event, [&]() -> py::object {
      return rule + event.id + rule + py::str("\n") +
             get_event_config_string(event.config, py::int_(0));
    });
  }
  // The whole text is built first: a failure on any event shows nothing.
  recorder::show_view();
}

py::str TovikVigil::get_event_config_string(py::object dictionary,
                                            py::object indent) {
  host::RecursionGuard guard(" in __get_event_config_string");
  py::object prefix = py::str("    ") * indent;
  py::str newline("\n");
  py::list lines;
  for (auto item : dictionary.attr("items")()) {
    py::object key = py::str(item[py::int_(0)]);
    py::object value = item[py::int_(1)];
    if (host::is_object(value)) {
      lines.append(prefix + key + get_event_section_translation(key) +
                   py::str(":\n"));
      lines.append(get_event_config_string(value, indent + py::int_(1)));
    } else {
      // The interpreter's textual form, read as JSON would write it: the
      // strings inside arrays and objects come out between double quotes.
      py::object text = py::str(value).attr("replace")("'", "\"");
      lines.append(prefix + key + py::str(": ") + text + newline);
    }
  }
  lines.append(newline);  // every object ends with an empty line
  return py::str("").attr("join")(lines);
}

void TovikVigil::load_event_section_translations() {
  if (!description_language().equal(py::str("name_ru"))) return;
  py::object path =
      host::class_constant("_TovikVigil__param_ru_translations_file");
  std::optional<py::object> translations;
  try {
    translations = host::load_json_regular_file(path);
  } catch (py::error_already_set& e) {
    // The dictionary is optional: missing or not JSON, it names nothing.
    // A file that cannot be read as text is another failure.
    if (e.matches(PyExc_FileNotFoundError) || host::json_refused(e)) return;
    throw;
  }
  // A dictionary that is no regular file or not an object is taken as a
  // broken one.
  if (translations && host::is_object(*translations))
    event_section_translations = *translations;
}

py::str TovikVigil::get_event_section_translation(py::object key) {
  require_str(key, "key");
  if (!host::is_object(event_section_translations)) return py::str("");
  py::object entry = event_section_translations.attr("get")(key);
  if (!host::is_object(entry) || !entry.contains("ru")) return py::str("");
  return py::str("(") + py::str(entry[py::str("ru")]) + py::str(")");
}

}  // namespace tovik
