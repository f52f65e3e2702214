#include "host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "tovik_vigil.h"

namespace {

// Interpreter services bound once at load. They are never released: the
// objects must stay valid until the interpreter itself goes away.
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

Services* services = nullptr;

const Services& get() { return *services; }

// The error handler of sys.stdout, registered with the codecs under this name.
constexpr const char* kOutputErrors = "tovik_vigil.escape";

// What became of standard output during the run.
struct Output {
  bool given_up = false;    // a write failed: it points at /dev/null now
  std::string write_error;  // why, unless the reader went away (EPIPE)
  bool reported = false;    // the write error is reported
  bool failed = false;      // another failure, reported where it happened
  int document_fd = -1;     // standard output as started, kept for the
                            // JSON document
};

Output output;

// The codec error handler of standard output. A surrogate escape
// (U+DC80..U+DCFF) stands for an argument byte that was not valid UTF-8
// and becomes that byte again; any other character that the encoding
// cannot take becomes \xNN, \uNNNN or \UNNNNNNNN. One character per call:
// the codec calls again for the next one.
py::object escape_for_output(py::object error) {
  if (!PyObject_TypeCheck(error.ptr(), reinterpret_cast<PyTypeObject*>(
                                           PyExc_UnicodeEncodeError)))
    throw py::type_error(std::string(kOutputErrors) +
                         " handles encoding errors only");
  Py_ssize_t start = error.attr("start").cast<Py_ssize_t>();
  py::str text = error.attr("object");
  Py_UCS4 code = PyUnicode_ReadChar(text.ptr(), start);
  py::object replacement;
  if (code >= 0xDC80 && code <= 0xDCFF) {
    const char byte = static_cast<char>(code - 0xDC00);
    replacement = py::bytes(&byte, 1);
  } else {
    char escaped[16];
    std::snprintf(escaped, sizeof escaped,
                  code < 0x100     ? "\\x%02x"
                  : code < 0x10000 ? "\\u%04x"
                                   : "\\U%08x",
                  static_cast<unsigned>(code));
    replacement = py::str(escaped);
  }
  return py::make_tuple(replacement, start + 1);
}

// After a failed write of `out`: from now on nothing more is written, and
// the descriptor points at /dev/null, for us (what the stream still holds
// drains there instead of failing again at exit) and for the children. A
// reader that went away is no error of the run; any other failure is kept
// for end_of_run to report.
void give_up_standard_output(py::handle out, py::error_already_set& error) {
  py::object code = error.value().attr("errno");
  bool reader_gone = !code.is_none() && code.cast<int>() == EPIPE;
  if (!reader_gone && output.write_error.empty()) {
    py::object reason = error.value().attr("strerror");
    output.write_error =
        py::str(reason.is_none() ? error.value() : reason).cast<std::string>();
  }
  output.given_up = true;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  try {
    out.attr("flush")();
  } catch (py::error_already_set&) {
    // Nothing more can be done for the stream; the error is noted.
  }
}

// Parses the open text `file` as JSON and closes it. An error of the reader
// or of the decoding gets a note that names the file.
py::object parse_json_file(py::object file, py::handle path) {
  try {
    py::object value = get().json_load(file);
    file.attr("close")();
    return value;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError))
      e.value().attr("add_note")(
          py::str("while reading {}").format(tovik::host::fspath(path)));
    // Close the file; the error already caught is the one to report.
    try {
      file.attr("close")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
}

}  // namespace

