// The interpreter services bound once when the module is loaded, and the two
// platform modules, bound by name. Every outside module and operation is
// looked up when it is used, so stand-ins put in place by a test or a demo
// take effect.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::host {

/// Binds the interpreter services and the two platform modules by name and
/// sets up the gettext domain. Fails (ImportError) when one cannot be loaded.
void bind_services(py::module_& module);

/// The registry module `tovik_events` bound when the module was loaded.
py::object registry();
/// Calls the registry operation `name` as it stands on the module now.
py::object registry_call(const char* name);
py::object registry_call(const char* name, py::handle a);

/// The class `TovikConfigManager` bound when the module was loaded.
py::object config_manager();

/// The attribute `name` of this module (such as the class Color) as it
/// stands now.
py::object vigil_attr(const char* name);

/// The interpreter's own functions, looked up once at load for the other
/// services of this folder. Never released: the objects must stay valid
/// until the interpreter itself goes away.
struct Services {
  py::object vigil_module;
  py::object gettext_module;
  py::object translation;  // the catalogue of the domain, found at first use
  py::object json_loads;
  py::object json_load;
  py::object json_dumps;
  py::object os_environ;
  py::object os_fspath;
  py::object os_open;
  py::object os_close;
  py::object scandir;
  py::object path_join;
  py::object open;
  py::object sys;
};
Services& services();

}  // namespace tovik::host
