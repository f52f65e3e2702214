// Files that root reads and writes where another user may reach them: read
// through the one descriptor that was opened and checked, written through a
// descriptor of their directory, and, for the configuration manager, which
// opens its files by name, a directory of the run that only root can write.
// A name that another user can swap is never opened twice.
#pragma once

#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <string>

namespace py = pybind11;

namespace tovik::host {

/// A directory of this run that only root can write: made new (mkdtemp,
/// mode 0700) below $TMPDIR when that is an absolute path that takes it,
/// else below /tmp.
/// The configuration manager opens by name the files it is given; in here
/// no other user can put a link or a file of their own in their place.
/// Removed with everything in it when the object goes, also when an error
/// or a signal ends the run.
class PrivateDirectory {
 public:
  /// Fails (OSError) when the directory cannot be made.
  PrivateDirectory();
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  void operator=(const PrivateDirectory&) = delete;

  /// Creates the file `name` (one entry, at most 255 bytes) in it,
  /// exclusively, mode 0600, holding `content`; returns its path as a text.
  py::str create(const std::string& name, const std::string& content = "");
  /// The whole content of the file `name`, a link not followed. Fails
  /// (OSError) when it cannot be read.
  std::string read(const std::string& name) const;

 private:
  std::string path_;
  int fd_ = -1;
};

/// A file opened once for reading: links followed, without waiting for the
/// writer of a FIFO or for a device (O_NONBLOCK), and checked on what was
/// opened (fstat), never on a name that could lead elsewhere afterwards.
/// "-" is standard input, which is read as it is and not closed.
class InputFile {
 public:
  /// Opens `path`; a failure is kept in error(), nothing is raised.
  explicit InputFile(py::handle path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  void operator=(const InputFile&) = delete;

  bool standard_input() const { return standard_input_; }
  /// The errno of an open or fstat that failed, else 0.
  int error() const { return error_; }
  /// What was opened (valid when error() is 0).
  const struct stat& info() const { return info_; }
  /// Reads to the end, at most `limit` bytes: false, with nothing more
  /// read, when there is more. A read that a signal cuts short raises what
  /// its handler raises; another failure raises OSError naming `path`.
  bool read(size_t limit, std::string* content, py::handle path);

 private:
  int fd_ = -1;
  bool standard_input_ = false;
  int error_ = 0;
  struct stat info_ {};
};

/// The entry that names `file` in the directory that holds it, reached
/// through one descriptor of that directory (the path's own links
/// followed, as the user gave it): what stands at the name is looked at
/// and replaced there, so that a directory swapped meanwhile changes
/// nothing of where the bytes go.
class DirectoryEntry {
 public:
  /// Opens the directory of `file`. Fails (OSError naming `file`) when it
  /// cannot be opened, and with EISDIR when `file` names no entry of its
  /// own (it ends in "/", ".", "..").
  explicit DirectoryEntry(py::handle file);
  ~DirectoryEntry();
  DirectoryEntry(const DirectoryEntry&) = delete;
  void operator=(const DirectoryEntry&) = delete;

  /// The entry's name in its directory.
  const std::string& name() const { return name_; }
  /// What stands at the name, a link not followed: false when nothing does.
  /// Fails (OSError) when it cannot be looked at.
  bool status(struct stat* info) const;
  /// Puts a new file holding `content` at the name: a file of our own made
  /// beside it exclusively, never through a link (O_CREAT | O_EXCL |
  /// O_NOFOLLOW, mode 0600), written, synced and renamed over the name, so
  /// that the old file stays whole until then. Returns false when the
  /// name leads to another file than ours right after the rename (another
  /// user swapped ours meanwhile). Fails (OSError) when it cannot be done;
  /// the file of our own is removed then.
  bool replace(const std::string& content) const;

 private:
  py::object file_;
  std::string name_;
  int fd_ = -1;
};

}  // namespace tovik::host
