// The run directory shared by the runs of the utility.
#include "run_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host.h"

namespace tovik::run_state {
namespace {

[[noreturn]] void raise_errno(py::handle path) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

py::str mark_path() {
  return host::fspath(host::path_join(run_dir(), py::str("restart-pending")));
}

}  // namespace

py::object run_dir() { return host::class_constant("_TovikVigil__run_dir"); }

py::str ensure_run_dir() {
  py::str path = host::fspath(run_dir());
  std::string name = path.cast<std::string>();
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) raise_errno(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) raise_errno(path);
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
  if (fd < 0) raise_errno(path);
  close(fd);
}

void clear_restart_pending() {
  py::str path = mark_path();
  if (unlink(path.cast<std::string>().c_str()) != 0 && errno != ENOENT)
    raise_errno(path);
}

}  // namespace tovik::run_state
