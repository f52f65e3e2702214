#include "run/audit_trail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tovik::trail {
namespace {

struct MessageCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // The operations in order, then an optional flag that is true when the run failed.
  Run run;
  const char* audit;  // audit_message
  const char* log;    // syslog_message after "alice "
};

// The values of libaudit's encoding: between double quotes when plain,
// else the bytes in upper-case hexadecimal.
const MessageCase kMessages[] = {
    {"disable_two",
     {{{"disable", {"login-failed", "user-login"}, ""}}},
     "op=disable events=\"login-failed,user-login\"",
     "disabled login-failed, user-login"},
    {"enable_failed",
     {{{"enable", {"a"}, ""}}, true},
     "op=enable events=\"a\"",
     "enabled a (failed)"},
    {"priority",
     {{{"priority", {"file-opened"}, "notice"}}},
     "op=priority events=\"file-opened\"",
     "set the syslog priority of file-opened to notice"},
    {"facility",
     {{{"facility", {"a", "b"}, "authpriv"}}},
     "op=facility events=\"a,b\"",
     "set the syslog facility of a, b to authpriv"},
    {"properties",
     {{{"properties", {"modifying-file"}, "paths"}}},
     "op=properties events=\"modifying-file\"",
     "set paths of modifying-file"},
    {"import_no_events",
     {{{"import", {}, "/root/events.conf"}}},
     "op=import events=?",
     "imported /root/events.conf"},
    {"import_events",
     {{{"import", {"a", "b"}, "/root/e.conf"}}},
     "op=import events=\"a,b\"",
     "imported /root/e.conf, changing a, b"},
    {"restart",
     {{{"restart", {}, ""}}},
     "op=restart events=?",
     "restarted syslog-ng and auditd"},
    // Several operations: one record, the events once each, in the order
    // of the changes.
    {"three_operations",
     {{{"properties", {"x"}, "s/p"},
       {"priority", {"x", "y"}, "err"},
       {"enable", {"y", "z"}, ""}}},
     "op=properties,priority,enable events=\"x,y,z\"",
     "set s/p of x; set the syslog priority of x, y to err; enabled y, z"},
    {"space_is_encoded",
     {{{"enable", {"my event"}, ""}}},
     "op=enable events=6D79206576656E74",
     "enabled my event"},
    {"quote_is_encoded",
     {{{"disable", {"a\"b"}, ""}}},
     "op=disable events=612262",
     "disabled a\"b"},
    {"non_ascii_is_encoded",
     {{{"enable", {"\xd0\xb2"}, ""}}},
     "op=enable events=D0B2",
     "enabled \xd0\xb2"},
    // A line feed in a name cannot start a forged line of the log.
    {"control_characters",
     {{{"priority", {"a\nDec 25 tovik-vigil: root enabled b"}, "x\\y\t"}}},
     "op=priority events=610A4465632032352074"
     "6F76696B2D766967696C3A20726F6F7420656E61626C65642062",
     "set the syslog priority of a\\x0aDec 25 tovik-vigil: root enabled b to "
     "x\\x5cy\\x09"},
    // Bytes that are no valid UTF-8 come as \xNN, so that the log stays
    // readable: a byte of an argument, a lead byte cut short, an overlong
    // form, a surrogate.
    {"byte_not_utf8",
     {{{"import", {}, "caf\xff.json"}}},
     "op=import events=?",
     "imported caf\\xff.json"},
    {"sequence_cut_short",
     {{{"enable", {"a\xe2\x82"}, ""}}},
     "op=enable events=61E282",
     "enabled a\\xe2\\x82"},
    {"overlong_slash",
     {{{"enable", {"\xc0\xaf"}, ""}}},
     "op=enable events=C0AF",
     "enabled \\xc0\\xaf"},
    {"surrogate",
     {{{"enable", {"\xed\xa0\x80"}, ""}}},
     "op=enable events=EDA080",
     "enabled \\xed\\xa0\\x80"},
    // C1 controls and the line separators as \uNNNN: no byte of theirs can
    // be mistaken for one of the \xNN above.
    {"c1_and_separators",
     {{{"enable",
        {"a\xc2\x85"
         "b\xc2\x9b"
         "2J\xe2\x80\xa8"
         "c\xe2\x80\xa9"},
        ""}}},
     "op=enable events=61C28562C29B324AE280A863E280A9",
     "enabled a\\u0085b\\u009b2J\\u2028c\\u2029"},
    // Valid UTF-8 beyond them stays as it is, up to four bytes.
    {"valid_utf8_stays",
     {{{"enable", {"\xc2\xa0\xe2\x80\xaa\xf0\x9f\x98\x80"}, ""}}},
     "op=enable events=C2A0E280AAF09F9880",
     "enabled \xc2\xa0\xe2\x80\xaa\xf0\x9f\x98\x80"},
};

