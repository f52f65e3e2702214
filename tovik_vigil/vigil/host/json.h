// The host's JSON reader and writer, and the JSON files that the utility
// reads itself.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace py = pybind11;

namespace tovik::host {

/// True when a parsed JSON value is an object (a section of settings).
inline bool is_object(py::handle value) { return PyDict_Check(value.ptr()); }

/// The host's JSON reader on a text.
py::object json_loads(py::handle text);
/// The host's JSON writer with non-ASCII characters written as they are.
py::str json_dumps(py::handle value);
/// The writer of the documents of --json: json_dumps, but strict JSON. A
/// real that is not finite, which only Python's reader takes (a value
/// stored before such VALUEs were refused), is written as null.
py::str json_document(py::handle value);
/// Opens `path` as UTF-8 text, whatever the locale, and parses it as JSON.
/// An error of the reader or of the decoding carries a note naming the file.
py::object load_json_file(py::handle path);
/// The same, but `path` is read only when it is a regular file (or a link
/// to one): for another kind of file (a FIFO would block the run, a device
/// read without end) nothing (std::nullopt) is returned, without a read.
/// Failing to open it raises as opening does.
std::optional<py::object> load_json_regular_file(py::handle path);
/// True when `error` is the JSON reader refusing a text as JSON: a
/// ValueError (JSONDecodeError, a number of too many digits) or a
/// RecursionError (nesting deeper than the reader goes). A file whose bytes
/// are not in the encoding fails before that, in reading: UnicodeDecodeError
/// is not the reader's.
bool json_refused(const py::error_already_set& error);

}  // namespace tovik::host
