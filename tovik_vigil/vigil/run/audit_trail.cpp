// The audit record and the system log line of a run that changed something.
#include "run/audit_trail.h"

#include <libaudit.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

namespace tovik::trail {
namespace {

// The events of all actions, in the order of the changes, each once.
std::vector<std::string> changed_events(const Run& run) {
  std::vector<std::string> events;
  for (const Action& action : run.actions)
    for (const std::string& event : action.events) {
      bool seen = false;
      for (const std::string& earlier : events) seen = seen || earlier == event;
      if (!seen) events.push_back(event);
    }
  return events;
}

std::string joined(const std::vector<std::string>& texts, const char* glue) {
  std::string result;
  for (size_t i = 0; i < texts.size(); ++i)
    result += (i == 0 ? "" : glue) + texts[i];
  return result;
}

// The length of the UTF-8 sequence at the start of `text` and the code
// point it encodes; 0 when the bytes there are no valid UTF-8 (a stray or
// missing continuation byte, an overlong form, a surrogate, a code point
// beyond U+10FFFF).
size_t utf8_sequence(std::string_view text, char32_t* code) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length;
  char32_t least;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, least = 0x80, *code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, least = 0x800, *code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, least = 0x10000, *code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    *code = (*code << 6) | (next & 0x3f);
  }
  if (*code < least || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff))
    return 0;
  return length;
}

// `text` as the log shows it: every control character of C0 (and DEL) and
// the backslash as "\xNN", every byte that is no valid UTF-8 as "\xNN" too,
// and the C1 controls and the separators U+2028 and U+2029 as "\uNNNN". A
// line feed inside a name cannot start a line of its own in the log, no
// character can move the reader's line or terminal, the log stays valid
// UTF-8, and the backslash keeps the escapes unambiguous.
std::string escaped(const std::string& text) {
  std::string result;
  std::string_view rest = text;
  while (!rest.empty()) {
    char32_t code = 0;
    const size_t length = utf8_sequence(rest, &code);
    char hex[8];
    if (length == 0 ||
        (length == 1 && (code < 0x20 || code == 0x7f || code == '\\'))) {
      std::snprintf(hex, sizeof hex, "\\x%02x",
                    static_cast<unsigned char>(rest[0]));
      result += hex;
      rest.remove_prefix(1);
      continue;
    }
    if ((code >= 0x80 && code < 0xa0) || code == 0x2028 || code == 0x2029) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(code));
      result += hex;
    } else {
      result.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  return result;
}

std::string event_list(const std::vector<std::string>& events) {
  std::vector<std::string> names;
  for (const std::string& event : events) names.push_back(escaped(event));
  return names.empty() ? std::string("no event") : joined(names, ", ");
}

// What one action did, in the words of the log line.
std::string phrase(const Action& action) {
  const std::string& op = action.operation;
  const std::string events = event_list(action.events);
  const std::string detail = escaped(action.detail);
  if (op == "enable") return "enabled " + events;
  if (op == "disable") return "disabled " + events;
  if (op == "priority" || op == "facility")
    return "set the syslog " + op + " of " + events + " to " + detail;
  if (op == "properties") return "set " + detail + " of " + events;
  if (op == "import")
    return "imported " + detail +
           (action.events.empty() ? std::string() : ", changing " + events);
  if (op == "restart") return "restarted syslog-ng and auditd";
  return escaped(op) + " " + events;
}

std::optional<std::string> login_name(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return std::string(found->pw_name);
}

void send_audit_record(const Run& run) {
  // libaudit would say on standard error that the kernel has no audit
  // support: that is no concern of the user's.
  set_aumessage_mode(MSG_QUIET, DBG_NO);
  int fd = audit_open();
  if (fd < 0) return;
  // No host name or address: the change is made here, and a name would
  // be looked up (and could wait for a DNS server). The terminal is found
  // by the library. The kernel drops the record while auditing is off; a
  // refusal (no right to write records) is no error of the run's.
  audit_log_user_comm_message(fd, AUDIT_USYS_CONFIG, audit_message(run).c_str(),
                              kProgram, nullptr, nullptr, nullptr,
                              run.failed ? 0 : 1);
  audit_close(fd);
}

// A socket connected to the syslog daemon's socket `path`, or -1 when none
// listens there. Datagrams first, a stream where the daemon takes those
// (as the C library does). Non-blocking: a daemon that stops reading must
// not hold up the run; its line is then lost.
int connect_log(const std::string& path, int* type) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // A path too long for the address (or with a NUL) names no socket.
  if (path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos)
    return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  for (int kind : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
      *type = kind;
      return fd;
    }
    int error = errno;
    close(fd);
    if (error != EPROTOTYPE) return -1;
  }
  return -1;
}

void send_syslog_line(const Run& run, const std::string& log_socket) {
  int type = SOCK_DGRAM;
  int fd = connect_log(log_socket, &type);
  if (fd < 0) return;
  // Who ran it is looked up only for a daemon that will read it.
  uid_t auid = audit_getloginuid();
  std::optional<std::string> name;
  if (auid != static_cast<uid_t>(-1)) name = login_name(auid);
  std::string line = syslog_frame(
      syslog_message(who(auid, name, std::getenv("SUDO_USER")), run),
      run.failed, std::time(nullptr), getpid());
  // A stream carries the messages with a NUL after each.
  if (type == SOCK_STREAM) line.push_back('\0');
  ssize_t sent;
  do {
    sent = send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  close(fd);
}

}  // namespace

std::string audit_message(const Run& run) {
  std::vector<std::string> operations;
  for (const Action& action : run.actions)
    operations.push_back(action.operation);
  std::string message = "op=" + joined(operations, ",") + " ";
  const std::string events = joined(changed_events(run), ",");
  std::unique_ptr<char, decltype(&std::free)> encoded(
      events.empty()
          ? nullptr
          : audit_encode_nv_string("events", events.data(), events.size()),
      &std::free);
  return message + (encoded ? encoded.get() : "events=?");
}

std::string who(uid_t auid, const std::optional<std::string>& login_name,
                const char* sudo_user) {
  std::string result;
  if (auid == static_cast<uid_t>(-1))
    result = "auid=unset";
  else if (login_name)
    result = escaped(*login_name);
  else
    result = "auid=" + std::to_string(auid);
  if (sudo_user == nullptr || *sudo_user == '\0') return result;
  if (login_name && *login_name == sudo_user) return result + " (sudo)";
  return result + " (sudo by " + escaped(sudo_user) + ")";
}

std::string syslog_message(const std::string& who_text, const Run& run) {
  std::vector<std::string> phrases;
  for (const Action& action : run.actions) phrases.push_back(phrase(action));
  return who_text + " " + joined(phrases, "; ") +
         (run.failed ? " (failed)" : "");
}

std::string syslog_frame(const std::string& message, bool failed, time_t when,
                         pid_t pid) {
  // The month in English whatever the locale, as syslog daemons parse it.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  struct tm local {};
  localtime_r(&when, &local);
  const int priority = LOG_AUTHPRIV | (failed ? LOG_WARNING : LOG_NOTICE);
  char head[64];
  std::snprintf(head, sizeof head,
                "<%d>%s %2d %02d:%02d:%02d tovik-vigil[%d]: ", priority,
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(pid));
  return head + message;
}

void leave(const Run& run, const std::string& log_socket, bool audit_record) {
  if (run.actions.empty()) return;
  if (audit_record) send_audit_record(run);
  send_syslog_line(run, log_socket);
}

}  // namespace tovik::trail
