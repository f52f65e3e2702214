// Event properties from a JSON VALUE, and the audit rules of file events.
#include "audit_rules.h"
#include "host.h"
#include "not_yet.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::set_properties(py::object, py::object, py::object) {
  not_yet("set_properties");
}
py::str TovikVigil::process_path_value(py::object, py::object) {
  not_yet("__process_path_value");
}

}  // namespace tovik
