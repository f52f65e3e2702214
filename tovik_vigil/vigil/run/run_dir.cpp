/*
 * Looks the run directory up anew at each call and can create and check it before use.
 */
#include "run/run_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/paths.h"

namespace tovik::run_state {

py::object run_dir() { return host::class_constant("_TovikVigil__run_dir"); }

py::str ensure_run_dir() {
  py::str path = host::fspath(run_dir());
  std::string name = path.cast<std::string>();
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
    host::raise_errno(path);
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) host::raise_errno(path);
  // A symlink fails here even if its target would pass, as lstat does not follow it; so does mode
  // 0750, since 0750 & 0077 is 0050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0077) != 0)
    host::raise_about_path(
        PyExc_OSError, "{}: {}", path,
        py::str("not a directory of the superuser that only it may enter"));
  return path;
}

}  // namespace tovik::run_state
