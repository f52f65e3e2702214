// Import and export of the whole event configuration, through the
// distribution's configuration manager, with the checks of the files that
// root reads and writes. The manager opens by name the file it is given, so
// it is only ever given a file of a directory of this run that no other
// user can write (host/safe_files.h): an import gives it a copy of the
// very bytes that were read once and checked, and an export's bytes are
// then written to FILE through its directory, never through a link.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "audit/stored_rules.h"
#include "host/collections.h"
#include "host/json.h"
#include "host/output.h"
#include "host/paths.h"
#include "host/safe_files.h"
#include "host/services.h"
#include "host/translation.h"
#include "run/apply_point.h"
#include "run/exit_status.h"
#include "run/recorder.h"
#include "tovik_vigil.h"

namespace tovik {
namespace {

// The most that an import reads: a configuration is a few kilobytes, and
// standard input or a device could give bytes without end.
constexpr size_t kImportLimit = 16 * 1024 * 1024;

bool is_standard_stream(py::handle file) { return py::str("-").equal(file); }

// The name of the manager's file in the directory of the run: FILE's own
// name (the manager may go by it), or a fixed one for "-".
std::string manager_file_name(py::handle file, const char* for_stream) {
  if (is_standard_stream(file)) return for_stream;
  const std::string path = host::fs_bytes(file);
  return path.substr(path.rfind('/') + 1);
}

// "Cannot import FILE: REASON" and the like: one line on standard output,
// and the run ends with status 1.
void refuse_file(const char* message, py::handle file, py::handle reason) {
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

// Why the file that an import opened could hold what someone other than
// root (or the user who ran sudo) chose: None when it could not. A pipe or
// a terminal on standard input carries what the caller hands over.
py::object import_file_refusal(const host::InputFile& file) {
  const struct stat& info = file.info();
  if (!S_ISREG(info.st_mode))
    return file.standard_input() && !S_ISDIR(info.st_mode)
               ? py::none()
               : py::object(_(N_("it is not a regular file")));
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

// The bytes to import: FILE opened once, checked on what was opened, and
// read once. Nothing, with the refusal said, when it cannot be taken.
std::optional<std::string> import_bytes(py::handle input_file) {
  const char* refused = N_("Cannot import {file}: {reason}");
  host::InputFile file(input_file);
  if (file.error() != 0) {
    refuse_file(refused, input_file, py::str(std::strerror(file.error())));
    return std::nullopt;
  }
  py::object refusal = import_file_refusal(file);
  if (!refusal.is_none()) {
    refuse_file(refused, input_file, refusal);
    return std::nullopt;
  }
  std::string content;
  try {
    if (!file.read(kImportLimit, &content, input_file)) {
      refuse_file(refused, input_file, _(N_("it is larger than 16 MiB")));
      return std::nullopt;
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    refuse_file(refused, input_file, e.value().attr("strerror"));
    return std::nullopt;
  }
  return content;
}

// Why the export must not replace what stands at the entry: a symbolic
// link (the user meant the file it leads to, which the export would not
// write), or anything but a regular file (a device that the rename would
// replace). None when nothing stands there or a regular file does. A
// directory fails as it did when the manager wrote the file itself:
// IsADirectoryError.
py::object export_file_refusal(const host::DirectoryEntry& entry,
                               py::handle file) {
  struct stat info;
  if (!entry.status(&info)) return py::none();
  if (S_ISLNK(info.st_mode)) return _(N_("it is a symbolic link"));
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    host::raise_errno(file);
  }
  if (!S_ISREG(info.st_mode)) return _(N_("it is not a regular file"));
  return py::none();
}

// What the manager exports now, as bytes, written in the directory of the
// run into an empty file of ours named `name` (mode 0600).
std::string exported_now(const std::string& name) {
  host::PrivateDirectory directory;
  host::config_manager().attr("export_config")(directory.create(name));
  return directory.read(name);
}

// The audit rules that the file event `event_id` keeps after an import that
// gives it `settings` (None where the file does not name it): its current
// and default settings', or its default ones when the file names it without
// rules. None kept where they cannot be read: the import may well be what
// puts a broken configuration right.
py::object kept_rules(TovikVigil& vigil, py::handle event_id,
                      py::handle settings) {
  py::object id = py::reinterpret_borrow<py::object>(event_id);
  try {
    if (vigil.get_event_group(id).is_none()) return py::none();
    py::dict config = settings.is_none() ? vigil.get_event_config(id)
                                         : default_event_settings(vigil, id);
    return config.attr("get")("message-audit-rules");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) &&
        !e.matches(PyExc_LookupError) && !e.matches(PyExc_RecursionError))
      throw;
    return py::none();
  }
}

// For the `content` of an import file in the form that --export writes (a
// JSON object of event settings objects): checks the audit rules of the
// file events as they will be after the import with StoredRulesCheck:
// those that the file gives, beside those that the file events keep (the
// current and default settings of those that it does not name, the
// default rules of those that it names without rules). Prints each
// problem, prefixed with the `file` name, and a closing line, marks the
// run as failed and returns true when there is one; false (nothing
// printed) when all load, or when the content is in another form, which
// is left to the configuration manager.
bool refuse_import(TovikVigil& vigil, py::handle file,
                   const std::string& content) {
  py::object parsed;
  try {
    parsed = host::json_loads(py::bytes(content).attr("decode")("utf-8"));
  } catch (py::error_already_set& e) {
    // Not UTF-8 (a ValueError too) or not JSON: the manager's to judge.
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_RecursionError)) throw;
    return false;
  }
  if (!host::is_object(parsed)) return false;
  py::dict config = py::reinterpret_borrow<py::dict>(parsed);
  for (auto item : config)
    if (!host::is_object(item.second)) return false;

