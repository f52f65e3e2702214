// Audit rule texts in auditctl syntax for the watched paths of the file
// events. Pure text work, no interpreter involved.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tovik::audit {

/// The longest path that can stand in a rule: the path is also the rule's
/// key, and auditctl takes keys of at most 256 bytes.
constexpr std::size_t kMaxPathBytes = 256;

/// What keeps a path out of an audit rule.
enum class PathFault {
  kNone,              // the path can stand in a rule
  kEmpty,             // ""
  kNotAbsolute,       // auditctl watches absolute paths only
  kControlCharacter,  // a code below 32, or 127: splits or cuts the rule line
  kEscape,            // a backslash before a backslash, a space or the end:
                      // auditctl reads it as an escape, not as itself
  kOperator,          // "!=", ">=", "<=" or "&=": auditctl splits the
                      // path= and key fields at the first of them
  kNotUtf8,           // cannot be written into a rule file as text
  kTooLong,           // more than kMaxPathBytes bytes
};

/// Checks `path`, given as UTF-8 bytes, and returns its first fault in the
/// order of PathFault. Bytes that are not well-formed UTF-8 (among them the
/// three-byte forms of lone surrogates) are kNotUtf8.
PathFault path_fault(std::string_view path);

/// True when `text` is well-formed UTF-8: no stray continuation bytes, no
/// overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

/// The path with every space written as a backslash and a space, the way
/// auditctl reads a space inside a word of a rules file.
std::string escape_path(std::string_view path);

/// "-w P -p wa -k P": writes and attribute changes of P, keyed by P.
std::string watch_rule(std::string_view escaped_path);

/// "-a always,exit -F arch=A -F path=P -S S -k P": the system calls S of
/// the arch A on P, keyed by P.
std::string syscall_rule(std::string_view arch, std::string_view syscalls,
                         std::string_view escaped_path);

/// One entry of the table of open rules: the machine name it serves and the
/// rule it makes for an escaped path.
struct OpenRule {
  const char* machine;
  std::string (*rule)(std::string_view escaped_path);
};

/// The open rules, keyed "b64", "x86_64", "aarch64" and "armv7l" in this
/// order; "b64" serves the other 64-bit machines that have open (the other
/// machine names get the form that loads there: see path_rules in
/// operations/properties.cpp).
const std::array<OpenRule, 4>& open_rules();

}  // namespace tovik::audit
