#include "host/json.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>

#include "host/collections.h"
#include "host/paths.h"
#include "host/services.h"

namespace tovik::host {
namespace {

// Parses the open text `file` as JSON and closes it. An error of the reader
// or of the decoding gets a note that names the file.
py::object parse_json_file(py::object file, py::handle path) {
  try {
    py::object value = services().json_load(file);
    file.attr("close")();
    return value;
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError))
      e.value().attr("add_note")(
          py::str("while reading {}").format(fspath(path)));
    // Close the file; the error already caught is the one to report.
    try {
      file.attr("close")();
    } catch (py::error_already_set&) {
    }
    throw;
  }
}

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

py::object json_loads(py::handle text) { return services().json_loads(text); }

py::str json_dumps(py::handle value) {
  return services().json_dumps(value, py::arg("ensure_ascii") = false);
}

py::str json_document(py::handle value) {
  return services().json_dumps(finite_json(value),
                               py::arg("ensure_ascii") = false,
                               py::arg("allow_nan") = false);
}

py::object load_json_file(py::handle path) {
  return parse_json_file(services().open(path, py::arg("encoding") = "utf-8"),
                         path);
}

std::optional<py::object> load_json_regular_file(py::handle path) {
  // O_NONBLOCK: opening a FIFO without a writer does not wait for one. It
  // has no effect on the reads of a regular file.
  py::object fd =
      services().os_open(path, py::int_(O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (fstat(fd.cast<int>(), &info) != 0 || !S_ISREG(info.st_mode)) {
    services().os_close(fd);
    return std::nullopt;
  }
  py::object file;
  try {
    file = services().open(fd, py::arg("encoding") = "utf-8");
  } catch (py::error_already_set&) {
    services().os_close(fd);
    throw;
  }
  return parse_json_file(file, path);
}

bool json_refused(const py::error_already_set& error) {
  if (error.matches(PyExc_UnicodeDecodeError)) return false;
  return error.matches(PyExc_ValueError) || error.matches(PyExc_RecursionError);
}

}  // namespace tovik::host
