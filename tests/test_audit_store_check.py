"""What the file events store is what auditctl loads on the machine.

Every stored audit rule is parsed back by the tests' rules-file checker
(tests/audit_check, the product's own libaudit reader) for the machine that
__arch names, and must read back as its path and key with the arch and the
system calls of that machine. A VALUE with a rule that would not load is
refused whole: augenrules stops at the first rule auditctl refuses.
"""
import json
import subprocess

import pytest

from world import BUILD, RESTARTS

CHECKER = BUILD / "tests" / "audit_check" / "audit_check"
FILE_EVENTS = ("modifying-file", "modifying-directory", "file-opened")

# The machine names on which file-opened rules load, with the AUDIT_ARCH_*
# and the system calls that their rule must resolve to there. i686 has no
# 64-bit partner ("b32"), armv8l resolves to arm64, which has no open; the
# library matches machine names without regard to case.
LOADS = {
    "x86_64": (0xC000003E, ["open", "openat"]),
    "aarch64": (0xC00000B7, ["openat"]),
    "armv7l": (0x40000028, ["open", "openat"]),
    "i686": (0x40000003, ["open", "openat"]),
    "armv8l": (0xC00000B7, ["openat"]),
    "ppc64le": (0xC0000015, ["open", "openat"]),
    "s390x": (0x80000016, ["open", "openat"]),
    "X86_64": (0xC000003E, ["open", "openat"]),
}
# Machine names that Debian 12's libaudit has no mapping for, and odd ones:
# no file-opened rule loads there.
UNKNOWN = ["mips64", "aarch64_be", "riscv64", "e2k", "", "b64", "x86_64 ", "arm64"]

# The kinds of paths that a file event takes ("/" and a trailing "/" only
# the watch events: see WATCH_ONLY).
PATHS = {
    "plain": "/etc/passwd",
    "space": "/etc/my file",
    "two-spaces": "/srv/a  b",
    "trailing-space": "/tmp/trailing ",
    "cyrillic": "/var/log/журнал.log",
    "emoji": "/tmp/emoji-😀",
    "quotes": "/tmp/a'b\"c",
    "comma-hash": "/srv/a,b #c",
    "operator-like": "/tmp/a=b<c>d&e",
    "single-backslash": "/tmp/a\\b",
    "256-bytes-spaces": "/x/" + "a b " * 63 + "a",
    "256-bytes-cyrillic": "/" + "я" * 127 + "a",
}


def check(rules, machine):
    """The checker's reading of each rule for `machine`, one per rule."""
    text = "".join(rule + "\n" for rule in rules).encode("utf-8")
    proc = subprocess.run([str(CHECKER), "--machine", machine], input=text,
                          capture_output=True, timeout=60)
    assert proc.returncode in (0, 1), proc.stderr
    results = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]
    assert len(results) == len(rules), results
    return [{k: v for k, v in r.items() if k != "line"} for r in results]


def expected(event, path, machine):
    if event != "file-opened":
        # auditctl drops trailing slashes from a watch path longer than two
        # bytes; the key stays.
        return {"ok": True, "path": path if len(path) <= 2 else path.rstrip("/"), "key": path,
                "perm": "wa", "syscalls": ["all"]}
    elf, syscalls = LOADS[machine]
    return {"ok": True, "path": path, "key": path, "elf": elf, "syscalls": syscalls}


@pytest.fixture
def files(world):
    world.group("files")
    for event in FILE_EVENTS:
        world.event("files", event)
    world.group("accounts")
    world.event("accounts", "user-login")
    return world


def set_paths(world, events, value, arch, **kwargs):
    return world.run("-E", *events, "--properties", "", "paths", value,
                     TOVIK_ARCH=arch, **kwargs)


def stored_rules(result):
    return {call[1]: json.loads(call[4]) for call in result.changes
            if call[0] == "set_event_param" and call[3] == "message-audit-rules"}


WATCH_ONLY = {"root": "/", "two-slashes": "//", "trailing-slash": "/etc/ssh/",
              "dot": "/etc/.", "dotdot-last": "/etc/.."}

# The two watch events make the same "-w" rules, which the kernel takes
# once: each is set in a command of its own, with nothing stored for the
# other.
COMMANDS = (["modifying-file", "file-opened"], ["modifying-directory"])


