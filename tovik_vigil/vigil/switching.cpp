// Enabling and disabling events and whole groups.
#include "host.h"
#include "not_yet.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::enable() { not_yet("enable"); }
void TovikVigil::disable() { not_yet("disable"); }
void TovikVigil::process_ids(py::object) { not_yet("__process_ids"); }
void TovikVigil::process_group(py::object, py::object) {
  not_yet("__process_group");
}
void TovikVigil::process_event(py::object, py::object) {
  not_yet("__process_event");
}

}  // namespace tovik
