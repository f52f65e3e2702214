// File-system paths: the interpreter's path functions, errors that name a
// path, and the fixed paths of the class, which tests point elsewhere.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace tovik {
class TovikVigil;
}

namespace tovik::host {

/// os.scandir(path).
py::object scandir(py::handle path);
/// os.fspath(path): a file-system path as the text that names it.
py::str fspath(py::handle path);
/// os.fsencode(path): the bytes of a file-system path, as the system calls
/// take them.
std::string fs_bytes(py::handle path);
/// os.fsdecode(bytes): the text of the file-system path `bytes`.
py::str fs_text(const std::string& bytes);
/// os.path.join(a, b...).
py::object path_join(py::handle a, py::handle b);
py::object path_join(py::handle a, py::handle b, py::handle c);

/// Raises `kind` (ValueError, LookupError...) with `format` filled in with
/// the file-system path `path` as text and `detail`: an error that names
/// the file it is about.
[[noreturn]] void raise_about_path(PyObject* kind, const char* format,
                                   py::handle path, py::handle detail);

/// Raises OSError from errno, naming `path` (a file-system path or its
/// text), as the interpreter's own file operations do.
[[noreturn]] void raise_errno(py::handle path);

/// The value of a class-wide constant of TovikVigil, read at call time.
/// A file-system path that nobody has read from Python or set comes as its
/// default text: every operation takes either alike (os.fspath), and the
/// pathlib.Path that the class shows is made only when it is read.
py::object class_constant(const char* mangled_name);

/// Declares the file-system path `mangled_name` of the class, `default_path`
/// until it is set: a pathlib.Path when read from Python, made at the
/// first read, so that a run does not import pathlib for it.
void define_path_constant(py::class_<TovikVigil>& cls, const char* mangled_name,
                          const char* default_path);

}  // namespace tovik::host
