/*
 * Looks up interpreter functions and the platform modules at load and keeps them in one heap
 * object reached through services(). bind_services() must finish before the other functions here
 * are called, since each goes through that pointer. The registry and the manager class are read
 * from the module's attributes on each call, not from a stored copy.
 */
#include "host/services.h"

namespace tovik::host {
namespace {

Services* bound = nullptr;

}  // namespace

Services& services() { return *bound; }

void bind_services(py::module_& module) {
  auto* s = new Services();
  s->vigil_module = module;
  py::module_ gettext = py::module_::import("gettext");
  py::module_ json = py::module_::import("json");
  py::module_ os = py::module_::import("os");
  s->gettext_module = gettext;
  s->json_loads = json.attr("loads");
  s->json_load = json.attr("load");
  s->json_dumps = json.attr("dumps");
  s->os_environ = os.attr("environ");
  s->os_fspath = os.attr("fspath");
  s->os_open = os.attr("open");
  s->os_close = os.attr("close");
  s->scandir = os.attr("scandir");
  s->path_join = os.attr("path").attr("join");
  s->open = py::module_::import("builtins").attr("open");
  s->sys = py::module_::import("sys");

  // The outside modules, bound by name as attributes of this module; every
  // use looks its operation up there again.
  module.attr("TovikConfigManager") =
      py::module_::import("tovik_event_config_manager.config_manager")
          .attr("TovikConfigManager");
  module.attr("tovik_events") = py::module_::import("tovik_events");

  // TOVIK_VIGIL_LOCALEDIR: where the build installs the catalogues.
  gettext.attr("bindtextdomain")("tovik_vigil", TOVIK_VIGIL_LOCALEDIR);
  gettext.attr("textdomain")("tovik_vigil");
  // Set last, so an import or attribute lookup that throws above leaves the pointer null.
  bound = s;
}

py::object registry() { return services().vigil_module.attr("tovik_events"); }

// registry_call("get_event_ids") runs tovik_events.get_event_ids(); a Python exception reaches the
// caller as py::error_already_set.
py::object registry_call(const char* name) { return registry().attr(name)(); }

py::object registry_call(const char* name, py::handle a) {
  return registry().attr(name)(a);
}

py::object config_manager() {
  return services().vigil_module.attr("TovikConfigManager");
}

py::object vigil_attr(const char* name) {
  return services().vigil_module.attr(name);
}

}  // namespace tovik::host
