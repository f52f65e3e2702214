// The trail that a run which changed something leaves behind it: one
// USYS_CONFIG record for the audit log (through libaudit; the kernel adds
// who and when) and one line for the system log (facility authpriv, ident
// "tovik-vigil"). Where auditing is off, absent or refused, or no syslog
// daemon listens on its socket, nothing is reported, nothing waits and the run
// goes on as it would have. Plain C++: the run hands over what it changed
// as texts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tovik::trail {

/// One operation of a run and what it changed.
struct Action {
  /// "enable", "disable", "priority", "facility", "properties", "import" or
  /// "restart".
  std::string operation;
  /// The events whose configuration it changed, in the order of the
  /// changes, each once.
  std::vector<std::string> events;
  /// What was set, where the line says it: the new priority or facility,
  /// the parameter of properties ("section/parameter" below a section), the
  /// file imported; empty otherwise.
  std::string detail;
};

/// What one run changed, in the order of its operations, and whether the
/// run ended in an error (a failed change, an unhandled failure, a failed
/// restart).
struct Run {
  std::vector<Action> actions;
  bool failed = false;
};

/// The name the audit record gives as its program (comm=), so that
/// `ausearch -c tovik-vigil` finds it: the process's own name is the
/// interpreter's.
constexpr const char* kProgram = "tovik-vigil";

/// The message of the audit record: "op=" the operations joined by ","
/// (fixed words), then " events=" the changed events of all of them joined
/// by ",", each once, encoded as libaudit encodes untrusted values (between
/// double quotes, or in hexadecimal where a quote, a space, a control
/// character or a non-ASCII byte would be ambiguous), or "?" when no event
/// changed. libaudit adds comm=kProgram, the executable, the terminal and
/// "res=".
std::string audit_message(const Run& run);

/// Who ran the utility, for the system log: the login name of the audit
/// user `auid` (its number "auid=N" when it has none, "auid=unset" when the
/// process belongs to no login session), followed by " (sudo)" when
/// `sudo_user` (SUDO_USER) names the same user, or " (sudo by NAME)" when it
/// names another one. An empty or absent `sudo_user` is not shown.
std::string who(uid_t auid, const std::optional<std::string>& login_name,
                const char* sudo_user);

/// The message of the system log line: `who_text`, then what each action
/// did to which events ("disabled login-failed, user-login", "set the
/// syslog priority of login-failed to notice", ...), the actions joined by
/// "; ", then " (failed)" for a run that failed. In the given texts the C0
/// controls, DEL, backslashes and every byte that is no valid UTF-8 are
/// written as "\xNN", the C1 controls, U+2028 and U+2029 as "\uNNNN", so
/// that a name can neither forge a line of its own nor make the log
/// unreadable.
std::string syslog_message(const std::string& who_text, const Run& run);

/// The datagram for /dev/log, framed as the C library frames it:
/// "<PRI>Mmm dd hh:mm:ss tovik-vigil[PID]: MESSAGE", PRI being authpriv with
/// notice, or warning for a failed run; `when` in local time.
std::string syslog_frame(const std::string& message, bool failed, time_t when,
                         pid_t pid);

/// Leaves both traces of `run` when it holds any action: the audit record
/// unless `audit_record` is false, and the line through the syslog daemon's
/// socket `log_socket` (/dev/log). Reports nothing and fails in no way: a
/// trace that cannot be left is left out.
void leave(const Run& run, const std::string& log_socket, bool audit_record);

}  // namespace tovik::trail
