/*
 * Keeps one fact from run to run as the bare existence of a file; nothing is written into it.
 */
#include "run/restart_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/paths.h"
#include "run/run_dir.h"

namespace tovik::run_state {

py::str restart_mark_path() {
  return host::fspath(host::path_join(run_dir(), py::str("restart-pending")));
}

bool restart_pending() {
  struct stat st;
  return lstat(restart_mark_path().cast<std::string>().c_str(), &st) == 0;
}

void mark_restart_pending() {
  ensure_run_dir();
  py::str path = restart_mark_path();
  // Without O_EXCL a mark already there is simply kept; O_NOFOLLOW makes a symlink in its place
  // fail.
  int fd = open(path.cast<std::string>().c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) host::raise_errno(path);
  close(fd);
}

void clear_restart_pending() {
  py::str path = restart_mark_path();
  // ENOENT passes, so clearing twice does no harm.
  if (unlink(path.cast<std::string>().c_str()) != 0 && errno != ENOENT)
    host::raise_errno(path);
}

}  // namespace tovik::run_state
