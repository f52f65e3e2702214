// The syslog priority and facility of events' messages.
#include "host.h"
#include "not_yet.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::set_priority(py::object) { not_yet("set_priority"); }
void TovikVigil::set_facility(py::object) { not_yet("set_facility"); }
void TovikVigil::set_syslog_message_param(py::object, py::object) {
  not_yet("__set_syslog_message_param");
}

}  // namespace tovik
