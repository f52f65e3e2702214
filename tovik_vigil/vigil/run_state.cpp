// The run directory shared by the runs of the utility.
#include "run_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host.h"

namespace tovik::run_state {

py::object run_dir() { return host::class_constant("_TovikVigil__run_dir"); }

py::str ensure_run_dir() {
  py::str path = host::fspath(run_dir());
  std::string name = path.cast<std::string>();
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0077) != 0)
    host::raise_about_path(
        PyExc_OSError, "{}: {}", path,
        py::str("not a directory of the superuser that only it may enter"));
  return path;
}

}  // namespace tovik::run_state
