#include "host/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "host/services.h"
#include "host/translation.h"

namespace tovik::host {
namespace {

// The error handler of sys.stdout, registered with the codecs under this name.
constexpr const char* kOutputErrors = "tovik_vigil.escape";

// What became of standard output during the run.
struct Output {
  bool given_up = false;    // a write failed: it points at /dev/null now
  std::string write_error;  // why, unless the reader went away (EPIPE)
  bool reported = false;    // the write error is reported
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

// Points the descriptor `fd` of the stream `stream` at /dev/null, and
// flushes there what the stream still holds: it fails no more, neither
// here nor at exit (where a failed flush would make the status 120).
void drain_into_dev_null(py::handle stream, int fd) {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, fd);
    close(null);
  }
  try {
    stream.attr("flush")();
  } catch (py::error_already_set&) {
    // Nothing more can be done for the stream.
  }
}

// After a failed write of `out`: from now on nothing more is written, and
// the descriptor points at /dev/null, for us (what the stream still holds
// drains there instead of failing again at exit) and for the children. A
// reader that went away is no error of the run; any other failure is kept
// for finish_output to report.
void give_up_standard_output(py::handle out, py::error_already_set& error) {
  py::object code = error.value().attr("errno");
  bool reader_gone = !code.is_none() && code.cast<int>() == EPIPE;
  if (!reader_gone && output.write_error.empty()) {
    py::object reason = error.value().attr("strerror");
    output.write_error =
        py::str(reason.is_none() ? error.value() : reason).cast<std::string>();
  }
  output.given_up = true;
  drain_into_dev_null(out, STDOUT_FILENO);
}

// Calls `operation` ("write" or "flush") of sys.stdout with `args`, unless
// there is no stream (started with standard output closed: the text goes
// nowhere, as print() does then, and the run goes on) or a write failed
// before. A write that fails now gives standard output up.
template <typename... Args>
void on_standard_output(const char* operation, Args&&... args) {
  py::object out = services().sys.attr("stdout");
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
  py::object out = services().sys.attr("stdout");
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
  py::object err = services().sys.attr("stderr");
  if (err.is_none()) return;
  try {
    err.attr("write")(py::reinterpret_borrow<py::object>(text) + py::str("\n"));
    err.attr("flush")();
  } catch (py::error_already_set& e) {
    // A terminal that went away (SIGHUP) takes no more lines; what the run
    // does next, such as leaving its trail, does not depend on them.
    if (!e.matches(PyExc_OSError)) throw;
    drain_into_dev_null(err, STDERR_FILENO);
  }
}

void set_up_standard_output() {
  py::object handler = py::cpp_function(&escape_for_output);
  if (PyCodec_RegisterError(kOutputErrors, handler.ptr()) != 0)
    throw py::error_already_set();
  py::object out = services().sys.attr("stdout");
  // Only the interpreter's own text stream can be told; one put in place
  // of it keeps its own rules.
  py::object reconfigure = py::getattr(out, "reconfigure", py::none());
  if (!reconfigure.is_none()) reconfigure(py::arg("errors") = kOutputErrors);
}

void finish_output() {
  flush_out();
  if (!output.write_error.empty() && !output.reported) {
    output.reported = true;
    print_error_line(_(N_("Cannot write to standard output")) + py::str(": ") +
                     py::str(output.write_error));
  }
}

bool standard_output_failed() { return !output.write_error.empty(); }

bool no_color() {
  py::object value = services().os_environ.attr("get")("NO_COLOR", "");
  return py::len(value) != 0;
}

}  // namespace tovik::host
