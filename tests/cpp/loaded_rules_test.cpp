#include "audit/loaded_rules.h"

#include <gtest/gtest.h>
#include <libaudit.h>

#include <cstring>
#include <string>
#include <vector>

#include "audit/audit_check.h"

namespace tovik::audit {
namespace {

// One field of a rule as the kernel lists it: a number, or a string that
// goes into the buffer.
struct Field {
  __u32 type;
  __u32 value;
  std::string text;
};

// The payload of an AUDIT_LIST_RULES reply for the rule of the exit list
// with `fields` (each compared with "=") and the system call `mask`, laid
// out as the kernel's audit_krule_to_data writes it.
std::vector<char> listed(const std::vector<Field>& fields,
                         const std::vector<__u32>& mask) {
  std::string strings;
  for (const Field& f : fields) strings += f.text;
  std::vector<char> payload(sizeof(audit_rule_data) + strings.size());
  audit_rule_data rule{};
  rule.flags = AUDIT_FILTER_EXIT;
  rule.action = AUDIT_ALWAYS;
  rule.field_count = fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    rule.fields[i] = fields[i].type;
    rule.values[i] =
        fields[i].text.empty() ? fields[i].value : fields[i].text.size();
    rule.fieldflags[i] = AUDIT_EQUAL;
  }
  for (std::size_t i = 0; i < mask.size(); ++i) rule.mask[i] = mask[i];
  rule.buflen = strings.size();
  std::memcpy(payload.data(), &rule, sizeof rule);
  std::memcpy(payload.data() + sizeof rule, strings.data(), strings.size());
  return payload;
}

std::string identity_of(const std::vector<char>& payload) {
  std::optional<std::string> identity =
      listed_rule(payload.data(), payload.size());
  EXPECT_TRUE(identity);
  return identity.value_or("");
}

// What the kernel lists for a watch: every system call but the top 16 bits
// of the mask, the syscall classes, which it keeps apart.
std::vector<__u32> watch_mask() {
  std::vector<__u32> mask(AUDIT_BITMASK_SIZE, 0xffffffffu);
  mask.back() = 0xffffu;
  return mask;
}

std::vector<Field> watch_fields(__u32 type, const std::string& path,
                                const std::string& key) {
  return {{type, 0, path},
          {AUDIT_PERM, AUDIT_PERM_WRITE | AUDIT_PERM_ATTR, ""},
          {AUDIT_FILTERKEY, 0, key}};
}

TEST(ListedRule, AWatchListedByTheKernelIsTheRuleParsedHere) {
  const std::string rule = "-w /etc/my\\ file -p wa -k /etc/my\\ file";
  const std::string parsed = check_rule(rule, "x86_64").identity;
  // A watch of a file, and of a directory, which the kernel lists as
  // AUDIT_DIR.
  for (__u32 type : {AUDIT_WATCH, AUDIT_DIR})
    EXPECT_EQ(
        identity_of(listed(watch_fields(type, "/etc/my file", "/etc/my file"),
                           watch_mask())),
        parsed)
        << type;
  // Another key, path or permission is another rule.
  EXPECT_NE(identity_of(listed(
                watch_fields(AUDIT_WATCH, "/etc/my file", "/etc/my\\ file"),
                watch_mask())),
            parsed);
  EXPECT_NE(identity_of(listed(
                watch_fields(AUDIT_WATCH, "/etc/my filf", "/etc/my file"),
                watch_mask())),
            parsed);
  std::vector<Field> write_only =
      watch_fields(AUDIT_WATCH, "/etc/my file", "/etc/my file");
  write_only[1].value = AUDIT_PERM_WRITE;
  EXPECT_NE(identity_of(listed(write_only, watch_mask())), parsed);
}

TEST(ListedRule, AnOpenRuleListedByTheKernelIsTheRuleParsedHere) {
  // open (2) and openat (257) of x86_64.
  std::vector<__u32> mask(AUDIT_BITMASK_SIZE, 0);
  mask[0] = 1u << 2;
  mask[257 / 32] |= 1u << (257 % 32);
  const std::vector<Field> fields = {{AUDIT_ARCH, AUDIT_ARCH_X86_64, ""},
                                     {AUDIT_WATCH, 0, "/etc/shadow"},
                                     {AUDIT_FILTERKEY, 0, "/etc/shadow"}};
  const std::string listing = identity_of(listed(fields, mask));
  for (const char* arch : {"b64", "x86_64"})
    EXPECT_EQ(listing,
              check_rule(std::string("-a always,exit -F arch=") + arch +
                             " -F path=/etc/shadow -S open,openat -k "
                             "/etc/shadow",
                         "x86_64")
                  .identity)
        << arch;
  EXPECT_NE(listing, check_rule("-a always,exit -F arch=b64 -F "
                                "path=/etc/shadow -S openat -k /etc/shadow",
                                "x86_64")
                         .identity);
}

TEST(ListedRule, APayloadShorterThanItsRuleIsNone) {
  std::vector<char> payload = listed(
      watch_fields(AUDIT_WATCH, "/etc/passwd", "/etc/passwd"), watch_mask());
  EXPECT_FALSE(listed_rule(payload.data(), payload.size() - 1));
  EXPECT_FALSE(listed_rule(payload.data(), sizeof(audit_rule_data) - 1));
  auto* rule = reinterpret_cast<audit_rule_data*>(payload.data());
  rule->field_count = AUDIT_MAX_FIELDS + 1;
  EXPECT_FALSE(listed_rule(payload.data(), payload.size()));
}

}  // namespace
}  // namespace tovik::audit
