// Import and export of the whole event configuration, through the
// distribution's configuration manager.
#include "host.h"
#include "run_trail.h"
#include "stored_rules.h"
#include "tovik_vigil.h"

namespace tovik {

void TovikVigil::export_config(py::object file_path) {
  require_str(file_path, "file_path");
  host::config_manager().attr("export_config")(file_path);
}

void TovikVigil::import_config(py::object input_file) {
  require_str(input_file, "input_file");
  // Rules that would not load are refused before the manager sees them.
  if (refuse_import(input_file)) return;
  run_trail::note("import", py::none(), utf8_of(input_file));
  host::config_manager().attr("import_config")(input_file);
  // Set only once the manager has returned: a failed import restarts nothing.
  need_daemon_restart = true;
}

}  // namespace tovik
