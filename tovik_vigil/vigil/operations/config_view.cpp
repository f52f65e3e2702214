// The configuration view: each event's assembled configuration as indented
// text, with Russian section names under a Russian locale, in the pager.
#include "host/collections.h"
#include "host/json.h"
#include "host/paths.h"
#include "host/services.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::show_events() {
  load_event_section_translations();
  py::str rule("----------");
  if (!event_id_list.is_none()) {
    for (py::handle event_id : event_id_list) {
      recorder::ViewedEvent event;
      event.id = py::reinterpret_borrow<py::object>(event_id);
      event.config = event_config(event.id, &event.group);
      event.state = [&] {
        return host::registry_call("is_event_enabled", event.id);
      };
      recorder::viewed_event(event, [&]() -> py::object {
        return rule + event.id + rule + py::str("\n") +
               get_event_config_string(event.config, py::int_(0));
      });
    }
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
