// audit_check: reads an audit rules file the way auditctl reads one, and
// has Debian's libaudit parse every rule, without the kernel, through the
// product's own rule reader (tovik::audit::check_rule). For tests.
//
//   audit_check [--machine NAME] [FILE]
//
// Reads FILE (standard input when none) line by line. Blank lines and
// comments are skipped; every other line prints one JSON object on standard
// output: {"line": N, "ok": true, "path": ..., "key": ..., "elf": ...,
// "perm": ..., "syscalls": [...]} with what the library made of the rule
// (elf: the AUDIT_ARCH_* code of an "arch=" field),
// or {"line": N, "ok": false, "error": ...}. Exits with 0 when every rule
// parsed, 1 when one did not, 2 on a usage or read error.
//
// --machine NAME reads the rules for the machine NAME ("arch=b64" and
// "arch=b32", and system calls without an "arch=", resolve for it); the
// default is the machine this runs on.
#include "audit/audit_check.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The JSON members after "line" for one rule line.
std::string check_line(const std::string& line, const std::string& machine) {
  tovik::audit::RuleCheck rule = tovik::audit::check_rule(line, machine);
  if (!rule.ok()) return "\"ok\": false, \"error\": " + json_string(rule.error);
  std::string out = "\"ok\": true";
  if (rule.path) out += ", \"path\": " + json_string(*rule.path);
  if (rule.key) out += ", \"key\": " + json_string(*rule.key);
  if (rule.elf) out += ", \"elf\": " + std::to_string(*rule.elf);
  if (rule.perm) out += ", \"perm\": " + json_string(*rule.perm);
  out += ", \"syscalls\": [";
  for (std::size_t i = 0; i < rule.syscalls.size(); ++i)
    out += (i ? ", " : "") + json_string(rule.syscalls[i]);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const char* file_name = nullptr;
  std::string machine;
  bool machine_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      machine = argv[++i];
      machine_given = true;
    } else if (file_name == nullptr && argv[i][0] != '-') {
      file_name = argv[i];
    } else {
      std::fprintf(stderr, "usage: audit_check [--machine NAME] [FILE]\n");
      return 2;
    }
  }
  if (!machine_given) {
    struct utsname host;
    if (uname(&host) != 0) {
      std::fprintf(stderr, "audit_check: uname: %s\n", std::strerror(errno));
      return 2;
    }
    machine = host.machine;
  }
  std::FILE* in = file_name ? std::fopen(file_name, "r") : stdin;
  if (in == nullptr) {
    std::fprintf(stderr, "audit_check: %s: %s\n", file_name,
                 std::strerror(errno));
    return 2;
  }

  int status = 0;
  char buf[tovik::audit::kLineSize];
  for (int line_no = 1; std::fgets(buf, sizeof buf, in); ++line_no) {
    std::string line(buf);
    std::string result;
    if (line.empty() || line.back() != '\n') {
      if (line.size() == sizeof buf - 1) {
        result = "\"ok\": false, \"error\": \"line too long\"";
        // Skip the rest of the line.
        int c;
        while ((c = std::fgetc(in)) != EOF && c != '\n') {
        }
      }
    } else {
      line.pop_back();
    }
    if (result.empty()) {
      std::size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line[start] == '#') continue;
      result = check_line(line, machine);
    }
    if (result.rfind("\"ok\": false", 0) == 0) status = 1;
    std::printf("{\"line\": %d, %s}\n", line_no, result.c_str());
  }
  if (std::ferror(in)) {
    std::fprintf(stderr, "audit_check: read error\n");
    return 2;
  }
  return status;
}
