// What the libaudit check of one audit rule costs: tovik::audit::check_rule
// on the rules that the file events store, built by the product's own rule
// functions, for the machines they are stored for. Prints one line per
// case: the median over several rounds of the time per rule.
//
//   audit_check_bench [--rounds N] [--seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audit/audit_check.h"
#include "audit/audit_rules.h"

namespace {

struct Case {
  const char* name;
  std::string rule;
  const char* machine;
};

std::vector<Case> cases() {
  using tovik::audit::escape_path;
  using tovik::audit::syscall_rule;
  using tovik::audit::watch_rule;
  const std::string plain = escape_path("/etc/passwd");
  std::string long_path = "/x/";
  for (int i = 0; i < 63; ++i) long_path += "a b ";
  long_path += "a";  // 256 bytes, 127 spaces
  const std::string escaped_long = escape_path(long_path);
  return {
      {"watch, /etc/passwd", watch_rule(plain), "x86_64"},
      {"watch, 256 bytes with 127 spaces", watch_rule(escaped_long), "x86_64"},
      {"open x86_64, /etc/passwd", syscall_rule("x86_64", "open,openat", plain),
       "x86_64"},
      {"open aarch64, /etc/passwd", syscall_rule("aarch64", "openat", plain),
       "aarch64"},
      {"open b64 on ppc64le, /etc/passwd",
       syscall_rule("b64", "open,openat", plain), "ppc64le"},
      {"open b32 on i686, /etc/passwd",
       syscall_rule("b32", "open,openat", plain), "i686"},
      {"open x86_64, 256 bytes with 127 spaces",
       syscall_rule("x86_64", "open,openat", escaped_long), "x86_64"},
      {"open b64 on riscv64 (refused)",
       syscall_rule("b64", "open,openat", plain), "riscv64"},
  };
}

// Nanoseconds per check of `c`, over about `seconds`.
double round_ns(const Case& c, double seconds) {
  using clock = std::chrono::steady_clock;
  long n = 0;
  const auto start = clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto now = start;
  std::size_t sink = 0;
  do {
    for (int i = 0; i < 100; ++i) {
      tovik::audit::RuleCheck check =
          tovik::audit::check_rule(c.rule, c.machine);
      sink += check.syscalls.size() + static_cast<std::size_t>(check.fault);
    }
    n += 100;
    now = clock::now();
  } while (now < end);
  if (sink == 0) std::fputs("", stderr);  // keeps the calls
  return std::chrono::duration<double, std::nano>(now - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  double seconds = 0.2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[i + 1]);
  }
  if (rounds < 1) rounds = 1;
  std::printf("libaudit check per rule (median of %d rounds of %.2f s)\n",
              rounds, seconds);
  for (const Case& c : cases()) {
    std::vector<double> ns;
    for (int r = 0; r < rounds; ++r) ns.push_back(round_ns(c, seconds));
    std::sort(ns.begin(), ns.end());
    std::printf("  %-42s %7.2f us\n", c.name, ns[ns.size() / 2] / 1000.0);
  }
  return 0;
}
