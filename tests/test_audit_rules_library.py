"""The audit rules of the file events, checked by Debian's libaudit itself.

tests/audit_check reads a rules file as auditctl does and has the library
parse every rule, for the machine names the utility knows. Every rule the
utility makes for a path it accepts must parse, and parse back to that very
path and key; a path it refuses must be one whose rules the library refuses,
or that splits or alters the rules line.
"""
import json
import subprocess

import pytest

from world import BUILD

CHECKER = BUILD / "tests" / "audit_check" / "audit_check"

# AUDIT_ARCH_* of linux/audit.h: what "arch=" must resolve to.
ELF = {"x86_64": 0xC000003E, "aarch64": 0xC00000B7, "armv7l": 0x40000028}
SYSCALLS = {"x86_64": ["open", "openat"], "aarch64": ["openat"],
            "armv7l": ["open", "openat"]}
# "b64" resolves through the machine's own name: checked as on x86_64, where
# it must mean the same as the "x86_64" entry, and on two 64-bit machines
# that have no entry of their own.
B64_MACHINES = {"x86_64": 0xC000003E, "ppc64le": 0xC0000015, "s390x": 0x80000016}

# Paths the utility accepts: absolute, no control character, at most 256
# bytes in UTF-8 (the key is the path itself).
ACCEPTED = {
    "plain": "/etc/passwd",
    "space": "/etc/my file",
    "two-spaces": "/srv/a  b",
    "leading-space-in-name": "/tmp/ leading",
    "trailing-space": "/tmp/trailing ",
    "cyrillic": "/var/log/журнал.log",
    "cjk": "/srv/日本語/ファイル",
    "emoji": "/tmp/emoji-😀",
    "quotes": "/tmp/a'b\"c",
    "comma": "/srv/a,b",
    "hash": "/tmp/a #b",
    "shell-metacharacters": "/tmp/$(id);`x`|&",
    "operator-like": "/tmp/a=b<c>d&e",
    "single-backslash": "/tmp/a\\b",
    "dotdot": "/etc/../etc/shadow",
    "256-bytes": "/" + "a" * 255,
    "256-bytes-deep": "/a" * 128,
    "256-bytes-spaces": "/x/" + "a b " * 63 + "a",
    "256-bytes-cyrillic": "/" + "я" * 127 + "a",
}

# Paths the utility refuses, with what auditctl does with their rules: every
# one is refused by the library, or splits or alters the rules line.
REFUSED = {
    "empty": "",
    "relative": "etc/passwd",
    "line-feed": "/tmp/a\nb",
    "nul": "/tmp/a\x00b",
    "key-separator": "/tmp/a\x01b",
    "257-bytes": "/" + "a" * 256,
    "257-bytes-deep": "/b/" + "a" * 254,
    "257-bytes-cyrillic": "/" + "я" * 128,
}
# The library takes these in a rule; the utility refuses them all the same
# (a control character in a path is no file an administrator meant). A
# relative path= the library takes too, but the checker refuses it as the
# kernel does when the rule is loaded.
LIBRARY_TAKES = {
    *((name, form) for name in ("tab", "carriage-return", "escape", "delete")
      for form in ("watch", "open")),
}
REFUSED.update({"tab": "/tmp/a\tb", "carriage-return": "/tmp/a\rb",
                "escape": "/tmp/a\x1bb", "delete": "/tmp/a\x7fb"})

# Paths that the rule syntax cannot carry as the utility writes them: the
# library refuses their rules, or reads another path than the one given.
# The utility must refuse them (or escape them) like the paths above.
BROKEN = {
    "not-equal": "/tmp/a!=b",
    "greater-equal": "/tmp/a>=b",
    "less-equal": "/tmp/a<=b",
    "and-equal": "/tmp/a&=b",
    "two-backslashes": "/tmp/a\\\\b",
    "backslash-before-space": "/tmp/a\\ b",
    "trailing-backslash": "/tmp/a\\",
}


@pytest.fixture(scope="module")
def checker():
    if not CHECKER.exists():
        pytest.skip("the audit rule checker is built only with libaudit-dev")
    return CHECKER


def check(checker, tmp_path, rule, machine="x86_64"):
    """The checker's results for one rule text written as one line of a
    rules file: one result per line that the text makes."""
    rules = tmp_path / "check.rules"
    rules.write_bytes(rule.encode("utf-8") + b"\n")
    proc = subprocess.run([str(checker), "--machine", machine, str(rules)],
                          capture_output=True, timeout=60)
    assert proc.returncode in (0, 1), proc.stderr
    return [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines()]


# The forms of rule checked for each path: the watch rule of each watching
# file event, and the open rule of file-opened on each machine name of
# __audit_rules ("b64": a machine without an entry of its own).
WATCH_EVENTS = ("modifying-file", "modifying-directory")
OPEN_MACHINES = {"b64": "ppc64le", "x86_64": "x86_64", "aarch64": "aarch64",
                 "armv7l": "armv7l"}
FORMS = (*WATCH_EVENTS, *OPEN_MACHINES)


def rule_forms(world, paths):
    """The utility's rules for each path, as its process_path_value makes
    them for each form of FORMS."""
    result = world.python(f"""
        import json
        from tovik_vigil.vigil import TovikVigil
        rules_of = TovikVigil(None, None)._TovikVigil__process_path_value
        paths = json.loads({json.dumps(json.dumps(paths))})
        forms = {{path: {{}} for path in paths}}
        for event in {WATCH_EVENTS!r}:
            for path, rule in zip(paths, json.loads(rules_of(event, paths)), strict=True):
                forms[path][event] = rule
        for form, machine in {OPEN_MACHINES!r}.items():
            TovikVigil._TovikVigil__arch = machine
            for path, rule in zip(paths, json.loads(rules_of("file-opened", paths)),
                                  strict=True):
                forms[path][form] = rule
        print(json.dumps(forms))
    """)
    assert result.status == 0, result
    forms = json.loads(result.out)
    assert list(forms) == paths
    return forms