namespace tovik::host {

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
  services = s;
  set_up_standard_output();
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

namespace {

// Calls `operation` ("write" or "flush") of sys.stdout with `args`, unless
// there is no stream (started with standard output closed: the text goes
// nowhere, as print() does then, and the run goes on) or a write failed
// before. A write that fails now gives standard output up.
template <typename... Args>
void on_standard_output(const char* operation, Args&&... args) {
  py::object out = get().sys.attr("stdout");
  if (out.is_none() || output.given_up) return;
  try {
    out.attr(operation)(std::forward<Args>(args)...);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    give_up_standard_output(out, e);
  }
}

}  // namespace

void write_out(py::handle text) { on_standard_output("write", text); }

void print_line(py::handle text) {
  write_out(py::reinterpret_borrow<py::object>(text) + py::str("\n"));
}

void flush_out() { on_standard_output("flush"); }

void write_out_bytes(py::handle data) {
  flush_out();
  py::object out = get().sys.attr("stdout");
  if (out.is_none() || output.given_up) return;
  try {
    py::object buffer = out.attr("buffer");
    buffer.attr("write")(data);
    buffer.attr("flush")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    give_up_standard_output(out, e);
  }
}

void keep_standard_output_for_document() {
  flush_out();
  // At 3 or above: should standard error be closed, the copy must not
  // become descriptor 2.
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;  // standard output closed: the document goes nowhere
  output.document_fd = fd;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) return;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

void write_document(std::initializer_list<std::string_view> pieces) {
  if (output.document_fd < 0) return;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      ssize_t n = write(output.document_fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // A reader that went away is no error of the run.
        if (errno != EPIPE && output.write_error.empty())
          output.write_error = std::strerror(errno);
        close(output.document_fd);
        output.document_fd = -1;
        return;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
  }
  close(output.document_fd);
  output.document_fd = -1;
}

void print_error_line(py::handle text) {
  py::object err = get().sys.attr("stderr");
  if (err.is_none()) return;
  err.attr("write")(py::reinterpret_borrow<py::object>(text) + py::str("\n"));
  err.attr("flush")();
}

void set_up_standard_output() {
  py::object handler = py::cpp_function(&escape_for_output);
  if (PyCodec_RegisterError(kOutputErrors, handler.ptr()) != 0)
    throw py::error_already_set();
  py::object out = get().sys.attr("stdout");
  // Only the interpreter's own text stream can be told; one put in place
  // of it keeps its own rules.
  py::object reconfigure = py::getattr(out, "reconfigure", py::none());
  if (!reconfigure.is_none()) reconfigure(py::arg("errors") = kOutputErrors);
}

void note_failure() { output.failed = true; }

int end_of_run(int status) {
  flush_out();
  if (!output.write_error.empty() && !output.reported) {
    output.reported = true;
    print_error_line(_(N_("Cannot write to standard output")) + py::str(": ") +
                     py::str(output.write_error));
  }
  return output.failed || !output.write_error.empty() ? 1 : status;
}

py::object json_loads(py::handle text) { return get().json_loads(text); }

py::str json_dumps(py::handle value) {
  return get().json_dumps(value, py::arg("ensure_ascii") = false);
}

namespace {

// `value` with every real that is not finite (NaN, an infinity) replaced by
// None, in copies of the arrays and objects that hold one.
py::object finite_json(py::handle value) {
  RecursionGuard guard(" in writing a JSON document");
  if (PyFloat_Check(value.ptr()))
    return std::isfinite(PyFloat_AS_DOUBLE(value.ptr()))
               ? py::reinterpret_borrow<py::object>(value)
               : py::none();
  if (PyList_Check(value.ptr())) {
    py::list copy;
    for (py::handle item : value) copy.append(finite_json(item));
    return copy;
  }
  if (PyDict_Check(value.ptr())) {
    py::dict copy;
    for (auto item : py::reinterpret_borrow<py::dict>(value))
      copy[item.first] = finite_json(item.second);
    return copy;
  }
  return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

py::str json_document(py::handle value) {
  return get().json_dumps(finite_json(value), py::arg("ensure_ascii") = false,
                          py::arg("allow_nan") = false);
}

py::object load_json_file(py::handle path) {
  return parse_json_file(get().open(path, py::arg("encoding") = "utf-8"), path);
}

std::optional<py::object> load_json_regular_file(py::handle path) {
  // O_NONBLOCK: opening a FIFO without a writer does not wait for one. It
  // has no effect on the reads of a regular file.
  py::object fd =
      get().os_open(path, py::int_(O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (fstat(fd.cast<int>(), &info) != 0 || !S_ISREG(info.st_mode)) {
    get().os_close(fd);
    return std::nullopt;
  }
  py::object file;
  try {
    file = get().open(fd, py::arg("encoding") = "utf-8");
  } catch (py::error_already_set&) {
    get().os_close(fd);
    throw;
  }
  return parse_json_file(file, path);
}

bool json_refused(const py::error_already_set& error) {
  if (error.matches(PyExc_UnicodeDecodeError)) return false;
  return error.matches(PyExc_ValueError) || error.matches(PyExc_RecursionError);
}

bool contains(py::handle collection, py::handle item) {
  PyObject* list = collection.ptr();
  PyObject* wanted = item.ptr();
  // A subclass may have its own __contains__, a str subclass its own __eq__
  // and __hash__: those go the interpreter's way.
  if (!PyList_CheckExact(list) || !PyUnicode_CheckExact(wanted)) {
    int found = PySequence_Contains(list, wanted);
    if (found < 0) throw py::error_already_set();
    return found != 0;
  }
  const Py_hash_t wanted_hash = PyObject_Hash(wanted);
  if (wanted_hash == -1) throw py::error_already_set();
  // As list.__contains__ does: the length is read again at every step,
  // since an element's __eq__ may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* element = PyList_GET_ITEM(list, i);
    if (element == wanted) return true;
    if (PyUnicode_CheckExact(element)) {
      // Equal texts have equal hashes. A str caches its hash in the object
      // (-1 until it is first computed): read there, it costs no call and
      // no pass over the characters.
      Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(element)->hash;
      if (hash == -1) hash = PyObject_Hash(element);
      if (hash != wanted_hash) continue;
    }
    // Another kind of element keeps its own __eq__; the reference keeps it
    // alive should that __eq__ remove it from the list.
    py::object held = py::reinterpret_borrow<py::object>(element);
    int equal = PyObject_RichCompareBool(held.ptr(), wanted, Py_EQ);
    if (equal < 0) throw py::error_already_set();
    if (equal) return true;
  }
  return false;
}

py::list sorted(py::handle iterable) {
  auto list = py::reinterpret_steal<py::list>(PySequence_List(iterable.ptr()));
  if (!list) throw py::error_already_set();
  if (PyList_Sort(list.ptr()) < 0) throw py::error_already_set();
  return list;
}

py::object scandir(py::handle path) { return get().scandir(path); }

py::str fspath(py::handle path) { return get().os_fspath(path); }

py::object vigil_attr(const char* name) {
  return get().vigil_module.attr(name);
}

bool no_color() {
  py::object value = get().os_environ.attr("get")("NO_COLOR", "");
  return py::len(value) != 0;
}

py::object path_join(py::handle a, py::handle b) {
  return get().path_join(a, b);
}

py::object path_join(py::handle a, py::handle b, py::handle c) {
  return get().path_join(a, b, c);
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

namespace tovik {

namespace {

// The catalogue of the domain as bound at load, looked up once: the
// module-level gettext() would look for the catalogue file again at every
// call. The language comes from the environment, which does not change
// during a run.
const py::object& catalogue() {
  Services& s = *services;
  if (!s.translation) {
    py::object domain = py::str("tovik_vigil");
    s.translation = s.gettext_module.attr("translation")(
        domain, s.gettext_module.attr("bindtextdomain")(domain),
        py::arg("fallback") = true);
  }
  return s.translation;
}

}  // namespace

py::str _(const char* message) { return catalogue().attr("gettext")(message); }

py::str ngettext(const char* singular, const char* plural, long n) {
  return catalogue().attr("ngettext")(singular, plural, n);
}

}  // namespace tovik
