// The trail of this run (audit_trail.h): the apply point notes each change
// just before it hands it to the registry or the configuration manager (a
// dry run notes nothing), and the end of the run leaves the audit record
// and the system log line of what was noted.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace tovik::run_trail {

/// Notes that the operation `operation` ("enable", "disable", "priority",
/// "facility", "properties", "import", "restart") is about to change the event
/// `event_id` (None for an import). `detail` is what it sets: the syslog
/// name, the parameter of properties ("SECTION/PARAMETER" below a section),
/// the file imported; the first one noted for an operation is kept.
void note(const char* operation, py::handle event_id,
          const std::string& detail = std::string());

/// What has been noted so far, for the line of a run that a signal ends:
/// the events, each once, in the order of their first change.
std::vector<std::string> noted_events();
/// The file of an import noted, or nothing.
std::optional<std::string> noted_import();

/// Leaves the trail of what was noted, once: the next call finds nothing
/// noted. `failed` when the run ends in an error. Nothing is reported and
/// nothing fails: a trace that cannot be left is left out.
void leave(bool failed);

}  // namespace tovik::run_trail
