// audit_check: reads an audit rules file the way auditctl reads one, and
// has Debian's libaudit parse every rule, without the kernel. For tests.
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
// As auditctl does: a backslash before a space stands for the space and
// two backslashes for one, and unescaped spaces separate the words; options
// take their argument from the next word (or the rest of their own); "-w"
// goes through the watch path checks and audit_add_watch_dir, "-p" through
// audit_update_watch_perms, "-a"/"-F"/"-S" through audit_name_to_flag,
// audit_name_to_action, audit_rule_fieldpair_data and
// audit_rule_syscallbyname_data with the arch that the rule gives (the
// machine's own when it gives none), "-k" keys are joined and added as the
// field "key=" at the end. The library's per-rule globals are reset before
// every rule. --machine NAME makes uname() report NAME as the machine, so
// that "arch=b64" can be checked as it resolves on another machine.
#include <libaudit.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// libaudit's per-rule state, which auditctl resets in reset_vars().
extern "C" {
extern unsigned int _audit_elf;
extern int _audit_syscalladded;
extern int _audit_permadded;
extern int _audit_archadded;
extern int _audit_exeadded;
extern int _audit_filterfsadded;
}

namespace {

const char* fake_machine = nullptr;

// auditctl reads a rules file into a buffer of this size.
constexpr size_t kLineSize = 6144;

}  // namespace

// libaudit resolves "b64" through uname(); this definition takes its calls.
extern "C" int uname(struct utsname* buf) {
  int rc = static_cast<int>(syscall(SYS_uname, buf));
  if (rc == 0 && fake_machine != nullptr) {
    std::strncpy(buf->machine, fake_machine, sizeof buf->machine - 1);
    buf->machine[sizeof buf->machine - 1] = '\0';
  }
  return rc;
}

