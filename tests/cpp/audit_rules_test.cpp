#include "audit/audit_rules.h"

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

TEST(PathFault, FirstFaultInOrder) {
  EXPECT_EQ(path_fault("/etc/my file"), PathFault::kNone);
  EXPECT_EQ(path_fault("/"), PathFault::kNone);
  EXPECT_EQ(path_fault(""), PathFault::kEmpty);
  EXPECT_EQ(path_fault("etc/passwd"), PathFault::kNotAbsolute);
  EXPECT_EQ(path_fault(" /etc"), PathFault::kNotAbsolute);
  // Relative and holding a control character: not absolute comes first.
  EXPECT_EQ(path_fault("etc\n"), PathFault::kNotAbsolute);
  EXPECT_EQ(path_fault("/etc/\xff\n"), PathFault::kControlCharacter);
}

TEST(PathFault, ControlCharacters) {
  for (int code = 0; code < 0x20; ++code) {
    std::string path = "/a";
    path.push_back(static_cast<char>(code));
    EXPECT_EQ(path_fault(path), PathFault::kControlCharacter) << code;
  }
  EXPECT_EQ(path_fault("/a\x7f"), PathFault::kControlCharacter);
  EXPECT_EQ(path_fault(std::string("/a\0b", 4)), PathFault::kControlCharacter);
  // U+0080 and U+00A0 are no control characters of the rule line.
  EXPECT_EQ(path_fault("/a\xc2\x80\xc2\xa0"), PathFault::kNone);
}

TEST(PathFault, WhatTheRuleSyntaxCannotCarry) {
  // A backslash stands for itself unless auditctl reads it as an escape.
  EXPECT_EQ(path_fault("/tmp/a\\b"), PathFault::kNone);
  EXPECT_EQ(path_fault("/tmp/a\\\\b"), PathFault::kEscape);
  EXPECT_EQ(path_fault("/tmp/a\\ b"), PathFault::kEscape);
  EXPECT_EQ(path_fault("/tmp/a\\"), PathFault::kEscape);
  for (const char* path : {"/a!=b", "/a>=b", "/a<=b", "/a&=b"})
    EXPECT_EQ(path_fault(path), PathFault::kOperator) << path;
  EXPECT_EQ(path_fault("/tmp/a=b<c>d&e!"), PathFault::kNone);
}

TEST(PathFault, LengthCountsBytes) {
  EXPECT_EQ(path_fault("/" + std::string(255, 'a')), PathFault::kNone);
  EXPECT_EQ(path_fault("/" + std::string(256, 'a')), PathFault::kTooLong);
  std::string cyrillic = "/";
  for (int i = 0; i < 127; ++i) cyrillic += "\xd1\x8f";     // U+044F
  EXPECT_EQ(path_fault(cyrillic + "a"), PathFault::kNone);  // 256 bytes
  EXPECT_EQ(path_fault(cyrillic + "\xd1\x8f"), PathFault::kTooLong);
}

TEST(PathFault, NotUtf8BeforeTooLong) {
  EXPECT_EQ(path_fault("/etc/\xed\xb3\xbf"), PathFault::kNotUtf8);
  EXPECT_EQ(path_fault("/" + std::string(300, 'a') + "\xff"),
            PathFault::kNotUtf8);
}

TEST(IsUtf8, WellFormedSequencesOnly) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("plain"));
  EXPECT_TRUE(is_utf8("\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb"));  // файл
  EXPECT_TRUE(is_utf8("\xe0\xa0\x80"));                      // U+0800
  EXPECT_TRUE(is_utf8("\xed\x9f\xbf"));                      // U+D7FF
  EXPECT_TRUE(is_utf8("\xee\x80\x80"));                      // U+E000
  EXPECT_TRUE(is_utf8("\xf0\x90\x80\x80"));                  // U+10000
  EXPECT_TRUE(is_utf8("\xf4\x8f\xbf\xbf"));                  // U+10FFFF

  EXPECT_FALSE(is_utf8("\x80"));              // stray continuation
  EXPECT_FALSE(is_utf8("\xff"));              // never in UTF-8
  EXPECT_FALSE(is_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_utf8("\xc1\xbf"));          // overlong
  EXPECT_FALSE(is_utf8("\xe0\x9f\xbf"));      // overlong below U+0800
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));      // U+D800, a surrogate
  EXPECT_FALSE(is_utf8("\xed\xbf\xbf"));      // U+DFFF, a surrogate
  EXPECT_FALSE(is_utf8("\xf0\x8f\xbf\xbf"));  // overlong below U+10000
  EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_utf8("\xf5\x80\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_utf8("\xd1"));              // cut short at the end
  EXPECT_FALSE(is_utf8("\xe2\x82"));          // cut short at the end
  EXPECT_FALSE(is_utf8("\xe2\x82\x61"));      // cut short by an "a"
  EXPECT_FALSE(is_utf8("\xf0\x90\x80"));      // cut short at the end
}

}  // namespace
}  // namespace tovik::audit
