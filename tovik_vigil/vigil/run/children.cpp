#include "run/children.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/output.h"

extern char** environ;

namespace tovik::children {
namespace {

[[noreturn]] void raise_errno(const char* call, int code) {
  errno = code;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, call);
  throw py::error_already_set();
}

// The first exception that an interpreter signal handler raised while a
// child ran (a KeyboardInterrupt, or what a handler of the run raises). It
// is raised only once the child is reaped, so that no child is left behind
// unwaited for.
class DeferredSignal {
 public:
  // Runs the handlers of the signals that arrived. Returns true once one
  // has raised: what the child is still to be given is abandoned.
  bool check() {
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set raised;
      // A later one is dropped: the first says why the run ends.
      if (!error_) error_ = std::move(raised);
    }
    return error_.has_value();
  }

  // Raises what a handler raised, if anything.
  void raise_if_any() {
    if (error_) throw *error_;
  }

 private:
  std::optional<py::error_already_set> error_;
};

// Signals that the parent ignores while the child runs, so that they reach
// the child alone, as the C library's system() does for SIGINT and SIGQUIT.
// The child gets them as the process had them before: at their defaults,
// unless the process was started with them ignored.
class IgnoredWhileChildRuns {
 public:
  explicit IgnoredWhileChildRuns(std::initializer_list<int> numbers) {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int number : numbers) {
      struct sigaction previous;
      if (sigaction(number, &ignore, &previous) != 0) continue;
      saved_.push_back({number, previous});
    }
  }
  ~IgnoredWhileChildRuns() {
    for (const Saved& s : saved_) sigaction(s.number, &s.action, nullptr);
  }
  IgnoredWhileChildRuns(const IgnoredWhileChildRuns&) = delete;
  void operator=(const IgnoredWhileChildRuns&) = delete;

  // Adds to `set` the signals that the child gets at their defaults.
  void add_defaults(sigset_t& set) const {
    for (const Saved& s : saved_)
      if (s.action.sa_handler != SIG_IGN) sigaddset(&set, s.number);
  }

 private:
  struct Saved {
    int number;
    struct sigaction action;
  };
  std::vector<Saved> saved_;
};

// How every child starts: the signals that the interpreter ignores for
// itself (SIGPIPE, SIGXFSZ) at their defaults again, as subprocess does,
// those of `ignored` as the process had them, and no signal blocked;
// `stdin_fd`, when given, as its standard input with every other
// descriptor above standard error closed.
class SpawnSetup {
 public:
  SpawnSetup(int stdin_fd, const IgnoredWhileChildRuns& ignored) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ignored.add_defaults(defaults);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setsigmask(&attr_, &mask);
    posix_spawnattr_setflags(&attr_,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (stdin_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO);
      posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  void operator=(const SpawnSetup&) = delete;

  // Starts "sh -c `command`" with the environment `env`; 0 or an errno.
  int spawn(pid_t& pid, const char* command, char* const env[]) {
    const char* argv[] = {"sh", "-c", command, nullptr};
    return posix_spawn(&pid, "/bin/sh", &actions_, &attr_,
                       const_cast<char* const*>(argv), env);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Waits for `pid` to end and returns its wait status. A signal handler
// that raises meanwhile is left to `deferred`, and the wait goes on.
int reap(pid_t pid, DeferredSignal& deferred) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) raise_errno("waitpid", errno);
    deferred.check();
  }
  // A signal that came as the child ended.
  deferred.check();
  return status;
}

// The status as the shell reports it: the exit status, or 128 + the
// number of the signal that ended the process.
int shell_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// What a text stream opened without an encoding writes in: UTF-8 in the
// interpreter's UTF-8 mode (the C locale), else the locale's charset.
std::string locale_encoding() {
  py::module_ sys = py::module_::import("sys");
  if (sys.attr("flags").attr("utf8_mode").cast<int>() != 0) return "utf-8";
  return py::module_::import("locale")
      .attr("getencoding")()
      .cast<std::string>();
}

// The environment of the pager: ours, with LESSSECURE=1 (the pager is
// started by root and must not let its user reach a shell, an editor or
// other files from it) and, unless the user set LESS, LESS=FRX: a text of
// one screen is printed and stays, a longer one pages, colours pass.
std::vector<char*> pager_environment(std::vector<std::string>& storage) {
  bool less_set = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable(*entry);
    if (variable.rfind("LESSSECURE=", 0) == 0) continue;
    if (variable.rfind("LESS=", 0) == 0) less_set = true;
    storage.push_back(std::move(variable));
  }
  storage.emplace_back("LESSSECURE=1");
  if (!less_set) storage.emplace_back("LESS=FRX");
  std::vector<char*> env;
  for (std::string& variable : storage) env.push_back(variable.data());
  env.push_back(nullptr);
  return env;
}

// Writes `size` bytes of `data` to `fd` until all is written, the reader
// went away (a broken pipe: the user quit the pager) or a signal handler
// raised.
void write_all(int fd, const char* data, Py_ssize_t size,
               DeferredSignal& deferred) {
  while (size > 0) {
    ssize_t written = write(fd, data, static_cast<size_t>(size));
    if (deferred.check()) return;
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // EPIPE, or another reason the pager cannot take the rest
    }
    data += written;
    size -= written;
  }
}

// The exit status of the shell when it found no command of that name.
constexpr int kCommandNotFound = 127;

}  // namespace

void page(py::handle text) {
  // What the locale's charset cannot take is written as backslash escapes.
  const std::string encoding = locale_encoding();
  auto bytes = py::reinterpret_steal<py::bytes>(PyUnicode_AsEncodedString(
      text.ptr(), encoding.c_str(), "backslashreplace"));
  if (!bytes) throw py::error_already_set();
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0)
    throw py::error_already_set();

  host::flush_out();
  std::vector<std::string> storage;
  std::vector<char*> env = pager_environment(storage);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) raise_errno("pipe2", errno);
  DeferredSignal deferred;
  int status = 0;
  {
    // Ctrl-C belongs to the pager while it runs: less handles the key
    // itself, and ending here would leave it with the terminal in raw mode.
    // The text is still written whole and the wait goes on.
    IgnoredWhileChildRuns ignored({SIGINT});
    pid_t pid = 0;
    int failed =
        SpawnSetup(pipe_fds[0], ignored).spawn(pid, "less -R", env.data());
    close(pipe_fds[0]);
    if (failed != 0) {
      close(pipe_fds[1]);
      raise_errno("posix_spawn /bin/sh", failed);
    }
    write_all(pipe_fds[1], data, size, deferred);
    close(pipe_fds[1]);
    status = shell_status(reap(pid, deferred));
  }
  deferred.raise_if_any();
  // The shell found no pager (no `less` on PATH) and read nothing: the
  // text is not lost, it goes to standard output instead.
  if (status == kCommandNotFound) host::write_out(text);
}

int run_shell(const char* command) {
  host::flush_out();
  DeferredSignal deferred;
  int status = 0;
  {
    // As system() has it: Ctrl-\ is the command's alone. Ctrl-C reaches
    // both: the command's status says what became of it, and what the
    // interpreter's handler raises comes once the command is reaped.
    IgnoredWhileChildRuns ignored({SIGQUIT});
    pid_t pid = 0;
    if (SpawnSetup(-1, ignored).spawn(pid, command, environ) != 0)
      return -1;  // no shell could be started
    status = reap(pid, deferred);
  }
  deferred.raise_if_any();
  return shell_status(status);
}

}  // namespace tovik::children