def expected_watch(path):
    # auditctl drops trailing slashes from a watch path longer than two
    # bytes; the key stays.
    return {"path": path if len(path) <= 2 else path.rstrip("/"), "key": path, "perm": "wa",
            "syscalls": ["all"]}


def expected_open(path, machine):
    return {"path": path, "key": path, "elf": ELF[machine],
            "syscalls": SYSCALLS[machine]}


def parsed(results):
    assert len(results) == 1 and results[0]["ok"], results
    return {k: v for k, v in results[0].items() if k not in ("line", "ok")}


@pytest.mark.parametrize("name", ACCEPTED)
def test_rules_of_accepted_paths_parse_back_to_the_path(world, checker, tmp_path, name):
    path = ACCEPTED[name]
    forms = rule_forms(world, [path])[path]
    for event in WATCH_EVENTS:
        assert parsed(check(checker, tmp_path, forms[event])) == expected_watch(path), event
    for machine in ("x86_64", "aarch64", "armv7l"):
        assert parsed(check(checker, tmp_path, forms[machine])) == \
            expected_open(path, machine), machine
    for machine, elf in B64_MACHINES.items():
        assert parsed(check(checker, tmp_path, forms["b64"], machine)) == \
            {**expected_open(path, "x86_64"), "elf": elf}, machine


def broken(results, path):
    """True when auditctl would refuse the rule, split it into several
    lines, or read another path or key from it."""
    if len(results) != 1 or not results[0]["ok"]:
        return True
    return results[0].get("path") not in (path, path.rstrip("/")) or \
        results[0].get("key") != path


@pytest.mark.parametrize("name", REFUSED)
def test_rules_of_refused_paths_break(world, checker, tmp_path, name):
    path = REFUSED[name]
    forms = rule_forms(world, [path])[path]
    for form in FORMS:
        kind = "watch" if form in WATCH_EVENTS else "open"
        results = check(checker, tmp_path, forms[form])
        if (name, kind) in LIBRARY_TAKES:
            assert not broken(results, path), (form, results)
        else:
            assert broken(results, path), (form, results)


# Paths that a watch takes and the kernel's path= field does not: a
# trailing "/", or "." or ".." as the last component (the kernel answers
# EINVAL). The watch rules parse; the open rules of file-opened do not.
WATCH_ONLY = {
    "root": "/",
    "two-slashes": "//",
    "trailing-slash": "/etc/ssh/",
    "dot": "/etc/.",
    "dotdot-last": "/etc/..",
}


@pytest.mark.parametrize("name", WATCH_ONLY)
def test_paths_the_kernel_takes_only_in_a_watch(world, checker, tmp_path, name):
    path = WATCH_ONLY[name]
    forms = rule_forms(world, [path])[path]
    for event in WATCH_EVENTS:
        assert parsed(check(checker, tmp_path, forms[event])) == expected_watch(path), event
    for form in OPEN_MACHINES:
        results = check(checker, tmp_path, forms[form])
        assert results == [{"line": 1, "ok": False,
                            "error": f"the kernel refuses the path field {path}"}], form


@pytest.mark.parametrize("name", BROKEN)
def test_rules_of_paths_the_rule_syntax_cannot_carry_break(world, checker, tmp_path, name):
    path = BROKEN[name]
    forms = rule_forms(world, [path])[path]
    for form in FORMS:
        assert broken(check(checker, tmp_path, forms[form]), path), form


# --- what the utility stores -------------------------------------------------

FILE_EVENTS = ("modifying-file", "modifying-directory", "file-opened")


def file_events_world(world):
    world.group("files")
    for event in FILE_EVENTS:
        world.event("files", event)
    return world


def set_paths(world, paths, arch, events=FILE_EVENTS):
    return world.run("-E", *events, "--properties", "", "paths",
                     json.dumps(paths, ensure_ascii=False), TOVIK_ARCH=arch)


@pytest.mark.parametrize("arch", ["x86_64", "aarch64", "armv7l", "ppc64le"])
def test_stored_audit_rules_parse_back_to_the_paths(world, checker, tmp_path, arch):
    file_events_world(world)
    paths = list(ACCEPTED.values())
    # The two watch events make the same rules, which the kernel takes once:
    # one of them at a time, with nothing stored for the other.
    stored = {}
    for events in (["modifying-file", "file-opened"], ["modifying-directory"]):
        world.current({})
        result = set_paths(world, paths, arch, events)
        assert (result.status, result.out) == (0, ""), result
        stored.update({call[1]: json.loads(call[4]) for call in result.changes
                       if call[0] == "set_event_param" and call[3] == "message-audit-rules"})
    assert sorted(stored) == sorted(FILE_EVENTS)
    machine = arch if arch in ELF else "x86_64"  # "b64", as on x86_64
    for event, rules in stored.items():
        assert len(rules) == len(paths), event
        for path, rule in zip(paths, rules):
            expected = expected_open(path, machine) if event == "file-opened" \
                else expected_watch(path)
            assert parsed(check(checker, tmp_path, rule)) == expected, (event, rule)


@pytest.mark.parametrize("name", [*REFUSED, *BROKEN])
def test_utility_refuses_paths_whose_rules_break(world, name):
    file_events_world(world)
    path = {**REFUSED, **BROKEN}[name]
    result = set_paths(world, [path], "x86_64")
    assert result.changes == [] and result.restarts == [], result
    assert result.out.startswith("Invalid VALUE: "), result
