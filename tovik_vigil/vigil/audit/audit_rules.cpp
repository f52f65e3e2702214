/*
 * Builds the text of auditctl rules that watch a path, and decides beforehand whether a path can
 * stand in one. The builders paste the path in twice, as the watched path and as the key, without
 * looking at it. So the order of calls matters: path_fault judges the raw path, escape_path then
 * protects its spaces, and only that result goes to watch_rule or to a function from the
 * open_rules table.
 */
#include "audit/audit_rules.h"

namespace tovik::audit {

std::string syscall_rule(std::string_view arch, std::string_view syscalls,
                         std::string_view escaped_path) {
  // The arch field stands before -S because system call names are looked up for the machine that
  // the line has named so far.
  std::string rule = "-a always,exit -F arch=";
  rule.append(arch).append(" -F path=").append(escaped_path);
  rule.append(" -S ").append(syscalls).append(" -k ").append(escaped_path);
  return rule;
}

namespace {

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

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The well-formed sequences of the Unicode standard (table 3-7): the
    // lead byte gives the length and the range of the second byte.
    std::size_t tail;
    // These bounds hold for the second byte alone; the loop below widens them again to 0x80..0xBF
    // for the later ones.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      tail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      tail = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      tail = 3;
      if (lead == 0xF0) low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Since i < text.size(), the subtraction cannot wrap. A text ending in E2 82 has 1 byte left
    // where 2 are needed, and is refused before any read past its end.
    if (text.size() - i - 1 < tail) return false;
    for (std::size_t k = 1; k <= tail; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < low || byte > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    i += tail + 1;
  }
  return true;
}

PathFault path_fault(std::string_view path) {
  if (path.empty()) return PathFault::kEmpty;
  if (path.front() != '/') return PathFault::kNotAbsolute;
  // In UTF-8 these bytes stand only for themselves.
  for (char c : path) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return PathFault::kControlCharacter;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    // The test for the last byte comes first, so path[i + 1] is never read past the end. A
    // backslash before another character, as in /a\b, is accepted.
    if (i + 1 == path.size() || path[i + 1] == '\\' || path[i + 1] == ' ')
      return PathFault::kEscape;
  }
  for (std::string_view op : {"!=", ">=", "<=", "&="})
    if (path.find(op) != std::string_view::npos) return PathFault::kOperator;
  if (!is_utf8(path)) return PathFault::kNotUtf8;
  if (path.size() > kMaxPathBytes) return PathFault::kTooLong;
  return PathFault::kNone;
}

std::string escape_path(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    // Backslashes are copied as they are, which relies on path_fault having refused those that
    // would act as an escape.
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
  static const std::array<OpenRule, 4> rules{{{"b64", b64_rule},
                                              {"x86_64", x86_64_rule},
                                              {"aarch64", aarch64_rule},
                                              {"armv7l", armv7l_rule}}};
  return rules;
}

}  // namespace tovik::audit
