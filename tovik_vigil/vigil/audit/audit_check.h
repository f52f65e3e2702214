// Audit rule lines read the way auditctl reads a line of a rules file and
// parsed by Debian's libaudit, without the kernel, for a machine given by
// name. Used before rules are stored, and by the tests' rules-file checker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct audit_rule_data;  // <linux/audit.h>

namespace tovik::audit {

/// auditctl reads a rules file into a buffer of this size: a line holds at
/// most kLineSize - 2 bytes before its line feed.
constexpr std::size_t kLineSize = 6144;

/// Why a rule line does not load, by the step of auditctl that refuses it.
enum class RuleFault {
  kNone,
  kLineTooLong,  // longer than a rules-file line
  kLineBreak,    // a line feed inside: two lines of a rules file
  kSyntax,       // words without an option, unknown option, no rule, ...
  kWatch,        // the "-w" path
  kPermission,   // the "-p" permissions
  kList,         // the "-a" list or action
  kField,        // a "-F" field that the library refuses
  kMachine,      // the library knows no machine of that name
  kBitLevel,     // "b64" on a 32-bit machine, "b32" where there is none
  kSyscall,      // a system call that the machine does not have
  kKey,          // the "-k" key
  kKernelPath,   // a "path=" field that the kernel refuses (EINVAL)
};

/// What the library made of one rule line.
struct RuleCheck {
  RuleFault fault = RuleFault::kNone;
  std::string error;   // the refusal in English, naming what it is about
  std::string detail;  // the machine or system call a refusal names
  // The machine whose system calls the rule names: the word of its "arch="
  // field as written, the machine read for where that is "b64" or there is
  // none, or the library's name of the machine's 32-bit partner for "b32".
  std::string machine;
  bool watch = false;               // a "-w" rule
  std::optional<std::string> path;  // the watch path or "path=" field
  std::optional<std::string> key;
  std::optional<std::uint32_t> elf;  // AUDIT_ARCH_* of an "arch=" field
  std::optional<std::string> perm;   // "-p" or "perm=", as letters rwxa
  // Names of the rule's system calls, or {"all"} when it takes every one.
  std::vector<std::string> syscalls;
  // The rule as the kernel compares it with the rules it holds (list,
  // action, fields in their order, system call mask, strings): two rules
  // with equal identities are one rule to it, "Rule exists" the second
  // time, whatever their texts (spacing, "b64" or the machine's name, a
  // trailing "/" of a watch). Empty when the rule does not parse. Equal to
  // the identity of the rule as the kernel lists it (rule_identity).
  std::string identity;

  bool ok() const { return fault == RuleFault::kNone; }
};

/// Parses `line` (one line of a rules file, without its line feed) as
/// auditctl does on the machine named `machine`: backslash escapes, words,
/// then -w/-p/-a/-F/-S/-k through the library's calls. "arch=b64" and
/// "arch=b32" resolve from `machine` rather than from uname(), which the
/// library would ask, so that a rule can be checked for another machine.
/// Then what the kernel refuses whatever the filesystem holds when the rule
/// is loaded: a "path=" field that is relative, ends in "/" or has "." or
/// ".." as its last component (kKernelPath).
RuleCheck check_rule(std::string_view line, std::string_view machine);

/// True when the kernel, loading the parsed rule `check` now, would not find
/// the directory its watch lives in: the directory that holds the path (the
/// path up to its last "/") is not a directory, and for a "-w" rule the path
/// is not one either (auditctl makes a directory watch of a "-w" path that
/// is a directory). Such a rule stops the loading of every later rule, but
/// whether it does depends on the filesystem at load time.
bool watch_parent_missing(const RuleCheck& check);

/// The "arch=" word and the system call list of the open rule that loads on
/// `machine`: "b64" on 64-bit machines and "b32" on 32-bit ones, "openat"
/// alone where the machine has no open. Empty when the library does not
/// know the machine, so that no form loads there.
struct OpenForm {
  const char* arch;
  const char* syscalls;
};
std::optional<OpenForm> open_form(std::string_view machine);

/// The watch path that auditctl keeps of `path`: trailing slashes removed
/// from a path longer than two bytes.
std::string trimmed_watch_path(std::string path);

/// True when the parsed rule `check` names the system calls of a machine
/// whose processes do not run on `machine`: its "arch=" field is neither
/// `machine` nor, on a 64-bit machine, its 32-bit partner (the machines of
/// "b64" and "b32" there). The kernel loads such a rule, but it never
/// matches: an "arch=aarch64" rule on x86_64 watches nothing.
bool for_other_machine(const RuleCheck& check, std::string_view machine);

/// The identity of `rule`, a rule as auditctl sends it or as the kernel
/// lists it (AUDIT_LIST_RULES): the list and action in `rule.flags` and
/// `rule.action`, the fields, values and operators in their order, the
/// system call mask and the strings, as the kernel compares them. The kernel
/// keeps the syscall class bits of the mask (the top AUDIT_SYSCALL_CLASSES
/// bits, which "all" sets) as the classes they stand for, and lists a watch
/// of a directory as AUDIT_DIR: both are left out of the comparison, so that
/// a rule parsed here and the same rule listed by the kernel are equal.
std::string rule_identity(const audit_rule_data& rule);

}  // namespace tovik::audit