  py::object special = host::class_constant("_TovikVigil__special_events");
  StoredRulesCheck rules(false);
  py::str audit_rules("message-audit-rules");
  for (py::handle event_id : host::sorted(special)) {
    py::object settings = config.attr("get")(event_id);
    if (settings.is_none() || !settings.contains(audit_rules))
      rules.keep(event_id, kept_rules(vigil, event_id, settings));
  }
  int problems = 0;
  for (auto item : config) {
    if (!special.contains(item.first)) continue;
    py::dict settings = py::reinterpret_borrow<py::dict>(item.second);
    if (!settings.contains(audit_rules)) continue;
    rules.check(item.first, settings[audit_rules],
                [&](const char* key, const py::dict& fields, const char*) {
                  recorder::refusal(py::str("{}: ").format(file) +
                                    _(key).attr("format")(**fields));
                  ++problems;
                });
  }
  if (problems == 0) return false;
  recorder::refusal(_(N_("Nothing imported from {path}."))
                        .attr("format")(py::arg("path") = file));
  exit_status::note(exit_status::Cause::kFileRefused);
  return true;
}

}  // namespace

void TovikVigil::export_config(py::object file_path) {
  require_str(file_path, "file_path");
  // "-": standard output, for a script that reads the configuration
  // without a file of its own.
  if (is_standard_stream(file_path)) {
    host::write_out_bytes(py::bytes(exported_now("standard-output")));
    return;
  }
  host::DirectoryEntry entry(file_path);
  py::object refusal = export_file_refusal(entry, file_path);
  if (!refusal.is_none()) {
    refuse_file(N_("Cannot export to {file}: {reason}"), file_path, refusal);
    return;
  }
  // The new file takes the name in one rename once it is complete: an
  // export cut short leaves the old file, and a link planted meanwhile is
  // replaced, not followed.
  if (!entry.replace(exported_now(entry.name())))
    refuse_file(N_("Cannot export to {file}: {reason}"), file_path,
                _(N_("another file took its place while it was written")));
}

void TovikVigil::import_config(py::object input_file) {
  require_str(input_file, "input_file");
  std::optional<std::string> content = import_bytes(input_file);
  if (!content) return;
  // Rules that would not load are refused before the manager sees them.
  if (refuse_import(*this, input_file, *content)) return;
  // The manager's format is its own: an import changes nothing only when
  // the file holds the very bytes that an export gives now.
  const std::string name = manager_file_name(input_file, "standard-input");
  auto same_as_now = [&]() -> py::object {
    return *content == exported_now(name) ? input_file : py::none();
  };
  // The manager imports a private copy of exactly the bytes checked, made
  // only where the import is made (a dry run makes none).
  py::cpp_function import_copy([&] {
    host::PrivateDirectory directory;
    host::config_manager().attr("import_config")(
        directory.create(name, *content));
  });
  // The restart is marked only once the manager has returned: a failed
  // import restarts nothing.
  apply_point::apply(
      {"import",
       py::none(),
       utf8_of(input_file),
       {{py::str("import"), same_as_now, [] { return py::none(); },
         [&] { return input_file; }, import_copy, py::make_tuple()}},
       apply_point::Restart::kAfterWrites},
      need_daemon_restart);
}

}  // namespace tovik
