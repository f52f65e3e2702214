/*
 * Turns a watched path into audit rule texts by plain appending. The rule builders insert the path
 * exactly as given, so callers run escape_path once first and pass its result to watch_rule or to
 * a function taken from open_rules.
 */
#include "audit_rules.h"

namespace tovik::audit {
namespace {

std::string syscall_rule(std::string_view arch, std::string_view syscalls,
                         std::string_view path) {
  std::string rule = "-a always,exit -F arch=";
  rule.append(arch).append(" -F path=").append(path);
  // The path is also the key: b64_rule("/a") ends in "-F path=/a -S open,openat -k /a".
  rule.append(" -S ").append(syscalls).append(" -k ").append(path);
  return rule;
}

std::string b64_rule(std::string_view p) {
  return syscall_rule("b64", "open,openat", p);
}
std::string x86_64_rule(std::string_view p) {
  return syscall_rule("x86_64", "open,openat", p);
}
// aarch64 has no open system call, only openat.
std::string aarch64_rule(std::string_view p) {
  return syscall_rule("aarch64", "openat", p);
}
std::string armv7l_rule(std::string_view p) {
  return syscall_rule("armv7l", "open,openat", p);
}

}  // namespace

std::string escape_path(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    if (c == ' ') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string watch_rule(std::string_view escaped_path) {
  std::string rule = "-w ";
  rule.append(escaped_path).append(" -p wa -k ").append(escaped_path);
  return rule;
}

const std::array<OpenRule, 4>& open_rules() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const std::array<OpenRule, 4> rules{{{"b64", b64_rule},
                                              {"x86_64", x86_64_rule},
                                              {"aarch64", aarch64_rule},
                                              {"armv7l", armv7l_rule}}};
  return rules;
}

}  // namespace tovik::audit
