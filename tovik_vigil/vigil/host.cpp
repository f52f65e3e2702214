#include "host.h"

#include <utility>

#include "tovik_vigil.h"

namespace {

// Interpreter services bound once at load. They are never released: the
// objects must stay valid until the interpreter itself goes away.
struct Services {
  py::object vigil_module;
  py::object gettext;
  py::object json_loads;
  py::object json_load;
  py::object json_dumps;
  py::object pipepager;
  py::object os_system;
  py::object os_environ;
  py::object path_join;
  py::object open;
  py::object sys;
};

Services* services = nullptr;

const Services& get() { return *services; }

}  // namespace

namespace tovik::host {

void bind_services(py::module_& module) {
  auto* s = new Services();
  s->vigil_module = module;
  py::module_ gettext = py::module_::import("gettext");
  py::module_ json = py::module_::import("json");
  py::module_ os = py::module_::import("os");
  py::module_ pydoc = py::module_::import("pydoc");
  py::module_ subprocess = py::module_::import("subprocess");
  (void)subprocess;  // the pager needs it; fail at load, not at first use
  s->gettext = gettext.attr("gettext");
  s->json_loads = json.attr("loads");
  s->json_load = json.attr("load");
  s->json_dumps = json.attr("dumps");
  s->pipepager = pydoc.attr("pipepager");
  s->os_system = os.attr("system");
  s->os_environ = os.attr("environ");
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
  services = s;
}

py::object registry() { return get().vigil_module.attr("tovik_events"); }

py::object registry_call(const char* name) { return registry().attr(name)(); }

py::object registry_call(const char* name, py::handle a) {
  return registry().attr(name)(a);
}

py::object registry_call(const char* name, py::handle a, py::handle b,
                         py::handle c, py::handle d) {
  return registry().attr(name)(a, b, c, d);
}

py::object config_manager() {
  return get().vigil_module.attr("TovikConfigManager");
}

void write_out(py::handle text) {
  py::object out = get().sys.attr("stdout");
  // Started with standard output closed, the interpreter has no stream:
  // the text goes nowhere, as print() does then, and the run goes on.
  if (out.is_none()) return;
  try {
    out.attr("write")(text);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    py::object buffer = py::getattr(out, "buffer", py::none());
    if (buffer.is_none()) throw;
    out.attr("flush")();
    py::object encoding = out.attr("encoding");
    buffer.attr("write")(text.attr("encode")(encoding, "surrogateescape"));
  }
}

void print_line(py::handle text) {
  write_out(py::reinterpret_borrow<py::object>(text) + py::str("\n"));
}

void flush_out() {
  py::object out = get().sys.attr("stdout");
  if (!out.is_none()) out.attr("flush")();
}

void page(py::handle text) {
  flush_out();
  py::object environ = get().os_environ;
  py::object saved = environ.attr("get")("LESSSECURE");
  environ["LESSSECURE"] = "1";
  auto restore = [&] {
    if (saved.is_none())
      environ.attr("pop")("LESSSECURE", py::none());
    else
      environ["LESSSECURE"] = saved;
  };
  try {
    get().pipepager(text, "less -R");
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void run_shell(const char* command) {
  flush_out();
  get().os_system(command);
}

py::object json_loads(py::handle text) { return get().json_loads(text); }

py::str json_dumps(py::handle value) {
  return get().json_dumps(value, py::arg("ensure_ascii") = false);
}

py::object load_json_file(py::handle path) {
  py::object file = get().open(path);
  try {
    py::object value = get().json_load(file);
    file.attr("close")();
    return value;
  } catch (py::error_already_set&) {
    // Close the file; the error already caught is the one to report.
    try {
      file.attr("close")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
}

bool json_refused(const py::error_already_set& error) {
  if (error.matches(PyExc_UnicodeDecodeError)) return false;
  return error.matches(PyExc_ValueError) || error.matches(PyExc_RecursionError);
}

py::object path_join(py::handle a, py::handle b) {
  return get().path_join(a, b);
}

py::object path_join(py::handle a, py::handle b, py::handle c) {
  return get().path_join(a, b, c);
}

void raise_about_path(PyObject* kind, const char* format, py::handle path,
                      py::handle detail) {
  py::object shown = py::module_::import("os").attr("fspath")(path);
  PyErr_SetObject(kind, py::str(format).format(shown, detail).ptr());
  throw py::error_already_set();
}

py::object class_constant(const char* mangled_name) {
  return py::type::of<TovikVigil>().attr(mangled_name);
}

}  // namespace tovik::host

namespace tovik {

py::str _(const char* message) { return get().gettext(message); }

}  // namespace tovik
