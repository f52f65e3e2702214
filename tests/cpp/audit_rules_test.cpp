#include "audit_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tovik::audit {
namespace {

TEST(EscapePath, EverySpaceGetsABackslash) {
  EXPECT_EQ(escape_path("/etc/passwd"), "/etc/passwd");
  EXPECT_EQ(escape_path("/etc/my file"), "/etc/my\\ file");
  EXPECT_EQ(escape_path("/a  b "), "/a\\ \\ b\\ ");
  // Only spaces: tabs and backslashes stay as they are.
  EXPECT_EQ(escape_path("/a\tb\\c"), "/a\tb\\c");
}

TEST(WatchRule, PathIsWatchedAndKey) {
  EXPECT_EQ(watch_rule("/etc/my\\ file"),
            "-w /etc/my\\ file -p wa -k /etc/my\\ file");
}

TEST(OpenRules, TableOrderAndTexts) {
  const auto& rules = open_rules();
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_STREQ(rules[0].machine, "b64");
  EXPECT_STREQ(rules[1].machine, "x86_64");
  EXPECT_STREQ(rules[2].machine, "aarch64");
  EXPECT_STREQ(rules[3].machine, "armv7l");
  EXPECT_EQ(rules[0].rule("/p"),
            "-a always,exit -F arch=b64 -F path=/p -S open,openat -k /p");
  EXPECT_EQ(rules[1].rule("/p"),
            "-a always,exit -F arch=x86_64 -F path=/p -S open,openat -k /p");
  EXPECT_EQ(rules[2].rule("/p"),
            "-a always,exit -F arch=aarch64 -F path=/p -S openat -k /p");
  EXPECT_EQ(rules[3].rule("/p"),
            "-a always,exit -F arch=armv7l -F path=/p -S open,openat -k /p");
}

}  // namespace
}  // namespace tovik::audit
