#include "run/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>

#include "host/output.h"
#include "host/paths.h"
#include "host/translation.h"
#include "run/exit_status.h"
#include "run/recorder.h"
#include "run/run_dir.h"
#include "run/signals.h"

namespace tovik::run_state {
namespace {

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
      exit_status::note(exit_status::Cause::kLockGivenUp);
      recorder::refusal_on_standard_error(
          _(N_("Gave up after {seconds} s: another tovik-vigil run is still "
               "changing the configuration. Nothing was changed."))
              .attr("format")(py::arg("seconds") = timeout));
      return false;
    }
  }
}

}  // namespace

bool lock_for_change() {
  note_changing();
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

}  // namespace tovik::run_state