@pytest.mark.parametrize("machine", LOADS)
def test_every_stored_rule_loads_on_the_machine(files, machine):
    # Each path twice, in an array and as member names: one rule per path.
    paths = list(PATHS.values())
    for value in (paths + paths[::-1], {p: None for p in paths}):
        text = json.dumps(value, ensure_ascii=False)
        stored = {}
        for events in COMMANDS:
            files.current({})
            result = set_paths(files, events, text, machine)
            assert (result.status, result.out, result.stderr) == (0, "", b""), result
            assert result.restarts == RESTARTS
            stored.update(stored_rules(result))
            # The VALUE itself is stored as typed.
            assert [c[4] for c in result.changes if c[3] == "paths"] == [text] * len(events)
        assert sorted(stored) == sorted(FILE_EVENTS)
        for event, rules in stored.items():
            assert len(rules) == len(paths), (event, rules)
            assert check(rules, machine) == [expected(event, p, machine) for p in paths], event


@pytest.mark.parametrize("path", WATCH_ONLY.values(), ids=WATCH_ONLY.keys())
def test_watch_only_paths_are_watched_and_not_opened(files, path):
    value = json.dumps([path])
    result = set_paths(files, ["modifying-file"], value, "x86_64")
    assert (result.status, result.out) == (0, ""), result
    assert check(stored_rules(result)["modifying-file"], "x86_64") == \
        [expected("modifying-file", path, "x86_64")]
    result = set_paths(files, ["file-opened"], value, "x86_64")
    assert result.out == (f"Invalid VALUE: {value} (the kernel refuses a path field that "
                          'is relative or ends in "/", "/." or "/..")\n')
    assert result.changes == []


@pytest.mark.parametrize("machine", UNKNOWN)
def test_no_file_opened_rule_where_libaudit_knows_no_machine(files, machine):
    value = '["/etc/passwd"]'
    result = set_paths(files, ["user-login", "modifying-file", "file-opened"], value, machine)
    assert (result.status, result.stderr) == (0, b"")
    assert result.out == (f"Invalid VALUE: {value} "
                          f"(libaudit does not know the machine {machine!r})\n")
    assert result.changes == [] and result.restarts == []
    # The watch rules do not depend on the machine: they load there.
    for event in ("modifying-file", "modifying-directory"):
        files.current({})
        result = set_paths(files, [event], json.dumps(list(PATHS.values()), ensure_ascii=False),
                           machine)
        assert (result.status, result.out) == (0, ""), result
        assert check(stored_rules(result)[event], machine) == \
            [expected(event, p, machine) for p in PATHS.values()]


@pytest.mark.parametrize("value, reason", [
    ('"etc/passwd"', "path is not absolute"),
    ('["/etc/passwd", "/tmp/a!=b"]', "path holds !=, >=, <= or &=, which auditctl reads as an operator"),
    ('["/etc/passwd", 5]', "<class 'int'>"),
], ids=["relative", "operator", "not-a-string"])
def test_the_specific_reasons_come_before_the_library(files, value, reason):
    result = set_paths(files, ["file-opened"], value, "riscv64")
    assert result.out == f"Invalid VALUE: {value} ({reason})\n"
    assert result.changes == []


# The watch rule of "/etc/my file" as the class writes it, and the longest
# line that auditctl reads from a rules file (6144 bytes with its line feed
# and the NUL).
WATCH_FORM = "-w {p} -p wa -k {p}"
WATCH_LENGTH = len(WATCH_FORM.format(p="/etc/my\\ file"))
LONGEST_LINE = 6142

