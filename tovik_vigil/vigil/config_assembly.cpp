// Event configuration assembly: the default settings of an event overlaid
// with its current settings, sorted by member name.
#include "host.h"
#include "not_yet.h"
#include "tovik_vigil.h"

namespace tovik {

py::dict TovikVigil::get_event_config(py::object) {
  not_yet("__get_event_config");
}
py::dict TovikVigil::sort_nested_dict(py::object) {
  not_yet("__sort_nested_dict");
}
void merge_settings(py::dict, py::dict) { not_yet("merge_settings"); }

}  // namespace tovik
