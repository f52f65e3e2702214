#include "audit/audit_check.h"

#include <libaudit.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

// libaudit's per-rule state, which auditctl resets in reset_vars().
extern "C" {
extern unsigned int _audit_elf;
extern int _audit_syscalladded;
extern int _audit_permadded;
extern int _audit_archadded;
extern int _audit_exeadded;
extern int _audit_filterfsadded;
}

namespace tovik::audit {
namespace {

void reset_vars() {
  _audit_elf = 0;
  _audit_syscalladded = 0;
  _audit_permadded = 0;
  _audit_archadded = 0;
  _audit_exeadded = 0;
  _audit_filterfsadded = 0;
}

// The library's number of the machine, or -1. A name with a NUL byte in it
// would be read up to the NUL, as another name: it names no machine.
int machine_number(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return -1;
  return audit_name_to_machine(std::string(name).c_str());
}

bool is_64bit(int machine) {
  return (audit_machine_to_elf(machine) & __AUDIT_ARCH_64BIT) != 0;
}

// Splits a rules-file line into words: a backslash before a space or a
// backslash stands for that character, an unescaped space ends a word.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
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

// One rule being read, and the machine it is read for.
class Reader {
 public:
  explicit Reader(std::string_view machine)
      : machine_(machine), data_(audit_rule_create_data()) {}
  ~Reader() { audit_rule_free_data(data_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void read(const std::vector<std::string>& words);
  RuleCheck& result() { return result_; }

 private:
  bool fail(RuleFault fault, std::string error, std::string detail = "") {
    result_.fault = fault;
    result_.error = std::move(error);
    result_.detail = std::move(detail);
    return false;
  }
  bool add_watch(std::string path);
  bool update_perms(const std::string& text);
  bool set_list(const std::string& text);
  bool add_field(const std::string& text);
  bool add_syscalls(const std::string& text);
  bool add_key(const std::string& text);
  bool resolve_bits(std::string& pair);
  void describe();

  std::string machine_;
  audit_rule_data* data_;
  int add_ = AUDIT_FILTER_UNSET;
  int action_ = AUDIT_ALWAYS;
  std::string key_;
  RuleCheck result_;
};

// The watch path checks of auditctl (check_path), then the trimming of
// trailing slashes, then the library's watch.
bool Reader::add_watch(std::string path) {
  if (add_ != AUDIT_FILTER_UNSET)
    return fail(RuleFault::kSyntax, "a rule is already given");
  if (path.size() >= PATH_MAX)
    return fail(RuleFault::kWatch, "watch path too long");
  if (path.empty() || path[0] != '/')
    return fail(RuleFault::kWatch, "watch path must start with '/'");
  path = trimmed_watch_path(path);
  if (path.size() - path.find_last_of('/') - 1 > NAME_MAX)
    return fail(RuleFault::kWatch, "base name of the watch path too long");
  if (audit_add_watch_dir(AUDIT_WATCH, &data_, path.c_str()) != 0)
    return fail(RuleFault::kWatch, "audit_add_watch_dir refused the path");
  add_ = AUDIT_FILTER_EXIT;
  result_.watch = true;
  return true;
}

bool Reader::update_perms(const std::string& text) {
  if (add_ == AUDIT_FILTER_UNSET)
    return fail(RuleFault::kSyntax,
                "permission option needs a watch given prior to it");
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
        perms = -1;
    }
  }
  if (text.size() > 4 || perms < 0)
    return fail(RuleFault::kPermission, "permission " + text + " is invalid");
  if (audit_update_watch_perms(data_, perms) != 0)
    return fail(RuleFault::kPermission,
                "audit_update_watch_perms refused " + text);
  return true;
}

// "-a list,action" in either order.
bool Reader::set_list(const std::string& text) {
  if (add_ != AUDIT_FILTER_UNSET)
    return fail(RuleFault::kSyntax, "a rule is already given");
  std::size_t comma = text.find(',');
  if (comma == std::string::npos)
    return fail(RuleFault::kList, "-a needs list,action: " + text);
  std::string first = text.substr(0, comma), second = text.substr(comma + 1);
  int list = audit_name_to_flag(first.c_str());
  int action = audit_name_to_action(second.c_str());
  if (list < 0 || action < 0) {
    list = audit_name_to_flag(second.c_str());
    action = audit_name_to_action(first.c_str());
  }
  if (list < 0 || action < 0)
    return fail(RuleFault::kList, "unknown list or action: " + text);
  add_ = list;
  action_ = action;
  return true;
}

// The 32-bit machine whose processes also run on the 64-bit `machine`
// (what "b32" names there, as audit_determine_machine has it), or nothing.
std::optional<int> partner_32bit(int machine) {
  switch (machine) {
    case MACH_86_64:
      return MACH_X86;
    case MACH_PPC64:
      return MACH_PPC;
    case MACH_S390X:
      return MACH_S390;
    case MACH_AARCH64:
      return MACH_ARM;
    default:
      return std::nullopt;
  }
}

// The value of an "arch" field pair, such as "b64" of "arch=b64", or
// nothing for another field or a pair without a value.
std::optional<std::string> arch_value(const std::string& pair) {
  std::size_t op = pair.find_first_of("!=<>&");
  if (op == std::string::npos || pair.compare(0, op, "arch") != 0)
    return std::nullopt;
  std::size_t value = pair.find_first_not_of("!=<>&", op);
  if (value == std::string::npos) return std::nullopt;
  return pair.substr(value);
}

// The library resolves "arch=b64" and "arch=b32" through uname(), that is
// for the machine this process runs on. Resolves them for `machine_` the
// way audit_determine_machine does (b32 on a 64-bit machine is its 32-bit
// partner; a machine without the bit level asked for has no mapping) and
// writes the AUDIT_ARCH_* number into the pair instead. Notes which machine
// the rule's system calls are of.
bool Reader::resolve_bits(std::string& pair) {
  std::optional<std::string> word = arch_value(pair);
  if (!word) return true;
  const bool b64 = strcasecmp(word->c_str(), "b64") == 0;
  if (!b64 && strcasecmp(word->c_str(), "b32") != 0) {
    result_.machine = *word;
    return true;
  }
  int machine = machine_number(machine_);
  if (machine < 0)
    return fail(RuleFault::kMachine, "machine type not found: " + machine_,
                machine_);
  result_.machine = machine_;
  if (!b64) {
    if (std::optional<int> partner = partner_32bit(machine)) {
      machine = *partner;
      result_.machine = audit_machine_to_name(machine);
    }
  }
  if (is_64bit(machine) != b64)
    return fail(RuleFault::kBitLevel,
                "requested bit level not supported by machine " + machine_,
                machine_);
  pair.replace(pair.size() - word->size(), std::string::npos,
               std::to_string(audit_machine_to_elf(machine)));
  return true;
}

bool Reader::add_field(const std::string& text) {
  if (add_ == AUDIT_FILTER_UNSET)
    return fail(RuleFault::kSyntax, "list must be given before field");
  std::string pair = text;
  if (!resolve_bits(pair)) return false;
  std::vector<char> copy(pair.begin(), pair.end());
  copy.push_back('\0');  // the library writes into its argument
  int rc =
      audit_rule_fieldpair_data(&data_, copy.data(), add_ & AUDIT_FILTER_MASK);
  if (rc != 0) {
    std::string error = "audit_rule_fieldpair_data refused " + text + " (" +
                        std::to_string(rc) + ")";
    // -4 machine type not found, -5 elf mapping not found: an "arch="
    // that names no machine the library knows.
    std::size_t op = pair.find_first_of("!=<>&");
    if (pair.compare(0, op, "arch") == 0 && (rc == -4 || rc == -5)) {
      std::size_t value = pair.find_first_not_of("!=<>&", op);
      return fail(RuleFault::kMachine, error,
                  value == std::string::npos ? "" : pair.substr(value));
    }
    return fail(RuleFault::kField, error);
  }
  __u32 last = data_->fields[data_->field_count - 1];
  if (last == AUDIT_PERM) _audit_permadded = 1;
  if (last == AUDIT_EXE) _audit_exeadded = 1;
  return true;
}

bool Reader::add_syscalls(const std::string& text) {
  if (add_ != AUDIT_FILTER_EXIT)
    return fail(RuleFault::kSyntax, "syscalls need the exit list");
  if (_audit_elf == 0) {
    // No "arch=" before: the machine's own, which auditctl would take
    // from uname().
    int machine = machine_number(machine_);
    if (machine < 0)
      return fail(RuleFault::kMachine, "machine type not found: " + machine_,
                  machine_);
    _audit_elf = audit_machine_to_elf(machine);
    result_.machine = machine_;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma - start);
    int rc = audit_rule_syscallbyname_data(data_, name.c_str());
    if (rc == -1)
      return fail(RuleFault::kSyscall,
                  "syscall name unknown on " + result_.machine + ": " + name,
                  name);
    if (rc != 0)
      return fail(RuleFault::kSyscall,
                  "audit_rule_syscallbyname_data refused " + name, name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  _audit_syscalladded = 1;
  return true;
}

bool Reader::add_key(const std::string& text) {
  if (!(_audit_syscalladded || _audit_permadded || _audit_exeadded ||
        _audit_filterfsadded) ||
      add_ == AUDIT_FILTER_UNSET)
    return fail(RuleFault::kSyntax,
                "key option needs a watch or syscall given prior to it");
  if (text.size() + key_.size() + (key_.empty() ? 0 : 1) > AUDIT_MAX_KEY_LEN)
    return fail(RuleFault::kKey, "key option exceeds size limit");
  if (text.find(static_cast<char>(AUDIT_KEY_SEPARATOR)) != std::string::npos)
    return fail(RuleFault::kKey, "key has an illegal character");
  if (!key_.empty()) key_ += static_cast<char>(AUDIT_KEY_SEPARATOR);
  key_ += text;
  return true;
}

void Reader::read(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') {
      fail(RuleFault::kSyntax, "parameter passed without an option: " + word);
      return;
    }
    char option = word[1];
    if (std::strchr("wpkaFS", option) == nullptr) {
      fail(RuleFault::kSyntax, "unknown option " + word);
      return;
    }
    std::string arg;
    if (word.size() > 2) {
      arg = word.substr(2);
    } else if (i + 1 < words.size()) {
      arg = words[++i];
    } else {
      fail(RuleFault::kSyntax,
           std::string("option -") + option + " requires an argument");
      return;
    }
    bool ok = false;
    switch (option) {
      case 'w':
        ok = add_watch(arg);
        break;
      case 'p':
        ok = update_perms(arg);
        break;
      case 'k':
        ok = add_key(arg);
        break;
      case 'a':
        ok = set_list(arg);
        break;
      case 'F':
        ok = add_field(arg);
        break;
      case 'S':
        ok = add_syscalls(arg);
        break;
    }
    if (!ok) return;
  }
  if (add_ == AUDIT_FILTER_UNSET) {
    fail(RuleFault::kSyntax, "no rule given");
    return;
  }
  if (!key_.empty() && !add_field("key=" + key_)) {
    result_.fault = RuleFault::kKey;
    return;
  }
  describe();
}

// What the library made of the rule, into result_.
void Reader::describe() {
  // auditctl hands the list and the action over beside the rule
  // (audit_add_rule_data); the kernel lists them in the rule.
  data_->flags = static_cast<__u32>(add_);
  data_->action = static_cast<__u32>(action_);
  result_.identity = rule_identity(*data_);
  int machine = -1;
  std::size_t offset = 0;
  for (__u32 i = 0; i < data_->field_count; ++i) {
    __u32 field = data_->fields[i], value = data_->values[i];
    switch (field) {
      case AUDIT_WATCH:
      case AUDIT_DIR:
      case AUDIT_FILTERKEY: {
        std::string text(data_->buf + offset, value);
        offset += value;
        (field == AUDIT_FILTERKEY ? result_.key : result_.path) = text;
        break;
      }
      case AUDIT_ARCH:
        machine = audit_elf_to_machine(value);
        result_.elf = value;
        break;
      case AUDIT_PERM: {
        std::string perm;
        if (value & AUDIT_PERM_READ) perm += 'r';
        if (value & AUDIT_PERM_WRITE) perm += 'w';
        if (value & AUDIT_PERM_EXEC) perm += 'x';
        if (value & AUDIT_PERM_ATTR) perm += 'a';
        result_.perm = perm;
        break;
      }
      default:
        break;
    }
  }
  bool all = true;
  for (__u32 word : data_->mask) all = all && word == 0xffffffffu;
  if (all) {
    result_.syscalls = {"all"};
    return;
  }
  if (machine < 0) machine = audit_elf_to_machine(_audit_elf);
  for (int n = 0; n < AUDIT_BITMASK_SIZE * 32; ++n) {
    if (!(data_->mask[n / 32] & (1u << (n % 32)))) continue;
    const char* name = audit_syscall_to_name(n, machine);
    result_.syscalls.push_back(name ? name : std::to_string(n));
  }
}

// The kernel takes the "path=" field of a rule as a watch of one name in a
// directory (audit_to_watch, then the lookup of the parent): it refuses a
// relative path, a trailing "/", and a last component "." or "..", with
// EINVAL. auditctl sends such a "-w" path as a directory watch when it is a
// directory, so for "-w" that depends on the filesystem.
void check_kernel_path(RuleCheck& result) {
  if (result.watch || !result.path) return;
  const std::string& path = *result.path;
  const std::size_t slash = path.find_last_of('/');
  std::string_view last = path;
  if (slash != std::string::npos) last.remove_prefix(slash + 1);
  if (path.empty() || path.front() != '/' || path.back() == '/' ||
      last == "." || last == "..") {
    result.fault = RuleFault::kKernelPath;
    result.error = "the kernel refuses the path field " + path;
  }
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool watch_parent_missing(const RuleCheck& check) {
  if (!check.ok() || !check.path) return false;
  const std::string& path = *check.path;
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;
  if (check.watch && is_directory(path)) return false;
  return !is_directory(slash == 0 ? "/" : path.substr(0, slash));
}

std::string trimmed_watch_path(std::string path) {
  // auditctl leaves "/" and "//" alone.
  if (path.size() > 2)
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

RuleCheck check_rule(std::string_view line, std::string_view machine) {
  // The library reports some refusals on standard error: the caller
  // reports them in its own words.
  set_aumessage_mode(MSG_QUIET, DBG_NO);
  reset_vars();
  Reader reader(machine);
  if (line.size() > kLineSize - 2) {
    reader.result().fault = RuleFault::kLineTooLong;
    reader.result().error = "line too long";
  } else if (line.find('\n') != std::string_view::npos) {
    // Written into a rules file, the rest would be a rule of its own: a
    // key "/etc/passwd\n-D" would delete every rule of the machine.
    reader.result().fault = RuleFault::kLineBreak;
    reader.result().error = "line feed inside the rule";
  } else {
    reader.read(split_words(line));
  }
  RuleCheck result = std::move(reader.result());
  if (result.ok()) check_kernel_path(result);
  reset_vars();
  return result;
}

bool for_other_machine(const RuleCheck& check, std::string_view machine) {
  if (!check.ok() || !check.elf) return false;
  const int own = machine_number(machine);
  // A machine that the library does not know has no AUDIT_ARCH_* that it
  // could write: every "arch=" names another one.
  if (own < 0) return true;
  if (*check.elf == audit_machine_to_elf(own)) return false;
  std::optional<int> partner = partner_32bit(own);
  return !partner || *check.elf != audit_machine_to_elf(*partner);
}

namespace {

// The words of `words` appended to `out` as bytes.
template <typename T>
void append_words(std::string& out, const T* words, std::size_t count) {
  out.append(reinterpret_cast<const char*>(words), count * sizeof(T));
}

}  // namespace

std::string rule_identity(const audit_rule_data& rule) {
  const __u32 count = rule.field_count;
  std::string id;
  const __u32 head[] = {rule.flags, rule.action, count, rule.buflen};
  append_words(id, head, std::size(head));
  __u32 mask[AUDIT_BITMASK_SIZE];
  std::copy(std::begin(rule.mask), std::end(rule.mask), mask);
  // The class bits, the highest of the mask.
  for (int i = 0; i < AUDIT_SYSCALL_CLASSES; ++i) {
    const int bit = AUDIT_BITMASK_SIZE * 32 - i - 1;
    mask[bit / 32] &= ~(1u << (bit % 32));
  }
  append_words(id, mask, AUDIT_BITMASK_SIZE);
  for (__u32 i = 0; i < count; ++i) {
    const __u32 field =
        rule.fields[i] == AUDIT_DIR ? AUDIT_WATCH : rule.fields[i];
    append_words(id, &field, 1);
  }
  append_words(id, rule.values, count);
  append_words(id, rule.fieldflags, count);
  id.append(rule.buf, rule.buflen);
  return id;
}

std::optional<OpenForm> open_form(std::string_view machine) {
  int number = machine_number(machine);
  if (number < 0) return std::nullopt;
  const bool has_open = audit_name_to_syscall("open", number) >= 0;
  return OpenForm{is_64bit(number) ? "b64" : "b32",
                  has_open ? "open,openat" : "openat"};
}

}  // namespace tovik::audit
