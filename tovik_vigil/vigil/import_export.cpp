// Import and export of the whole event configuration, through the
// distribution's configuration manager.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host.h"
#include "recorder.h"
#include "run_trail.h"
#include "stored_rules.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

[[noreturn]] void raise_errno(const std::string& path) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::str(path).ptr());
  throw py::error_already_set();
}

// A file of our own for the manager to export to: made new (mkstemp:
// O_EXCL, mode 0600, a name nobody can guess) in $TMPDIR or /tmp, and
// removed when it goes out of scope.
class TemporaryFile {
 public:
  TemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && dir[0] == '/' ? dir : "/tmp") +
            "/tovik-vigil-export.XXXXXX";
    int fd = mkstemp(path_.data());
    if (fd < 0) raise_errno(path_);
    close(fd);
  }
  ~TemporaryFile() { unlink(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  void operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }

  // The whole content, read with the manager done writing.
  std::string read() const { return read_file(path_); }

  static std::string read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_errno(path);
    std::string content;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        raise_errno(path);
      }
      if (n == 0) break;
      content.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return content;
  }

 private:
  std::string path_;
};

// What an export gives now, as bytes.
std::string exported_now() {
  TemporaryFile file;
  host::config_manager().attr("export_config")(py::str(file.path()));
  return file.read();
}

}  // namespace

void TovikVigil::export_config(py::object file_path) {
  require_str(file_path, "file_path");
  // "-": standard output, for a script that reads the configuration
  // without a file of its own.
  if (file_path.equal(py::str("-"))) {
    std::string content = exported_now();
    host::write_out_bytes(py::bytes(content));
    return;
  }
  host::config_manager().attr("export_config")(file_path);
}

void TovikVigil::import_config(py::object input_file) {
  require_str(input_file, "input_file");
  // Rules that would not load are refused before the manager sees them.
  if (refuse_import(input_file)) return;
  // The manager's format is its own: an import changes nothing only when
  // the file holds the very bytes that an export gives now.
  recorder::imported(input_file, [&] {
    std::string path = py::module_::import("os")
                           .attr("fsencode")(input_file)
                           .cast<std::string>();
    return TemporaryFile::read_file(path) == exported_now();
  });
  run_trail::note("import", py::none(), utf8_of(input_file));
  recorder::perform(host::config_manager().attr("import_config"), input_file);
  // Set only once the manager has returned: a failed import restarts nothing.
  need_daemon_restart = true;
}

}  // namespace tovik
