// Services of the host interpreter that the administration module uses:
// the bound outside modules, translation, standard output, the pager, the
// shell and JSON. Every outside module and operation is looked up when it is
// used, so stand-ins put in place by a test or a demo take effect. The pager
// and the shell are started by the module itself (child_process.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace py = pybind11;

namespace tovik {
class TovikVigil;
}

namespace tovik::host {

/// Binds the interpreter services and the two platform modules by name and
/// sets up the gettext domain. Fails (ImportError) when one cannot be loaded.
void bind_services(py::module_& module);

/// The registry module `tovik_events` bound when the module was loaded.
py::object registry();
/// Calls the registry operation `name` as it stands on the module now.
py::object registry_call(const char* name);
py::object registry_call(const char* name, py::handle a);
py::object registry_call(const char* name, py::handle a, py::handle b,
                         py::handle c, py::handle d);

/// The class `TovikConfigManager` bound when the module was loaded.
py::object config_manager();

/// Writes `text` to the interpreter's sys.stdout. A character that the
/// stream's encoding cannot take is written as a backslash escape, except
/// that an argument byte that was not valid UTF-8 (which reaches us as a
/// surrogate escape) is written back as the byte given. After a write that
/// failed, standard output points at /dev/null, for us and the children,
/// and nothing more is written (see end_of_run); without a stream (standard
/// output closed) nothing is written.
void write_out(py::handle text);
/// Writes `text` followed by a line feed.
void print_line(py::handle text);
/// Writes the bytes `data` as they are to standard output, after what was
/// written before, with the same handling of a failed write.
void write_out_bytes(py::handle data);
/// Keeps standard output for one document (write_document) from here on:
/// descriptor 1 then goes to standard error, for what the interpreter, the
/// platform modules and the child processes write.
void keep_standard_output_for_document();
/// Writes the bytes of `pieces`, one after the other, to the standard output
/// that keep_standard_output_for_document kept, once; a write that fails is
/// reported as write_out's are (see end_of_run).
void write_document(std::initializer_list<std::string_view> pieces);
/// Flushes sys.stdout, so that it comes before what a child process writes.
void flush_out();
/// Writes `text` and a line feed on the interpreter's sys.stderr.
void print_error_line(py::handle text);

/// Makes sys.stdout encode as write_out says; called once at load.
void set_up_standard_output();
/// Marks the run as failed, with its report already written: it ends with
/// status 1 (see end_of_run).
void note_failure();
/// Flushes standard output and returns the status the run ends with:
/// `status`, or 1 once a restart failed or a write to standard output failed
/// other than for a reader that went away. Such a write failure is reported
/// here, once, in one line on standard error.
int end_of_run(int status);

/// Hands `text` to the pager "less -R", started through /bin/sh, and waits
/// for it. The text is written whole in the locale's charset (what it
/// cannot take as backslash escapes); a pager that quits before the end
/// (a broken pipe) is no error. The pager runs with LESSSECURE=1: it is
/// started by root, and must not let its user reach a shell, an editor or
/// other files from inside it; and with LESS=FRX unless the user set LESS.
/// Ctrl-C is the pager's while it runs: SIGINT is ignored here until it
/// ends. An exception that an interpreter signal handler raises meanwhile
/// (for another signal) abandons the rest of the text and is raised once
/// the pager is reaped. When the shell finds no pager (status 127: no
/// `less` on PATH, nothing read), the text goes to standard output instead.
void page(py::handle text);

/// Runs `command` through /bin/sh and waits. Returns its exit status as the
/// shell reports it: 128 + the signal's number when a signal ended it, 127
/// when the command was not found; -1 when no shell could be started.
/// SIGQUIT is the command's alone while it runs, as with system(). An
/// exception that an interpreter signal handler raises while it waits (a
/// KeyboardInterrupt for Ctrl-C, or what a handler installed by the run
/// raises) does not end the wait: the command is reaped first, and then the
/// first such exception is raised (the status is lost with it).
int run_shell(const char* command);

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
/// `item in collection`, with the same result (and the same calls of
/// __eq__, in the same order) for every kind of collection. A list of str
/// searched for a str is the common answer of a registry: there, elements
/// whose cached hash differs from the item's cannot be equal to it and are
/// passed over without comparing their characters.
bool contains(py::handle collection, py::handle item);

/// sorted(iterable): a new list in ascending order.
py::list sorted(py::handle iterable);

/// os.scandir(path).
py::object scandir(py::handle path);
/// os.fspath(path): a file-system path as the text that names it.
py::str fspath(py::handle path);
/// The attribute `name` of this module (such as the class Color) as it
/// stands now.
py::object vigil_attr(const char* name);
/// True when the environment variable NO_COLOR is set and not empty: the
/// user asks for text without colour escapes (the NO_COLOR convention).
bool no_color();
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

/// One level of a recursive walk over nested values, counted against the
/// interpreter's recursion limit: a value that contains itself ends in
/// RecursionError, as a walk written in Python would, not in a stack overflow.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) {
    if (Py_EnterRecursiveCall(where) != 0) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  void operator=(const RecursionGuard&) = delete;
};

}  // namespace tovik::host

namespace tovik {

/// The gettext lookup of `message` in the domain "tovik_vigil"; the English
/// text is the catalogue key.
py::str _(const char* message);

/// The gettext lookup of the plural form for `n` of `singular`/`plural`.
py::str ngettext(const char* singular, const char* plural, long n);

}  // namespace tovik

/// Marks a catalogue key that is translated later, where it is used.
#define N_(text) text
