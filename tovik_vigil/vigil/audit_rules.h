// Audit rule texts in auditctl syntax for the watched paths of the file
// events. Pure text work, no interpreter involved.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tovik::audit {

/// The path with every space written as a backslash and a space, the way
/// auditctl reads a space inside a word of a rules file.
std::string escape_path(std::string_view path);

/// "-w P -p wa -k P": writes and attribute changes of P, keyed by P.
std::string watch_rule(std::string_view escaped_path);

/// One entry of the table of open rules: the machine name it serves and the
/// rule it makes for an escaped path.
struct OpenRule {
  const char* machine;
  std::string (*rule)(std::string_view escaped_path);
};

/// The open rules, keyed "b64", "x86_64", "aarch64" and "armv7l" in this
/// order; "b64" serves every machine name that is not a key.
const std::array<OpenRule, 4>& open_rules();

}  // namespace tovik::audit
