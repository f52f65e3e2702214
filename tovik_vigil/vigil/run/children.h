// The children of a run: the pager and the restart commands, each started
// through /bin/sh with posix_spawn and waited for. Nothing of the
// interpreter's subprocess machinery is loaded for them.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tovik::children {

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

}  // namespace tovik::children