// Needs no setup; it only ties the row type to the parameterized test.
class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, AuditRecordAndLogLine) {
  const MessageCase& c = GetParam();
  // The audit text has no mark for failure: the failed enable gives a plain "op=enable", and only
  // the log line ends in "(failed)".
  EXPECT_EQ(audit_message(c.run), c.audit);
  // The log line escapes single bytes where the audit text turns the whole value into hexadecimal:
  // a line feed becomes \x0a, and a backslash \x5c, so that a literal backslash cannot be mistaken
  // for an escape.
  EXPECT_EQ(syslog_message("alice", c.run), std::string("alice ") + c.log);
}

INSTANTIATE_TEST_SUITE_P(Trail, Messages, ::testing::ValuesIn(kMessages),
                         [](const ::testing::TestParamInfo<MessageCase>& info) {
                           return std::string(info.param.name);
                         });

struct WhoCase {
  const char* name;
  // Printed as a number only when there is no login name: 4321 gives "auid=4321", while 0 with the
  // name "root" gives "root".
  uid_t auid;
  std::optional<std::string> login;
  // Null and empty both mean no sudo. A name equal to the login shortens the text to "(sudo)";
  // without a login name it is spelled out even when it equals the number.
  const char* sudo_user;
  const char* who;
};

// The kernel's value for a process without a login session. It must read "unset", not 4294967295.
const uid_t kUnset = static_cast<uid_t>(-1);

const WhoCase kWho[] = {
    {"login", 1000, "alice", nullptr, "alice"},
    {"sudo_same_user", 1000, "alice", "alice", "alice (sudo)"},
    {"sudo_other_user", 1000, "alice", "bob", "alice (sudo by bob)"},
    {"empty_sudo_user", 1000, "alice", "", "alice"},
    {"no_login_session", kUnset, std::nullopt, nullptr, "auid=unset"},
    {"no_login_session_sudo", kUnset, std::nullopt, "bob",
     "auid=unset (sudo by bob)"},
    {"login_without_name", 4321, std::nullopt, nullptr, "auid=4321"},
    {"login_without_name_sudo", 4321, std::nullopt, "4321",
     "auid=4321 (sudo by 4321)"},
    {"root_login", 0, "root", nullptr, "root"},
    {"forged_sudo_user", 1000, "alice", "x\ny", "alice (sudo by x\\x0ay)"},
};

class Who : public ::testing::TestWithParam<WhoCase> {};

TEST_P(Who, Text) {
  const WhoCase& c = GetParam();
  EXPECT_EQ(who(c.auid, c.login, c.sudo_user), c.who);
}

INSTANTIATE_TEST_SUITE_P(Trail, Who, ::testing::ValuesIn(kWho),
                         [](const ::testing::TestParamInfo<WhoCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SyslogFrame, AuthprivNoticeOrWarningInLocalTime) {
  // tzset must follow each change of TZ for the conversion to local time to pick it up. The
  // setting outlives this test in the process.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-05 03:00:07 UTC: a day of one digit is padded with a space.
  const time_t when = 1796439607;
  // The priority is facility times 8 plus severity: authpriv is 10 and notice 5, so 85. The failed
  // run below is a warning, 4, so 84.
  EXPECT_EQ(syslog_frame("alice enabled a", false, when, 4711),
            "<85>Dec  5 03:00:07 tovik-vigil[4711]: alice enabled a");
  EXPECT_EQ(syslog_frame("alice enabled a (failed)", true, when, 4711),
            "<84>Dec  5 03:00:07 tovik-vigil[4711]: alice enabled a (failed)");
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  // Thirty days on is January 4, 03:00:07 UTC, and Tokyo is nine hours ahead, hence 12:00:07. A
  // frame that ignored the new zone would still show 03.
  EXPECT_EQ(syslog_frame("m", false, when + 86400 * 30, 1),
            "<85>Jan  4 12:00:07 tovik-vigil[1]: m");
}

}  // namespace
}  // namespace tovik::trail
