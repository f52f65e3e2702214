// The configuration view: each event's assembled configuration as indented
// text, with Russian section names under a Russian locale, in the pager.
#include "host.h"
#include "not_yet.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::show_events() { not_yet("show_events"); }
py::str TovikVigil::get_event_config_string(py::object, py::object) {
  not_yet("__get_event_config_string");
}
void TovikVigil::load_event_section_translations() {
  not_yet("__load_event_section_translations");
}
py::str TovikVigil::get_event_section_translation(py::object) {
  not_yet("__get_event_section_translation");
}

}  // namespace tovik
