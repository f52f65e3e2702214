#include "host/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "host/paths.h"

namespace tovik::host {
namespace {

// After a system call that a signal cut short (EINTR): raises what the
// signal's handler raises (KeyboardInterrupt), else returns so that the
// call is made again.
void on_interruption() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Writes all of `content` to `fd`; fails (OSError naming `path`) as write
// does.
void write_all(int fd, const std::string& content, py::handle path) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) {
      on_interruption();
      continue;
    }
    if (n < 0) raise_errno(path);
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// Reads `fd` to its end into `content`, at most `limit` bytes: false when
// there is more. A descriptor left non-blocking by whoever gave it (a
// standard input shared with another process) is waited on.
bool read_all(int fd, size_t limit, std::string* content, py::handle path) {
  content->clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      on_interruption();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd wait = {fd, POLLIN, 0};
      if (poll(&wait, 1, -1) < 0 && errno == EINTR) on_interruption();
      continue;
    }
    if (n < 0) raise_errno(path);
    if (n == 0) return true;
    if (content->size() + static_cast<size_t>(n) > limit) return false;
    content->append(chunk, static_cast<size_t>(n));
  }
}

// Six letters and digits that nobody can guess, for a file of our own.
std::string random_suffix() {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (unsigned char& byte : bytes)
      byte = static_cast<unsigned char>(device());
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % 62];
  return suffix;
}

// Removes everything in the directory `dir_fd`, directories too, never
// following a link.
void remove_all_in(int dir_fd) {
  int copy = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* entries = fdopendir(copy);
  if (!entries) {
    close(copy);
    return;
  }
  while (const struct dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    int sub = openat(dir_fd, name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      remove_all_in(sub);
      close(sub);
    }
    unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(entries);
}

}  // namespace

// --- PrivateDirectory --------------------------------------------------------

PrivateDirectory::PrivateDirectory() {
  // $TMPDIR, and where that takes no directory, /tmp, as the interpreter's
  // tempfile falls back.
  const char* tmp = std::getenv("TMPDIR");
  const bool given = tmp && tmp[0] == '/';
  path_ = std::string(given ? tmp : "/tmp") + "/tovik-vigil.XXXXXX";
  bool made = mkdtemp(path_.data()) != nullptr;
  if (!made && given) {
    path_ = "/tmp/tovik-vigil.XXXXXX";
    made = mkdtemp(path_.data()) != nullptr;
  }
  if (!made) raise_errno(fs_text(path_));
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    int error = errno;
    rmdir(path_.c_str());
    errno = error;
    raise_errno(fs_text(path_));
  }
}

PrivateDirectory::~PrivateDirectory() {
  remove_all_in(fd_);
  close(fd_);
  rmdir(path_.c_str());
}

py::str PrivateDirectory::create(const std::string& name,
                                 const std::string& content) {
  py::str path = fs_text(path_ + "/" + name);
  int fd = openat(fd_, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) raise_errno(path);
  try {
    write_all(fd, content, path);
  } catch (...) {
    close(fd);
    throw;
  }
  if (close(fd) != 0) raise_errno(path);
  return path;
}

std::string PrivateDirectory::read(const std::string& name) const {
  py::str path = fs_text(path_ + "/" + name);
  int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) raise_errno(path);
  std::string content;
  try {
    read_all(fd, std::string().max_size(), &content, path);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return content;
}

// --- InputFile ---------------------------------------------------------------

InputFile::InputFile(py::handle path) {
  if (py::str("-").equal(path)) {
    standard_input_ = true;
    if (fstat(STDIN_FILENO, &info_) != 0)
      error_ = errno;
    else
      fd_ = STDIN_FILENO;
    return;
  }
  const std::string name = fs_bytes(path);
  // Only a regular file is opened at all: opening a device can do
  // something (a tape rewinds). What is opened is looked at again below.
  if (stat(name.c_str(), &info_) != 0) {
    error_ = errno;
    return;
  }
  if (!S_ISREG(info_.st_mode)) return;
  // O_NONBLOCK: should a FIFO stand there by now, opening it does not wait
  // for a writer.
  fd_ = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || fstat(fd_, &info_) != 0) {
    error_ = errno;
    return;
  }
  // The reads of a regular file wait for its data as usual.
  int flags = fcntl(fd_, F_GETFL);
  if (S_ISREG(info_.st_mode) && flags >= 0)
    fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::~InputFile() {
  if (fd_ >= 0 && !standard_input_) close(fd_);
}

bool InputFile::read(size_t limit, std::string* content, py::handle path) {
  return read_all(fd_, limit, content, path);
}

// --- DirectoryEntry ----------------------------------------------------------

DirectoryEntry::DirectoryEntry(py::handle file)
    : file_(py::reinterpret_borrow<py::object>(file)) {
  const std::string path = fs_bytes(file);
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                             : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty() || name_ == "." || name_ == "..") {
    errno = EISDIR;
    raise_errno(file_);
  }
  fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) raise_errno(file_);
}

DirectoryEntry::~DirectoryEntry() { close(fd_); }

bool DirectoryEntry::status(struct stat* info) const {
  if (fstatat(fd_, name_.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  raise_errno(file_);
}

bool DirectoryEntry::replace(const std::string& content) const {
  std::string temporary;
  int fd = -1;
  // A name that another user made first is no file of ours: another one.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = ".tovik-vigil." + random_suffix();
    fd = openat(fd_, temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) raise_errno(file_);
  }
  if (fd < 0) raise_errno(file_);
  struct stat written;
  try {
    write_all(fd, content, file_);
    if (fsync(fd) != 0 || fstat(fd, &written) != 0 ||
        renameat(fd_, temporary.c_str(), fd_, name_.c_str()) != 0)
      raise_errno(file_);
  } catch (...) {
    close(fd);
    unlinkat(fd_, temporary.c_str(), 0);
    throw;
  }
  close(fd);
  struct stat now;
  return fstatat(fd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == written.st_dev && now.st_ino == written.st_ino;
}

}  // namespace tovik::host
