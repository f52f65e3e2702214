// Import and export of the whole event configuration, through the
// distribution's configuration manager, with the checks of the files that
// root reads and writes: an import file that another user could have
// written is refused, and an export never writes through a link that
// another user planted, nor leaves a file cut short.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "audit/stored_rules.h"
#include "host/json.h"
#include "host/output.h"
#include "host/paths.h"
#include "host/services.h"
#include "host/translation.h"
#include "run/apply_point.h"
#include "run/exit_status.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// The file-system bytes of the path `file`, as the system call takes them.
std::string path_bytes(py::handle file) {
  return py::bytes(py::module_::import("os").attr("fsencode")(file));
}

// "Cannot import FILE: REASON" and the like: one line on standard output,
// and the run ends with status 1.
void refuse_file(const char* message, py::handle file, const py::str& reason) {
  recorder::refusal(_(message).attr("format")(py::arg("file") = file,
                                              py::arg("reason") = reason));
  exit_status::note(exit_status::Cause::kFileRefused);
}

// The user that ran sudo, from SUDO_UID, when it names one.
std::optional<uid_t> sudo_user() {
  const char* text = std::getenv("SUDO_UID");
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long uid = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' ||
      uid != static_cast<uid_t>(uid))
    return std::nullopt;
  return static_cast<uid_t>(uid);
}

py::str user_name(uid_t uid) {
  if (const struct passwd* entry = getpwuid(uid))
    return py::str(entry->pw_name);
  return py::str(std::to_string(uid));
}

py::str group_name(gid_t gid) {
  if (const struct group* entry = getgrgid(gid)) return py::str(entry->gr_name);
  return py::str(std::to_string(gid));
}

// Why the file that an import would read, links followed, could hold what
// someone other than root (or the user who ran sudo) chose: None when it
// could not. A file that cannot be looked at is left to the manager, which
// reports it as it always has.
py::object import_file_refusal(py::handle file) {
  struct stat info;
  if (stat(path_bytes(file).c_str(), &info) != 0) return py::none();
  if (info.st_mode & S_IWOTH) return _(N_("it is writable by other users"));
  if ((info.st_mode & S_IWGRP) && info.st_gid != 0)
    return _(N_("it is writable by the group {group}"))
        .attr("format")(py::arg("group") = group_name(info.st_gid));
  std::optional<uid_t> sudo = sudo_user();
  if (info.st_uid != 0 && (!sudo || info.st_uid != *sudo))
    return _(N_("it belongs to the user {user}"))
        .attr("format")(py::arg("user") = user_name(info.st_uid));
  return py::none();
}

// Why the export must not replace what stands at `file`: a symbolic link
// (written through, it would put the configuration wherever it points), or
// anything but a regular file (a device that the rename would replace).
// None when nothing stands there or a regular file does. A directory fails
// as it did when the manager wrote the file itself: IsADirectoryError.
py::object export_file_refusal(py::handle file) {
  struct stat info;
  if (lstat(path_bytes(file).c_str(), &info) != 0) return py::none();
  if (S_ISLNK(info.st_mode)) return _(N_("it is a symbolic link"));
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    host::raise_errno(file);
  }
  if (!S_ISREG(info.st_mode)) return _(N_("it is not a regular file"));
  return py::none();
}

// A new file of our own beside `file`, created exclusively with mode 0600:
// its path as a text.
py::str create_temporary_beside(py::handle file) {
  py::module_ os = py::module_::import("os");
  py::tuple parts = os.attr("path").attr("split")(host::fspath(file));
  py::object name = py::str(".") + parts[1] + py::str(".XXXXXX");
  std::string pattern =
      path_bytes(os.attr("path").attr("join")(parts[0], name));
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) host::raise_errno(file);
  close(fd);
  return os.attr("fsdecode")(py::bytes(pattern));
}