# Rule functions that a class table may hold, and why libaudit refuses
# what they make (P: the escaped path). The table is the class's, so the
# library's reading is the last word on whatever it yields.
TABLE_RULES = {
    "unknown-syscall": ("x86_64", "-a always,exit -F arch=x86_64 -F path={p} -S nosuchcall -k {p}",
                        "the machine 'x86_64' has no system call 'nosuchcall'"),
    "no-open-on-aarch64": ("aarch64", "-a always,exit -F arch=aarch64 -F path={p} -S open -k {p}",
                           "the machine 'aarch64' has no system call 'open'"),
    "b64-on-i686": ("i686", "-a always,exit -F arch=b64 -F path={p} -S open -k {p}",
                    "libaudit has no rules of this bit level for the machine 'i686'"),
    "b32-on-ppc64le": ("ppc64le", "-a always,exit -F arch=b32 -F path={p} -S open -k {p}",
                       "libaudit has no rules of this bit level for the machine 'ppc64le'"),
    "unknown-arch": ("x86_64", "-a always,exit -F arch=riscv64 -F path={p} -S openat -k {p}",
                     "libaudit does not know the machine 'riscv64'"),
    # The kernel would load these, and they would never match.
    "other-machine": ("x86_64", "-a always,exit -F arch=aarch64 -F path={p} -S openat -k {p}",
                      "the rule is for another machine ('aarch64') than this one ('x86_64'); "
                      "it would never match here"),
    "64-bit-on-its-32-bit-partner": (
        "armv7l", "-a always,exit -F arch=aarch64 -F path={p} -S openat -k {p}",
        "the rule is for another machine ('aarch64') than this one ('armv7l'); "
        "it would never match here"),
    "no-open-of-another-machine": (
        "x86_64", "-a always,exit -F arch=aarch64 -F path={p} -S open -k {p}",
        "the machine 'aarch64' has no system call 'open'"),
    "other-key": ("x86_64", "-w {p} -p wa -k other", "libaudit reads another path or key from the rule"),
    "no-key": ("x86_64", "-w {p} -p wa", "libaudit reads another path or key from the rule"),
    "other-path": ("x86_64", "-w /etc -p wa -k {p}", "libaudit reads another path or key from the rule"),
    "unknown-field": ("x86_64", "-a always,exit -F nosuchfield=1 -S openat -k {p}",
                      "libaudit refuses a field of the rule"),
    "unknown-list": ("x86_64", "-a never,nowhere -F path={p} -k {p}",
                     "libaudit knows no such rule list or action"),
    "not-an-option": ("x86_64", "watch {p}", "auditctl cannot read the options of the rule"),
    "bad-permission": ("x86_64", "-w {p} -p z -k {p}", "libaudit refuses the permissions of the watch"),
    "relative-watch": ("x86_64", "-w etc{p} -p wa -k {p}", "libaudit refuses the watch path"),
    "key-too-long": ("x86_64", "-w {p} -p wa -k {p} -k " + "k" * 250, "libaudit refuses the key of the rule"),
    "line-too-long": ("x86_64", "-w {p} -p wa -k {p}" + " " * 6200,
                      "the rule is longer than a line of a rules file"),
    "line-one-byte-too-long": ("x86_64", WATCH_FORM + " " * (LONGEST_LINE + 1 - WATCH_LENGTH),
                               "the rule is longer than a line of a rules file"),
    "five-permission-letters": ("x86_64", "-w {p} -p rwxaw -k {p}",
                                "libaudit refuses the permissions of the watch"),
    "empty-rule": ("x86_64", "", "auditctl cannot read the options of the rule"),
    "blank-rule": ("x86_64", "   ", "auditctl cannot read the options of the rule"),
}


@pytest.mark.parametrize("arch, form, reason", TABLE_RULES.values(), ids=TABLE_RULES.keys())
def test_the_library_has_the_last_word_on_the_class_table(files, arch, form, reason):
    result = files.python(f"""
        from tovik_vigil.vigil import TovikVigil
        TovikVigil._TovikVigil__arch = {arch!r}
        TovikVigil._TovikVigil__audit_rules = {{{arch!r}: lambda p: {form!r}.format(p=p)}}
        vigil = TovikVigil(event_id_list=["file-opened"], group_id_list=None)
        vigil.set_properties("", "paths", '["/etc/my file"]')
        print(vigil._TovikVigil__need_daemon_restart)
    """)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == f'Invalid VALUE: ["/etc/my file"] ({reason})\nFalse\n'
    assert result.changes == []


@pytest.mark.parametrize("padding", [LONGEST_LINE - 1 - WATCH_LENGTH, LONGEST_LINE - WATCH_LENGTH],
                         ids=["one-byte-short-of-the-longest-line", "longest-line"])
def test_a_rule_as_long_as_a_rules_file_line_takes_is_stored(files, padding):
    rule = WATCH_FORM.format(p="/etc/my\\ file") + " " * padding
    result = files.python(f"""
        from tovik_vigil.vigil import TovikVigil
        TovikVigil._TovikVigil__audit_rules = {{"x86_64": lambda p: {rule!r}}}
        vigil = TovikVigil(event_id_list=["file-opened"], group_id_list=None)
        vigil.set_properties("", "paths", '["/etc/my file"]')
    """, TOVIK_ARCH="x86_64")
    assert (result.status, result.out, result.stderr) == (0, "", b""), result
    assert result.changes[-1] == ["set_event_param", "file-opened", "", "message-audit-rules",
                                  json.dumps([rule])]
    assert len(rule) in (LONGEST_LINE - 1, LONGEST_LINE)


