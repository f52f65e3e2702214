#include "host/paths.h"

#include <map>
#include <string>

#include "host/services.h"
#include "tovik_vigil.h"

namespace tovik::host {

py::object scandir(py::handle path) { return services().scandir(path); }

py::str fspath(py::handle path) { return services().os_fspath(path); }

std::string fs_bytes(py::handle path) {
  return py::bytes(py::module_::import("os").attr("fsencode")(path));
}

py::str fs_text(const std::string& bytes) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(bytes));
}

py::object path_join(py::handle a, py::handle b) {
  return services().path_join(a, b);
}

py::object path_join(py::handle a, py::handle b, py::handle c) {
  return services().path_join(a, b, c);
}

void raise_errno(py::handle path) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

void raise_about_path(PyObject* kind, const char* format, py::handle path,
                      py::handle detail) {
  PyErr_SetObject(kind, py::str(format).format(fspath(path), detail).ptr());
  throw py::error_already_set();
}

namespace {

// A file-system path of the class: its default, and what it holds once
// read from Python (the pathlib.Path of the default) or set.
struct PathConstant {
  std::string default_path;
  py::object value;
};

// Never released, as the services above.
std::map<std::string, PathConstant>& path_constants() {
  static auto* constants = new std::map<std::string, PathConstant>();
  return *constants;
}

}  // namespace

py::object class_constant(const char* mangled_name) {
  auto found = path_constants().find(mangled_name);
  if (found == path_constants().end())
    return py::type::of<TovikVigil>().attr(mangled_name);
  const PathConstant& constant = found->second;
  if (constant.value) return constant.value;
  return py::str(constant.default_path);
}

void define_path_constant(py::class_<TovikVigil>& cls, const char* mangled_name,
                          const char* default_path) {
  PathConstant* constant = &path_constants()[mangled_name];
  constant->default_path = default_path;
  // The map's elements stay where they are as others are added.
  py::cpp_function get([constant](py::object) {
    if (!constant->value)
      constant->value =
          py::module_::import("pathlib").attr("Path")(constant->default_path);
    return constant->value;
  });
  py::cpp_function set(
      [constant](py::object, py::object value) { constant->value = value; });
  cls.def_property_static(mangled_name, get, set);
}

}  // namespace tovik::host
