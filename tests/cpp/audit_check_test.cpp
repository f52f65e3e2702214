/*
 * Runs rule lines through check_rule and compares the RuleCheck that comes back, field by field:
 * the fault and its detail on a refusal, or the path, key, permissions, system calls and arch code
 * of a rule that parsed. The machine is passed as a string, so one host can test the rules of
 * every machine in the tables. The same results then feed for_other_machine, and the arch and
 * system calls from open_form go back through check_rule to show that they load. The last test
 * compares the identity strings of differently written rules.
 */
#include "audit/audit_check.h"

#include <gtest/gtest.h>

#include <string>

namespace tovik::audit {
namespace {

using namespace std::string_literals;

// The arch comes before -S because libaudit takes an arch after the system calls as misplaced. The
// call is openat since aarch64 has no open, which would hide the arch result behind a kSyscall
// fault.
std::string open_rule(const std::string& arch) {
  return "-a always,exit -F arch=" + arch +
         " -F path=/etc/passwd -S openat -k /etc/passwd";
}

// What "arch=b64" and "arch=b32" resolve to on each machine, as Debian 12's
// libaudit resolves them through uname() when it runs there (recorded with
// uname() reporting each machine name): the AUDIT_ARCH_* code, or 0 where
// the library refuses the bit level.
struct Bits {
  const char* machine;
  std::uint32_t b64;
  std::uint32_t b32;
};
const Bits kBits[] = {
    {"i686", 0, 0x40000003},
    {"x86_64", 0xC000003E, 0x40000003},
    {"ppc", 0, 0x14},
    {"ppc64", 0x80000015, 0x14},
    {"ppc64le", 0xC0000015, 0},
    {"s390", 0, 0x16},
    {"s390x", 0x80000016, 0x16},
    {"armv7l", 0, 0x40000028},
    {"armv8l", 0xC00000B7, 0x40000028},
    {"aarch64", 0xC00000B7, 0x40000028},
};

TEST(CheckRule, ResolvesTheBitLevelFromTheMachineName) {
  for (const Bits& bits : kBits) {
    // Only the first pair needs its type spelled out: the list's element type is deduced from it,
    // and the second brace pair converts to that type.
    for (auto [word, elf] : {std::pair{"b64", bits.b64}, {"b32", bits.b32}}) {
      RuleCheck check = check_rule(open_rule(word), bits.machine);
      SCOPED_TRACE(std::string(bits.machine) + " " + word);
      // A refusal names the machine, not the word: "b64" on i686 gives kBitLevel with the detail
      // "i686".
      if (elf == 0) {
        EXPECT_EQ(check.fault, RuleFault::kBitLevel);
        EXPECT_EQ(check.detail, bits.machine);
      } else {
        ASSERT_TRUE(check.ok()) << check.error;
        // The code is optional, and an empty one compares unequal to any number, so a rule that
        // lost its arch fails here too.
        EXPECT_EQ(check.elf, elf);
        EXPECT_EQ(check.path, "/etc/passwd");
        EXPECT_EQ(check.key, "/etc/passwd");
        EXPECT_EQ(check.syscalls, std::vector<std::string>{"openat"});
      }
    }
  }
}

TEST(CheckRule, AMachineTheLibraryDoesNotKnowLoadsNoSystemCallRule) {
  // The s suffix keeps the NUL inside the last name, which makes it seven bytes long. As a plain
  // literal it would end at "x86_64", a machine the library knows, and the rule would load.
  for (std::string machine : {"mips64"s, "riscv64"s, ""s, "x86_64\0"s}) {
    SCOPED_TRACE(machine);
    // System call names need a machine with or without an "arch=", so both spellings fail. For b64
    // the fault is kMachine, not kBitLevel, which is kept for known machines that lack that bit
    // level.
    for (const char* rule :
         {"-a always,exit -F arch=b64 -F path=/a -S openat -k /a",
          "-a always,exit -F path=/a -S openat -k /a"}) {
      RuleCheck check = check_rule(rule, machine);
      EXPECT_EQ(check.fault, RuleFault::kMachine) << rule;
      EXPECT_EQ(check.detail, machine) << rule;
    }
    // A watch has no system calls: it loads on any machine.
    EXPECT_TRUE(check_rule("-w /a -p wa -k /a", machine).ok());
  }
  // Here the host is known and the rule's own arch is not, so the detail is the arch word instead
  // of the machine passed in.
  RuleCheck named = check_rule(open_rule("riscv64"), "x86_64");
  EXPECT_EQ(named.fault, RuleFault::kMachine);
  EXPECT_EQ(named.detail, "riscv64");
}

TEST(CheckRule, ReadsTheLineAsAuditctlDoes) {
  // The trailing slash is dropped from the path but stays in the key, while the escaped space is
  // undone in both.
  RuleCheck watch = check_rule("-w /etc/my\\ dir/ -p wa -k /etc/my\\ dir/", "");
  ASSERT_TRUE(watch.ok()) << watch.error;
  EXPECT_TRUE(watch.watch);
  EXPECT_EQ(watch.path, "/etc/my dir");
  EXPECT_EQ(watch.key, "/etc/my dir/");
  EXPECT_EQ(watch.perm, "wa");
  EXPECT_EQ(watch.syscalls, std::vector<std::string>{"all"});

  // The arch in the rule decides which system call table is used: open resolves through x86_64
  // although the machine passed, aarch64, has no such call. The four backslashes are two in the
  // rule line and one in the path.
  RuleCheck open = check_rule(
      "-a always,exit -F arch=x86_64 -F path=/a\\\\b -S open,openat -k k",
      "aarch64");
  ASSERT_TRUE(open.ok()) << open.error;
  EXPECT_FALSE(open.watch);
  EXPECT_EQ(open.path, "/a\\b");
  EXPECT_EQ(open.syscalls, (std::vector<std::string>{"open", "openat"}));

  // The unknown machine "x" does no harm, because the named arch is enough; what fails is open,
  // missing on aarch64.
  EXPECT_EQ(
      check_rule("-a always,exit -F arch=aarch64 -S open -k k", "x").fault,
      RuleFault::kSyscall);
  EXPECT_EQ(check_rule("-w /a -p wa -k " + std::string(257, 'k'), "").fault,
            RuleFault::kKey);
  // The padding is only spaces, so the length alone is what gets this line refused.
  EXPECT_EQ(check_rule("-w /a " + std::string(kLineSize, ' '), "").fault,
            RuleFault::kLineTooLong);
  // To auditctl, -D on a line of its own deletes all rules, so text holding a line break must not
  // pass as one rule.
  EXPECT_EQ(check_rule("-w /a -p wa -k /a\n-D", "").fault,
            RuleFault::kLineBreak);
  EXPECT_EQ(check_rule("-w /a -p wa -k a -w /b", "").fault, RuleFault::kSyntax);
}

// The machine whose system calls a rule names, as a refusal names it.
TEST(CheckRule, NamesTheMachineOfTheSystemCalls) {
  struct Case {
    const char* rule;
    const char* machine;
    const char* named;
  };
  // The last case needs an invented call, since i386 does have open. It also shows that b32 on
  // x86_64 is named "i386", not after the host.
  for (const Case& c : {
           Case{"-a always,exit -F arch=aarch64 -F path=/a -S open -k /a",
                "x86_64", "aarch64"},
           Case{"-a always,exit -F arch=b64 -F path=/a -S open -k /a",
                "aarch64", "aarch64"},
           Case{"-a always,exit -F path=/a -S open -k /a", "aarch64",
                "aarch64"},
           Case{"-a always,exit -F arch=b32 -F path=/a -S nosuchcall -k /a",
                "x86_64", "i386"},
       }) {
    RuleCheck check = check_rule(c.rule, c.machine);
    EXPECT_EQ(check.fault, RuleFault::kSyscall) << c.rule;
    EXPECT_EQ(check.machine, c.named) << c.rule;
  }
}

// A rule loads for any machine that libaudit knows, and then never matches
// unless it is for the machine itself or, on a 64-bit one, its 32-bit
// partner.
TEST(ForOtherMachine, OnlyTheMachineAndItsPartnerMatch) {
  struct Case {
    const char* arch;
    const char* machine;
    bool other;
  };
  // Partnership runs one way: i686 rules match on x86_64, but x86_64 rules do not match on i686.
  // An armv8l host counts as aarch64, and "X86_64" shows that case is ignored.
  for (const Case& c : {
           Case{"x86_64", "x86_64", false},
           Case{"b64", "x86_64", false},
           Case{"b32", "x86_64", false},
           Case{"i686", "x86_64", false},
           Case{"i386", "x86_64", false},
           Case{"aarch64", "x86_64", true},
           Case{"armv7l", "x86_64", true},
           Case{"ppc64le", "x86_64", true},
           Case{"aarch64", "aarch64", false},
           Case{"armv7l", "aarch64", false},
           Case{"b32", "aarch64", false},
           Case{"x86_64", "aarch64", true},
           Case{"armv7l", "armv7l", false},
           Case{"aarch64", "armv7l", true},
           Case{"x86_64", "i686", true},
           Case{"i686", "i686", false},
           Case{"aarch64", "armv8l", false},
           Case{"x86_64", "X86_64", false},
           // A machine that libaudit does not know has none of its names.
           Case{"x86_64", "riscv64", true},
       }) {
    SCOPED_TRACE(std::string(c.arch) + " on " + c.machine);
    RuleCheck check = check_rule(open_rule(c.arch), c.machine);
    ASSERT_TRUE(check.ok()) << check.error;
    EXPECT_EQ(for_other_machine(check, c.machine), c.other);
  }
  // A rule without an "arch=" is the machine's own, and a watch has none.
  EXPECT_FALSE(for_other_machine(
      check_rule("-a always,exit -F path=/a -S openat -k /a", "x86_64"),
      "x86_64"));
  // The second argument differs from the machine the watch was checked for, and the answer is
  // still false.
  EXPECT_FALSE(
      for_other_machine(check_rule("-w /a -p wa -k /a", "x86_64"), "aarch64"));
  EXPECT_EQ(check_rule(open_rule("aarch64"), "x86_64").machine, "aarch64");
}

TEST(CheckRule, NoStateOfOneRuleReachesTheNext) {
  // libaudit keeps "system calls given" and the arch in globals: an arch
  // after the system calls of an earlier rule would read as misplaced.
  ASSERT_TRUE(
      check_rule("-a always,exit -F arch=b32 -S open -k a", "x86_64").ok());
  // A leftover arch from the b32 rule would show as 0x40000003 in the code compared below.
  RuleCheck next =
      check_rule("-a always,exit -F arch=b64 -S open -k a", "x86_64");
  ASSERT_TRUE(next.ok()) << next.error;
  EXPECT_EQ(next.elf, 0xC000003Eu);
}

TEST(OpenForm, TheFormThatLoadsOnTheMachine) {
  struct Case {
    const char* machine;
    const char* arch;
    const char* syscalls;
  };
  for (const Case& c :
       {Case{"x86_64", "b64", "open,openat"},
        Case{"ppc64le", "b64", "open,openat"},
        Case{"s390x", "b64", "open,openat"}, Case{"aarch64", "b64", "openat"},
        Case{"armv8l", "b64", "openat"}, Case{"i686", "b32", "open,openat"},
        Case{"armv7l", "b32", "open,openat"}}) {
    auto form = open_form(c.machine);
    ASSERT_TRUE(form) << c.machine;
    EXPECT_STREQ(form->arch, c.arch) << c.machine;
    EXPECT_STREQ(form->syscalls, c.syscalls) << c.machine;
    // Comparing the texts alone would not show that libaudit accepts them, so each form is also
    // parsed for its machine.
    EXPECT_TRUE(check_rule("-a always,exit -F arch="s + form->arch +
                               " -F path=/a -S " + form->syscalls + " -k /a",
                           c.machine)
                    .ok())
        << c.machine;
  }
  // Only whole machine names count: "aarch64_be" merely begins like a known one, and "b64" is an
  // arch word, not a machine.
  for (std::string machine :
       {"mips64"s, "aarch64_be"s, "riscv64"s, "e2k"s, ""s, "b64"s, "x86_64\0"s})
    EXPECT_FALSE(open_form(machine)) << machine;
}

TEST(TrimmedWatchPath, DropsTrailingSlashesLikeAuditctl) {
  EXPECT_EQ(trimmed_watch_path("/etc/ssh//"), "/etc/ssh");
  EXPECT_EQ(trimmed_watch_path("///"), "/");
  // Two slashes stay as they are, while three shrink to one, so a loop that strips down to the
  // first slash would fail here.
  EXPECT_EQ(trimmed_watch_path("//"), "//");
  EXPECT_EQ(trimmed_watch_path("/"), "/");
}

// The identity is what the kernel compares: one rule whatever the spelling,
// another rule when a field, its place or the system calls differ.
TEST(CheckRule, IdentityIsTheRuleAsTheKernelComparesIt) {
  const std::string open =
      "-a always,exit -F arch=b64 -F path=/a -S open,openat -k /a";
  // Uses EXPECT because ASSERT cannot return from a lambda with a result. The check for an empty
  // identity matters: two refused rules could otherwise compare as equal.
  auto identity = [](const std::string& rule) {
    RuleCheck check = check_rule(rule, "x86_64");
    EXPECT_TRUE(check.ok()) << rule;
    EXPECT_FALSE(check.identity.empty()) << rule;
    return check.identity;
  };
  for (std::string same :
       {"-a exit,always -F arch=x86_64 -F path=/a -S openat,open -k /a"s,
        "-a  always,exit  -F arch=b64 -F path=/a -S open -S openat -k /a"s})
    EXPECT_EQ(identity(same), identity(open)) << same;
  // Each rule differs from the first in one respect: field order, arch, system calls, path, then
  // action.
  for (std::string other :
       {"-a always,exit -F path=/a -F arch=b64 -S open,openat -k /a"s,
        "-a always,exit -F arch=b32 -F path=/a -S open,openat -k /a"s,
        "-a always,exit -F arch=b64 -F path=/a -S openat -k /a"s,
        "-a always,exit -F arch=b64 -F path=/b -S open,openat -k /a"s,
        "-a never,exit -F arch=b64 -F path=/a -S open,openat -k /a"s})
    EXPECT_NE(identity(other), identity(open)) << other;
  EXPECT_EQ(identity("-w /d/ -p aw -k /d"), identity("-w /d -p wa -k /d"));
  EXPECT_NE(identity("-w /d -p w -k /d"), identity("-w /d -p wa -k /d"));
  // Unlike the path two lines up, the key is compared byte for byte, so its trailing slash makes
  // another rule.
  EXPECT_NE(identity("-w /d -p wa -k /d/"), identity("-w /d -p wa -k /d"));
  EXPECT_TRUE(check_rule("-D", "x86_64").identity.empty());
}

}  // namespace
}  // namespace tovik::audit