@pytest.mark.parametrize("arch, shown", [
    ("None", "'None'"), ("64", "'64'"), ("'x86_64\\x00'", "'x86_64\\x00'"),
    ("'\\udcff'", "'\\udcff'"),
], ids=["none", "int", "nul-after-a-known-name", "lone-surrogate"])
def test_an_odd_arch_names_no_machine(files, arch, shown):
    result = files.python(f"""
        from tovik_vigil.vigil import TovikVigil
        TovikVigil._TovikVigil__arch = {arch}
        vigil = TovikVigil(event_id_list=["file-opened"], group_id_list=None)
        vigil.set_properties("", "paths", '"/etc/passwd"')
        vigil.set_properties("", "paths", '[]')
        print(vigil._TovikVigil__need_daemon_restart)
    """)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == (f'Invalid VALUE: "/etc/passwd" '
                          f"(libaudit does not know the machine {shown})\nTrue\n")
    assert result.changes == [["set_event_param", "file-opened", "", "paths", "[]"],
                              ["set_event_param", "file-opened", "", "message-audit-rules", "[]"]]


# --- a rule that the kernel would get twice -----------------------------------

WATCH = "-w /etc/passwd -p wa -k /etc/passwd"
FIRST = "-w /etc/group -p wa -k /etc/group"
TWICE = "and the kernel refuses a rule twice"


def stored_in(world, event_id, rules, defaults=False):
    """`rules` stored for `event_id`: in the current configuration, or in
    its default settings file."""
    if defaults:
        world.event("files", event_id, {"message-audit-rules": rules})
    else:
        world.current({**(world.current_config() or {}),
                       event_id: {"message-audit-rules": rules}})


@pytest.mark.parametrize("events, stored, reason", [
    (["modifying-file", "modifying-directory"], None,
     f'the event modifying-file of this command would store the audit rule "{FIRST}" too, '
     f"{TWICE}"),
    (["modifying-directory", "file-opened", "modifying-file"], None,
     f'the event modifying-directory of this command would store the audit rule "{FIRST}" '
     f"too, {TWICE}"),
    (["modifying-directory"], ("modifying-file", False),
     f'the event modifying-file already stores the audit rule "{WATCH}", {TWICE}'),
    (["user-login", "modifying-file"], ("modifying-directory", True),
     f'the event modifying-directory already stores the audit rule "{WATCH}", {TWICE}'),
    # The same rule to the kernel, written otherwise (an import of a file
    # written by hand).
    (["modifying-directory"], ("modifying-file", False, "-w  /etc/passwd -p aw -k /etc/passwd"),
     f'the event modifying-file already stores the audit rule "{WATCH}", {TWICE}'),
], ids=["one-command", "one-command-three-events", "stored-before", "in-the-defaults",
        "stored-in-another-spelling"])
def test_a_rule_that_another_event_stores_is_refused(files, events, stored, reason):
    if stored:
        stored_in(files, stored[0], [stored[2] if len(stored) > 2 else WATCH],
                  defaults=stored[1])
    value = '["/etc/group", "/etc/passwd"]'
    result = set_paths(files, events, value, "x86_64")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == f"Invalid VALUE: {value} ({reason})\n"
    assert result.changes == [] and result.restarts == []


def test_an_event_may_set_again_what_it_stores(files):
    """Its own rules are replaced, not doubled, also when the command names
    it twice; the open rule of a path is another rule than its watch; and
    once an event's paths are emptied the other event may watch them."""
    stored_in(files, "modifying-file", [WATCH])
    for events, value in ((["modifying-file", "modifying-file"], '["/etc/passwd"]'),
                          (["modifying-file", "file-opened"], '["/etc/passwd"]'),
                          (["modifying-file"], "[]"),
                          (["modifying-directory"], '["/etc/passwd"]')):
        result = set_paths(files, events, value, "x86_64")
        assert (result.status, result.out) == (0, ""), result
        assert stored_rules(result)[events[0]] == ([] if value == "[]" else [WATCH])


def test_the_path_checks_come_before_the_duplicate_check(files):
    value = '["/etc/passwd", "etc/group"]'
    result = set_paths(files, ["modifying-file", "modifying-directory"], value, "x86_64")
    assert result.out == f"Invalid VALUE: {value} (path is not absolute)\n"
