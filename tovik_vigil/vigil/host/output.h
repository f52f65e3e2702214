// Standard output and standard error of the run: the writer that every
// line of the utility goes through, the document of --json, and what a
// failed write makes of the run's status.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string_view>

namespace py = pybind11;

namespace tovik::host {

/// Writes `text` to the interpreter's sys.stdout. A character that the
/// stream's encoding cannot take is written as a backslash escape, except
/// that an argument byte that was not valid UTF-8 (which reaches us as a
/// surrogate escape) is written back as the byte given. After a write that
/// failed, standard output points at /dev/null, for us and the children,
/// and nothing more is written (see finish_output); without a stream (standard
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
/// reported as write_out's are (see finish_output).
void write_document(std::initializer_list<std::string_view> pieces);
/// Flushes sys.stdout, so that it comes before what a child process writes.
void flush_out();
/// Writes `text` and a line feed on the interpreter's sys.stderr. After a
/// write there that failed (a terminal gone), standard error points at
/// /dev/null, and the run goes on.
void print_error_line(py::handle text);

/// Makes sys.stdout encode as write_out says; called once at load.
void set_up_standard_output();
/// Flushes standard output at the end of the run and reports a write to it
/// that failed, once, in one line on standard error.
void finish_output();
/// True once a write to standard output failed other than for a reader that
/// went away.
bool standard_output_failed();

/// True when the environment variable NO_COLOR is set and not empty: the
/// user asks for text without colour escapes (the NO_COLOR convention).
bool no_color();

}  // namespace tovik::host