namespace {

void reset_vars() {
  _audit_elf = 0;
  _audit_syscalladded = 0;
  _audit_permadded = 0;
  _audit_archadded = 0;
  _audit_exeadded = 0;
  _audit_filterfsadded = 0;
}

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

// Splits a rules-file line into words: a backslash before a space or a
// backslash stands for that character, an unescaped space ends a word.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size() &&
        (line[i + 1] == ' ' || line[i + 1] == '\\')) {
      word += line[++i];
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

struct Rule {
  audit_rule_data* data = audit_rule_create_data();
  int add = AUDIT_FILTER_UNSET;
  int action = -1;
  std::string key;
  ~Rule() { audit_rule_free_data(data); }
};

// The watch path checks of auditctl (check_path), then the trimming of
// trailing slashes, then the library's watch. Returns an error or "".
std::string add_watch(Rule& rule, std::string path) {
  if (path.size() >= PATH_MAX) return "watch path too long";
  if (path.empty() || path[0] != '/') return "watch path must start with '/'";
  size_t slash = path.find_last_of('/');
  std::string base = path.substr(slash + 1);
  if (base.empty() && path.size() > 1) {
    std::string trimmed = path.substr(0, path.find_last_not_of('/') + 1);
    base = trimmed.substr(trimmed.find_last_of('/') + 1);
  }
  if (base.size() > NAME_MAX) return "base name of the watch path too long";
  if (path.size() > 2 && path.back() == '/') {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  if (audit_add_watch_dir(AUDIT_WATCH, &rule.data, path.c_str()) != 0)
    return "audit_add_watch_dir refused the path";
  rule.add = AUDIT_FILTER_EXIT;
  rule.action = AUDIT_ALWAYS;
  return "";
}

std::string update_perms(Rule& rule, const std::string& text) {
  if (rule.add == AUDIT_FILTER_UNSET)
    return "permission option needs a watch given prior to it";
  if (text.size() > 4) return "permission " + text + " is invalid";
  int perms = 0;
  for (char c : text) {
    switch (c) {
      case 'r':
        perms |= AUDIT_PERM_READ;
        break;
      case 'w':
        perms |= AUDIT_PERM_WRITE;
        break;
      case 'x':
        perms |= AUDIT_PERM_EXEC;
        break;
      case 'a':
        perms |= AUDIT_PERM_ATTR;
        break;
      default:
        return "permission " + text + " is invalid";
    }
  }
  if (audit_update_watch_perms(rule.data, perms) != 0)
    return "audit_update_watch_perms refused " + text;
  return "";
}

// "-a list,action" in either order.
std::string set_list(Rule& rule, const std::string& text) {
  if (rule.add != AUDIT_FILTER_UNSET) return "a rule is already given";
  size_t comma = text.find(',');
  if (comma == std::string::npos) return "-a needs list,action: " + text;
  std::string first = text.substr(0, comma), second = text.substr(comma + 1);
  int list = audit_name_to_flag(first.c_str());
  int action = audit_name_to_action(second.c_str());
  if (list < 0 || action < 0) {
    list = audit_name_to_flag(second.c_str());
    action = audit_name_to_action(first.c_str());
  }
  if (list < 0 || action < 0) return "unknown list or action: " + text;
  rule.add = list;
  rule.action = action;
  return "";
}

std::string add_field(Rule& rule, const std::string& text) {
  if (rule.add == AUDIT_FILTER_UNSET) return "list must be given before field";
  std::vector<char> pair(text.begin(), text.end());
  pair.push_back('\0');  // the library writes into its argument
  int rc = audit_rule_fieldpair_data(&rule.data, pair.data(),
                                     rule.add & AUDIT_FILTER_MASK);
  if (rc != 0)
    return "audit_rule_fieldpair_data refused " + text + " (" +
           std::to_string(rc) + ")";
  __u32 last = rule.data->fields[rule.data->field_count - 1];
  if (last == AUDIT_PERM) _audit_permadded = 1;
  if (last == AUDIT_EXE) _audit_exeadded = 1;
  return "";
}

std::string add_syscalls(Rule& rule, const std::string& text) {
  if (rule.add != AUDIT_FILTER_EXIT) return "syscalls need the exit list";
  if (_audit_elf == 0) {
    int machine = audit_detect_machine();
    if (machine < 0) return "machine not known to libaudit";
    _audit_elf = audit_machine_to_elf(machine);
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma - start);
    int rc = audit_rule_syscallbyname_data(rule.data, name.c_str());
    if (rc == -1) return "syscall name unknown: " + name;
    if (rc != 0) return "audit_rule_syscallbyname_data refused " + name;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  _audit_syscalladded = 1;
  return "";
}

std::string add_key(Rule& rule, const std::string& text) {
  if (!(_audit_syscalladded || _audit_permadded || _audit_exeadded ||
        _audit_filterfsadded) ||
      rule.add == AUDIT_FILTER_UNSET)
    return "key option needs a watch or syscall given prior to it";
  if (text.size() + rule.key.size() + (rule.key.empty() ? 0 : 1) >
      AUDIT_MAX_KEY_LEN)
    return "key option exceeds size limit";
  if (text.find(static_cast<char>(AUDIT_KEY_SEPARATOR)) != std::string::npos)
    return "key has an illegal character";
  if (!rule.key.empty()) rule.key += static_cast<char>(AUDIT_KEY_SEPARATOR);
  rule.key += text;
  return "";
}

// What the library made of a rule, as JSON members.
std::string describe(const audit_rule_data* data) {
  std::string out;
  int machine = -1;
  size_t offset = 0;
  for (__u32 i = 0; i < data->field_count; ++i) {
    __u32 field = data->fields[i], value = data->values[i];
    switch (field) {
      case AUDIT_WATCH:
      case AUDIT_DIR:
      case AUDIT_FILTERKEY: {
        std::string text(data->buf + offset, value);
        offset += value;
        out += field == AUDIT_FILTERKEY ? ", \"key\": " : ", \"path\": ";
        out += json_string(text);
        break;
      }
      case AUDIT_ARCH:
        machine = audit_elf_to_machine(value);
        out += ", \"elf\": " + std::to_string(value);
        break;
      case AUDIT_PERM: {
        std::string perm;
        if (value & AUDIT_PERM_READ) perm += 'r';
        if (value & AUDIT_PERM_WRITE) perm += 'w';
        if (value & AUDIT_PERM_EXEC) perm += 'x';
        if (value & AUDIT_PERM_ATTR) perm += 'a';
        out += ", \"perm\": " + json_string(perm);
        break;
      }
      default:
        break;
    }
  }
  bool all = true;
  for (__u32 word : data->mask) all = all && word == 0xffffffffu;
  out += ", \"syscalls\": [";
  if (all) {
    out += "\"all\"";
  } else {
    if (machine < 0) machine = audit_elf_to_machine(_audit_elf);
    bool first = true;
    for (int n = 0; n < AUDIT_BITMASK_SIZE * 32; ++n) {
      if (!(data->mask[n / 32] & (1u << (n % 32)))) continue;
      const char* name = audit_syscall_to_name(n, machine);
      out += first ? "" : ", ";
      out += json_string(name ? name : std::to_string(n));
      first = false;
    }
  }
  return out + "]";
}

// Parses one rule line; returns the JSON members after "line".
std::string check_line(const std::string& line) {
  reset_vars();
  Rule rule;
  std::vector<std::string> words = split_words(line);
  std::string error;
  for (size_t i = 0; i < words.size() && error.empty(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') {
      error = "parameter passed without an option: " + word;
      break;
    }
    char option = word[1];
    if (std::strchr("wpkaFS", option) == nullptr) {
      error = "unknown option " + word;
      break;
    }
    std::string arg;
    if (word.size() > 2) {
      arg = word.substr(2);
    } else if (i + 1 < words.size()) {
      arg = words[++i];
    } else {
      error = std::string("option -") + option + " requires an argument";
      break;
    }
    switch (option) {
      case 'w':
        error = rule.add != AUDIT_FILTER_UNSET ? "a rule is already given"
                                               : add_watch(rule, arg);
        break;
      case 'p':
        error = update_perms(rule, arg);
        break;
      case 'k':
        error = add_key(rule, arg);
        break;
      case 'a':
        error = set_list(rule, arg);
        break;
      case 'F':
        error = add_field(rule, arg);
        break;
      case 'S':
        error = add_syscalls(rule, arg);
        break;
    }
  }
  if (error.empty() && rule.add == AUDIT_FILTER_UNSET) error = "no rule given";
  if (error.empty() && !rule.key.empty())
    error = add_field(rule, "key=" + rule.key);
  if (!error.empty()) return "\"ok\": false, \"error\": " + json_string(error);
  return "\"ok\": true" + describe(rule.data);
}

}  // namespace

int main(int argc, char** argv) {
  const char* file_name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      fake_machine = argv[++i];
    } else if (file_name == nullptr && argv[i][0] != '-') {
      file_name = argv[i];
    } else {
      std::fprintf(stderr, "usage: audit_check [--machine NAME] [FILE]\n");
      return 2;
    }
  }
  std::FILE* in = file_name ? std::fopen(file_name, "r") : stdin;
  if (in == nullptr) {
    std::fprintf(stderr, "audit_check: %s: %s\n", file_name,
                 std::strerror(errno));
    return 2;
  }
  set_aumessage_mode(MSG_QUIET, DBG_NO);

  int status = 0;
  char buf[kLineSize];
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
      size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line[start] == '#') continue;
      result = check_line(line);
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