// Makes the content of `path` durable before it replaces the old file.
void sync_file(py::handle path) {
  int fd = open(path_bytes(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    host::raise_errno(path);
  }
  close(fd);
}

// The path of the file-system bytes `path` as a text.
py::object fs_text(const std::string& path) {
  return py::module_::import("os").attr("fsdecode")(py::bytes(path));
}

// A file of our own for the manager to export to: made new (mkostemp:
// O_EXCL, mode 0600, a name nobody can guess) in $TMPDIR or /tmp, and
// removed when it goes out of scope.
class TemporaryFile {
 public:
  TemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && dir[0] == '/' ? dir : "/tmp") +
            "/tovik-vigil-export.XXXXXX";
    int fd = mkostemp(path_.data(), O_CLOEXEC);
    if (fd < 0) host::raise_errno(fs_text(path_));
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
    if (fd < 0) host::raise_errno(fs_text(path));
    std::string content;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        host::raise_errno(fs_text(path));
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
  host::config_manager().attr("export_config")(fs_text(file.path()));
  return file.read();
}

// For a file in the form that --export writes (a JSON object of event
// settings objects): checks the audit rules of its file events with
// StoredRulesCheck. Prints each problem and a closing line, marks the run
// as failed and returns true when there is one; false (nothing printed)
// when all load, or when the file is in another form, which is left to the
// configuration manager.
bool refuse_import(py::handle input_file) {
  std::optional<py::object> content;
  try {
    content = host::load_json_regular_file(input_file);
  } catch (py::error_already_set& e) {
    // Not readable here, or not JSON: the manager's to judge, as before.
    if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) &&
        !e.matches(PyExc_RecursionError))
      throw;
    return false;
  }
  if (!content || !host::is_object(*content)) return false;
  py::dict config = py::reinterpret_borrow<py::dict>(*content);
  for (auto item : config)
    if (!host::is_object(item.second)) return false;

  py::object special = host::class_constant("_TovikVigil__special_events");
  py::object path = host::fspath(input_file);
  StoredRulesCheck rules(false);
  int problems = 0;
  for (auto item : config) {
    if (!special.contains(item.first)) continue;
    py::dict settings = py::reinterpret_borrow<py::dict>(item.second);
    if (!settings.contains("message-audit-rules")) continue;
    rules.check(item.first, settings["message-audit-rules"],
                [&](const char* key, const py::dict& fields, const char*) {
                  recorder::refusal(py::str("{}: ").format(path) +
                                    _(key).attr("format")(**fields));
                  ++problems;
                });
  }
  if (problems == 0) return false;
  recorder::refusal(_(N_("Nothing imported from {path}."))
                        .attr("format")(py::arg("path") = path));
  exit_status::note(exit_status::Cause::kFileRefused);
  return true;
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
  py::object refusal = export_file_refusal(file_path);
  if (!refusal.is_none()) {
    refuse_file(N_("Cannot export to {file}: {reason}"), file_path, refusal);
    return;
  }
  // The manager writes a file of our own, which replaces the old one in one
  // rename once it is complete: an export cut short leaves the old file,
  // and a link planted meanwhile is replaced, not followed.
  py::str temporary = create_temporary_beside(file_path);
  try {
    host::config_manager().attr("export_config")(temporary);
    sync_file(temporary);
    py::module_::import("os").attr("rename")(temporary, file_path);
  } catch (py::error_already_set&) {
    unlink(path_bytes(temporary).c_str());
    throw;
  }
}

void TovikVigil::import_config(py::object input_file) {
  require_str(input_file, "input_file");
  py::object refusal = import_file_refusal(input_file);
  if (!refusal.is_none()) {
    refuse_file(N_("Cannot import {file}: {reason}"), input_file, refusal);
    return;
  }
  // Rules that would not load are refused before the manager sees them.
  if (refuse_import(input_file)) return;
  // The manager's format is its own: an import changes nothing only when
  // the file holds the very bytes that an export gives now. A file that
  // cannot be read is not the same: the manager reports it, as it does in
  // the text mode.
  auto same_as_now = [&]() -> py::object {
    std::string content;
    try {
      content = TemporaryFile::read_file(path_bytes(input_file));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_OSError)) throw;
      return py::none();
    }
    return content == exported_now() ? input_file : py::none();
  };
  // The restart is marked only once the manager has returned: a failed
  // import restarts nothing.
  apply_point::apply({"import",
                      py::none(),
                      utf8_of(input_file),
                      {{py::str("import"), same_as_now,
                        [] { return py::none(); }, [&] { return input_file; },
                        host::config_manager().attr("import_config"),
                        py::make_tuple(input_file)}},
                      apply_point::Restart::kAfterWrites},
                     need_daemon_restart);
}

}  // namespace tovik
