// The run directory shared by the runs of the utility.
#include "run_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "host.h"
#include "recorder.h"
#include "run_trail.h"
#include "tovik_vigil.h"

namespace tovik::run_state {
namespace {

py::str mark_path() {
  return host::fspath(host::path_join(run_dir(), py::str("restart-pending")));
}

// Where the run is, for the line that a signal ends it with; what it has
// changed so far is the trail's (run_trail.h).
struct Progress {
  bool changing = false;  // the run changes the configuration: it locks
  int signal = SIGINT;    // the signal that raised KeyboardInterrupt
  int restart = -1;       // the restart under way: 0 syslog-ng, 1 auditd
  std::string restart_command;
  bool restarted = false;  // both restarts have ended: nothing is owed
};

Progress& progress() {
  static Progress* state = new Progress();
  return *state;
}

// The process ID that the holder of the lock wrote into `fd`, or "".
std::string lock_holder(int fd) {
  char text[32];
  ssize_t size = pread(fd, text, sizeof text - 1, 0);
  if (size <= 0) return "";
  std::string pid(text, static_cast<size_t>(size));
  if (pid.size() > 9 ||
      pid.find_first_not_of("0123456789") != std::string::npos)
    return "";
  // What a run that ended left there names no holder.
  if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno != EPERM)
    return "";
  return pid;
}

// Tries the lock once: true when taken, false when another run holds it.
bool try_lock(int fd, py::handle path) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  int error = errno;
  close(fd);
  errno = error;
  host::raise_errno(path);
}

// Waits for the lock held by another run, polling, for at most the class
// constant __lock_timeout. Returns false when the time is up; a signal
// raises (the descriptor is closed then).
bool wait_for_lock(int fd, py::handle path) {
  std::string holder = lock_holder(fd);
  if (holder.empty())
    host::print_error_line(
        _(N_("Another tovik-vigil run is changing the configuration; waiting "
             "for it to end.")));
  else
    host::print_error_line(
        _(N_("Another tovik-vigil run (process {pid}) is changing the "
             "configuration; waiting for it to end."))
            .attr("format")(py::arg("pid") = holder));
  py::object timeout = host::class_constant("_TovikVigil__lock_timeout");
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(timeout.cast<double>());
  for (;;) {
    const struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (PyErr_CheckSignals() != 0) {
      close(fd);
      throw py::error_already_set();
    }
    if (try_lock(fd, path)) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      recorder::refusal_on_standard_error(
          _(N_("Gave up after {seconds} s: another tovik-vigil run is still "
               "changing the configuration. Nothing was changed."))
              .attr("format")(py::arg("seconds") = timeout));
      return false;
    }
  }
}

// The interpreter's signal handling: its built-in module _signal, which the
// module signal only wraps to turn numbers into enum members; building
// those enums at the import of signal would cost every run more than the
// rest of this file.
py::module_ signal_module() { return py::module_::import("_signal"); }

void ignore_signals() {
  py::module_ signal = signal_module();
  for (int number : {SIGINT, SIGTERM})
    signal.attr("signal")(number, signal.attr("SIG_IGN"));
}

// The line that tells what an interrupted change leaves behind, and
// whether anything may have changed.
std::pair<py::str, bool> interruption_report(const Progress& p) {
  if (p.restart == 0)
    return {_(N_("Interrupted: \"{command}\" was cut short and auditd was "
                 "not restarted; the changes stay."))
                .attr("format")(py::arg("command") = p.restart_command),
            true};
  if (p.restart == 1)
    return {_(N_("Interrupted: \"{command}\" was cut short; syslog-ng was "
                 "restarted; the changes stay."))
                .attr("format")(py::arg("command") = p.restart_command),
            true};
  if (std::optional<std::string> file = run_trail::noted_import())
    return {_(N_("Interrupted during the import of {file}: what it changed "
                 "stays; syslog-ng and auditd were not restarted."))
                .attr("format")(py::arg("file") = from_utf8(*file)),
            true};
  py::list changed;
  for (const std::string& event : run_trail::noted_events())
    changed.append(from_utf8(event));
  if (py::len(changed) > 0)
    return {_(N_("Interrupted: the changes made to {events} stay, the last "
                 "one perhaps only in part; syslog-ng and auditd were not "
                 "restarted."))
                .attr("format")(py::arg("events") =
                                    py::str(", ").attr("join")(changed)),
            true};
  return {_(N_("Interrupted: nothing was changed.")), false};
}

}  // namespace

py::object run_dir() { return host::class_constant("_TovikVigil__run_dir"); }

py::str ensure_run_dir() {
  py::str path = host::fspath(run_dir());
  std::string name = path.cast<std::string>();
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
    host::raise_errno(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) host::raise_errno(path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0077) != 0)
    host::raise_about_path(
        PyExc_OSError, "{}: {}", path,
        py::str("not a directory of the superuser that only it may enter"));
  return path;
}

bool restart_pending() {
  struct stat st;
  return lstat(mark_path().cast<std::string>().c_str(), &st) == 0;
}

void mark_restart_pending() {
  ensure_run_dir();
  py::str path = mark_path();
  int fd = open(path.cast<std::string>().c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) host::raise_errno(path);
  close(fd);
}

void clear_restart_pending() {
  py::str path = mark_path();
  if (unlink(path.cast<std::string>().c_str()) != 0 && errno != ENOENT)
    host::raise_errno(path);
}

bool lock_for_change() {
  progress().changing = true;
  py::str path =
      host::fspath(host::path_join(ensure_run_dir(), py::str("lock")));
  int fd = open(path.cast<std::string>().c_str(),
                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) host::raise_errno(path);
  if (!try_lock(fd, path) && !wait_for_lock(fd, path)) return false;
  // Who holds it, for the runs that wait: apt and dpkg say the same. What
  // an earlier holder left is written over; it is cut off first only where
  // it is longer than this process ID, so that no waiting run reads a mix
  // of the two numbers. Truncating the file to nothing at every run would
  // cost more than the rest of taking the lock: on ext4 it frees the block,
  // and the close at the end of the run starts writing the new data out.
  const std::string pid = std::to_string(getpid());
  struct stat st;
  if (fstat(fd, &st) != 0 ||
      (st.st_size > static_cast<off_t>(pid.size()) && ftruncate(fd, 0) != 0) ||
      pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    host::raise_errno(path);
  // The descriptor stays open, and the lock held, until the process ends;
  // O_CLOEXEC keeps it from the restart commands.
  return true;
}

void handle_signals() {
  py::module_ signal = signal_module();
  py::cpp_function handler(
      [](int number, py::object) {
        progress().signal = number;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
      },
      py::arg("number"), py::arg("frame"));
  for (int number : {SIGINT, SIGTERM}) signal.attr("signal")(number, handler);
}

void note_restart(int index, const char* command) {
  progress().restart = index;
  progress().restart_command = command ? command : "";
}

void note_restarts_ended() { progress().restarted = true; }

int interrupted() {
  ignore_signals();
  const Progress& p = progress();
  const int status = 128 + p.signal;
  // A run that only reads ends quietly: the listing, the view, an export;
  // so does one whose restarts have ended, as nothing is left to say.
  if (!p.changing || p.restarted) return status;
  auto [line, changed] = interruption_report(p);
  host::print_error_line(line);
  if (changed) {
    try {
      mark_restart_pending();
    } catch (py::error_already_set&) {
      // The line above says already that the daemons were not restarted.
    }
  }
  return status;
}

}  // namespace tovik::run_state
