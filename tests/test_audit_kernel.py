"""The running kernel is the judge of every audit rule the utility stores.

The file events' rules are stored as a run of the utility stores them, put
in a rules file as the module puts them (one rule a line, the events one
after another) and loaded with `auditctl -R`, as augenrules loads them:
status 0, and each rule listed by `auditctl -l`; then exactly those rules
are deleted. What the kernel refuses whatever the filesystem holds is
refused before anything is stored; a watch whose directory does not exist
is stored and reported by --check-config. A private auditd then shows the
loaded rules at work.

The paths (and so the keys) lie below the test's own directory; the
fixtures `kernel` and `auditd` (conftest.py, audit_kernel.py) hold the
kernel lock, delete the rules loaded and put the enabled flag back.
"""
import json
import os
import subprocess
import time

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from audit_kernel import listing
from test_audit_rules_library import ACCEPTED
from world import RESTARTS

pytestmark = pytest.mark.xdist_group("kernel")

FILE_EVENTS = ("modifying-file", "modifying-directory", "file-opened")
# This machine's name, as __arch has it, and the 32-bit machine whose rules
# ("b32") its kernel also takes.
HOST = os.uname().machine
B32 = {"x86_64": "i686", "aarch64": "armv7l"}.get(HOST)
# The two watch events make the same "-w" rule of a path, which the kernel
# holds once: each is stored with file-opened, in a world of its own, for
# this machine's __arch and for "b32".
WORLDS = ((["modifying-file", "file-opened"], HOST),
          (["modifying-directory", "file-opened"], B32 or HOST))
# What `auditctl -l` shows of the open rule of each: the bit level and the
# system calls (aarch64 has no open).
OPEN_FORM = {HOST: ("b64", "openat" if HOST == "aarch64" else "open,openat"),
             B32: ("b32", "open,openat")}
KERNEL_PATH = 'the kernel refuses a path field that is relative or ends in "/", "/." or "/.."'


def kinds(top):
    """The kinds of paths, below the directory `top`: those of the libaudit
    tests (their 256-byte ones made 256 bytes here too) and the ones that
    the kernel judges by themselves."""
    table = {name: f"{top}{path}" for name, path in ACCEPTED.items()
             if not name.startswith("256-bytes")}
    filler = 256 - len(f"{top}/")
    table.update({
        "256-bytes": f"{top}/" + "a" * filler,
        "256-bytes-cyrillic": f"{top}/" + "я" * (filler // 2) + "a" * (filler % 2),
        "directory": f"{top}/dir",
        "not-there-yet": f"{top}/dir/later",
        "two-slashes-inside": f"{top}//dir",
        "trailing-slash": f"{top}/dir/",
        "two-trailing-slashes": f"{top}/dir//",
        "dot": f"{top}/dir/.",
        "dotdot-last": f"{top}/dir/..",
        "missing-parent": f"{top}/missing/file",
    })
    return table


# The kinds whose open rule the kernel refuses whatever the filesystem
# holds (EINVAL), and the one whose rules depend on it (ENOENT).
WATCH_ONLY = {"trailing-slash", "two-trailing-slashes", "dot", "dotdot-last"}
MISSING_PARENT = {"missing-parent"}


def files_world(world):
    world.group("files")
    for event in FILE_EVENTS:
        world.event("files", event)
    world.current({})
    return world


def set_paths(world, events, paths, arch):
    return world.run("-E", *events, "--properties", "", "paths",
                     json.dumps(paths, ensure_ascii=False), TOVIK_ARCH=arch)


def rules_file(world):
    """The rule lines that the module writes from the stored configuration:
    those of each file event, in the events' order."""
    config = world.current_config()
    return [rule for event in FILE_EVENTS
            for rule in config.get(event, {}).get("message-audit-rules", [])]


def trimmed(path):
    # auditctl drops trailing slashes from a watch path longer than two bytes.
    return path if len(path) <= 2 else path.rstrip("/")


def listed(event, path, arch):
    """The line of `auditctl -l` for the rule of `event` on `path`."""
    if event == "file-opened":
        bits, syscalls = OPEN_FORM[arch]
        return f"-a always,exit -F arch={bits} -S {syscalls} -F path={path} -F key={path}"
    return f"-w {trimmed(path)} -p wa -k {path}"


def load_and_delete(kernel, rules, expected):
    """Loads `rules`, sees each listed, deletes exactly them."""
    proc = kernel.load(rules)
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    now = listing()
    new = [line for line in now if line not in kernel.before]
    assert sorted(new) == sorted(expected)
    assert kernel.delete(rules) == []
    assert listing() == kernel.before


@pytest.fixture
def top(tmp_path):
    top = tmp_path / "watched"
    (top / "dir").mkdir(parents=True)
    return top


@pytest.mark.parametrize("kind", sorted(kinds("/k")))
def test_every_stored_rule_loads_in_the_kernel(world, kernel, top, kind):
    path = kinds(top)[kind]
    if kind not in MISSING_PARENT:
        os.makedirs(os.path.normpath(os.path.dirname(path)), exist_ok=True)
    for events, arch in WORLDS:
        files_world(world)
        result = set_paths(world, events, [path], arch)
        assert (result.status, result.stderr) == (0, b""), result
        if kind in WATCH_ONLY:
            # Refused before anything is stored: the kernel would refuse the
            # open rule, and every later rule of the machine with it.
            assert result.out == (f"Invalid VALUE: {json.dumps([path], ensure_ascii=False)} "
                                  f"({KERNEL_PATH})\n")
            assert result.changes == []
            bits, syscalls = OPEN_FORM[arch]
            proc = kernel.load([f"-a always,exit -F arch={bits} -F path={path} "
                                f"-S {syscalls} -k {path}"])
            assert b"(Invalid argument)" in proc.stderr, proc
            # The watch alone is stored, and loads.
            result = set_paths(world, events[:1], [path], arch)
            events = events[:1]
        assert (result.status, result.out) == (0, ""), result
        assert result.restarts == RESTARTS
        rules = rules_file(world)
        assert len(rules) == len(events)
        if kind in MISSING_PARENT:
            # Stored: whether it loads depends on the filesystem when the
            # rules are loaded. The kernel refuses it now, and --check-config
            # says so for each rule.
            proc = kernel.load(rules)
            assert b"(No such file or directory)" in proc.stderr, proc
            check = world.run("--check-config", TOVIK_ARCH=arch)
            assert check.status == 1
            assert check.out.splitlines() == [
                f"event {event}: the audit rule {json.dumps(rule, ensure_ascii=False)} "
                f'watches "{trimmed(path)}", whose parent directory does not exist; '
                "auditd will refuse it" for event, rule in zip(events, rules)] + \
                [f"{len(events)} problems found."]
            continue
        load_and_delete(kernel, rules, [listed(event, path, arch) for event in events])


def test_a_rule_stored_twice_stops_the_load(world, kernel, top):
    """Why a rule that another file event stores is refused: the kernel
    answers "Rule exists", and auditctl -R loads nothing after it."""
    files_world(world)
    first, later = f"{top}/passwd", f"{top}/shadow"
    assert set_paths(world, ["modifying-file"], [first], HOST).out == ""
    result = set_paths(world, ["modifying-directory"], [first, later], HOST)
    rule = f"-w {first} -p wa -k {first}"
    assert result.out == (f"Invalid VALUE: {json.dumps([first, later])} (the event "
                          f'modifying-file already stores the audit rule "{rule}", and the '
                          "kernel refuses a rule twice)\n")
    assert result.changes == []
    # What would have been stored without the refusal.
    proc = kernel.load([rule, rule, f"-w {later} -p wa -k {later}"])
    assert proc.returncode != 0 and b"(Rule exists)" in proc.stderr, proc
    assert [line for line in listing() if line not in kernel.before] == \
        [f"-w {first} -p wa -k {first}"]


# A directory of a random path: letters, digits, spaces, non-ASCII and
# punctuation, and characters that the utility refuses or escapes; never
# "." or "..", so that the path stays below the test's directory. The last
# component may be "." or "..", or empty (a trailing "/").
COMPONENT = st.text(st.sampled_from("ab Z09_-.,'\"#$=<>&!\\\tжё日😀"), min_size=1,
                    max_size=12).filter(lambda c: c not in (".", ".."))
LAST = st.one_of(COMPONENT, st.sampled_from([".", "..", ""]))


@settings(max_examples=40, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.tuples(st.lists(COMPONENT, max_size=3), LAST), min_size=1, max_size=4),
       st.sampled_from(WORLDS))
def test_what_is_stored_for_random_paths_loads(world, kernel, top, parts, world_kind):
    """Whatever the utility stores for random paths loads; whatever it does
    not store it refuses with its reason."""
    events, arch = world_kind
    paths = [str(top) + "".join("/" + c for c in dirs) + "/" + last for dirs, last in parts]
    # The directories exist: what depends on the filesystem is for
    # --check-config to report.
    for dirs, _ in parts:
        os.makedirs(os.path.join(top, *dirs), exist_ok=True)
    files_world(world)
    result = set_paths(world, events, paths, arch)
    assert (result.status, result.stderr) == (0, b""), result
    if result.out:
        assert result.out.startswith("Invalid VALUE: ") and result.changes == [], result
        return
    rules = rules_file(world)
    proc = kernel.load(rules)
    assert (proc.returncode, proc.stderr) == (0, b""), (paths, proc)
    assert len([line for line in listing() if line not in kernel.before]) == len(rules)
    assert kernel.delete(rules) == []
    assert listing() == kernel.before


def test_the_stored_rules_record_in_a_private_auditd(world, auditd, kernel, top):
    """The three events watch a file, a directory and an opened file; the
    stored rules are loaded; a write, a file created in the directory and an
    open each leave a record with the key that the rule names."""
    written, directory, opened = top / "written", top / "dir", top / "opened"
    written.write_text("")
    opened.write_text("")
    files_world(world)
    for event, path in (("modifying-file", written), ("modifying-directory", directory),
                        ("file-opened", opened)):
        result = set_paths(world, [event], [str(path)], HOST)
        assert (result.status, result.out) == (0, ""), result
    rules = rules_file(world)
    proc = kernel.load(rules)
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    # A process started after auditd enabled auditing, so it is audited.
    subprocess.run(["/usr/bin/python3", "-c", f"""
open({str(written)!r}, "a").write("x")
open({str(directory / "created")!r}, "w").close()
open({str(opened)!r}).read()
"""], check=True, timeout=60)
    # The records reach the log when auditd has written them.
    for path in (written, directory, opened):
        records = auditd.records(f'key="{path}"', kind="SYSCALL")
        assert any(' comm="python3" ' in record for record in records), (path, records)


def audit_rules(world, arch=HOST):
    """(event, rule, key, loaded) of each stored rule, as --audit-rules
    --json gives them, the running kernel asked."""
    result = world.run("--audit-rules", "--json", TOVIK_ARCH=arch, TOVIK_AUDIT_KERNEL="1")
    assert (result.status, result.stderr) == (0, b""), result
    return [(r["event"], r["rule"], r["key"], r["loaded"])
            for r in json.loads(result.out)["rules"]]


def ausearch(auditd, key, comm):
    """The SYSCALL records of the program `comm` that `ausearch -k KEY`
    finds in the private log, once one is there (or 20 s have passed)."""
    deadline = time.monotonic() + 20
    while True:
        proc = subprocess.run(["ausearch", "-if", str(auditd.log), "-r", "-m", "SYSCALL",
                               "-k", key], capture_output=True, timeout=60)
        found = [line for line in proc.stdout.decode("utf-8", "replace").splitlines()
                 if line.startswith("type=SYSCALL ") and f' comm="{comm}" ' in line]
        if found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


# The kinds of paths (kinds()) that name a file, for the watch of
# modifying-file and the open rule of file-opened, and those that name a
# directory, for modifying-directory.
FILE_KINDS = sorted(name for name in kinds("/k") if name in ACCEPTED or name.startswith("256"))
DIRECTORY_KINDS = sorted(set(kinds("/k")) - MISSING_PARENT - {"not-there-yet"})


def test_every_path_kind_records_its_action(world, auditd, kernel, tmp_path):
    """Every kind of path that the utility stores, with its rules loaded:
    a write to a watched file, a file created in a watched directory and
    an open of an audited file each leave a record that the rule's key
    finds, the key as --audit-rules gives it. The kernel records the key of
    the first rule that matches, and a directory's watch takes in the tree
    below it: each event's paths, and each directory, are a tree apart."""
    written = {kind: kinds(tmp_path / "written")[kind]
               for kind in [*FILE_KINDS, "not-there-yet"]}
    opened = {kind: kinds(tmp_path / "opened")[kind] for kind in FILE_KINDS}
    watched = {kind: kinds(tmp_path / "watched" / kind)[kind] for kind in DIRECTORY_KINDS}
    for path in [*written.values(), *opened.values()]:
        os.makedirs(os.path.dirname(path), exist_ok=True)
    for path in opened.values():
        open(path, "w").close()
    for path in watched.values():
        os.makedirs(path, exist_ok=True)
    files_world(world)
    for event, paths in (("modifying-file", written), ("modifying-directory", watched),
                         ("file-opened", opened)):
        result = set_paths(world, [event], list(paths.values()), HOST)
        assert (result.status, result.out) == (0, ""), (event, result)
    proc = kernel.load(rules_file(world))
    # auditctl warns of a watch path with "..", and loads it.
    assert proc.returncode == 0, proc
    assert set(proc.stderr.splitlines()) <= {b"Warning - relative path notation is not supported"}
    stored = audit_rules(world)
    assert [loaded for *_, loaded in stored] == [True] * len(stored)
    keys = {(event, key) for event, _, key, _ in stored}
    # A process started after auditd enabled auditing, so it is audited.
    subprocess.run(["/usr/bin/python3", "-c", f"""
import os
for path in {list(written.values())!r}:
    open(path, "a").write("x")
for path in {list(watched.values())!r}:
    open(os.path.join(path, "created"), "w").close()
for path in {list(opened.values())!r}:
    open(path).read()
"""], check=True, timeout=60)
    for event, paths in (("modifying-file", written), ("modifying-directory", watched),
                         ("file-opened", opened)):
        for kind, path in paths.items():
            assert (event, path) in keys, (event, kind)
            assert ausearch(auditd, path, "python3"), (event, kind)


NOT_LOADED = ("event {event}: the audit rule {rule} is stored but not loaded in the running "
              "kernel: restart auditd with tovik-vigil --restart")


def check_config(world, *args):
    """--check-config with the running kernel asked."""
    result = world.run("--check-config", *args, TOVIK_ARCH=HOST, TOVIK_AUDIT_KERNEL="1")
    assert result.stderr == b"", result
    return result


def test_stored_rules_that_the_kernel_does_not_hold_are_reported(world, kernel, top):
    """Compared as the kernel compares rules: each rule of the file events
    that it does not hold (auditd not restarted, a rule deleted by hand) is
    one problem, until it is loaded."""
    first, space = str(top / "first"), str(top / "my file")
    files_world(world)
    for event, paths in (("modifying-file", [first, space]),
                         ("modifying-directory", [str(top / "dir")]),
                         ("file-opened", [first])):
        assert set_paths(world, [event], paths, HOST).out == ""
    rules = rules_file(world)
    events = ["modifying-file", "modifying-file", "modifying-directory", "file-opened"]

    def not_loaded(*held):
        return [NOT_LOADED.format(event=event, rule=json.dumps(rule))
                for event, rule in zip(events, rules) if rule not in held]

    result = check_config(world)
    assert (result.status, result.out.splitlines()) == (1, [*not_loaded(), "4 problems found."])
    result = check_config(world, "--json")
    assert [p["code"] for p in json.loads(result.out)["problems"]] == ["rule-not-loaded"] * 4
    assert [r[3] for r in audit_rules(world)] == [False] * 4

    proc = kernel.load(rules)
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    assert (check_config(world).status, check_config(world).out) == (0, "No problems found.\n")
    assert [r[3] for r in audit_rules(world)] == [True] * 4

    # One deleted again (never all of them: the kernel is shared).
    assert kernel.delete([rules[1]]) == []
    result = check_config(world)
    assert (result.status, result.out.splitlines()) == (
        1, [*not_loaded(*rules[:1], *rules[2:]), "1 problem found."])
    assert [r[3] for r in audit_rules(world)] == [True, False, True, True]

    # A change whose restart is owed: both problems point to the restart.
    later = str(top / "later")
    result = world.run("-E", "modifying-file", "--properties", "", "paths",
                       json.dumps([first, later]), "--no-restart", TOVIK_ARCH=HOST)
    assert result.status == 0, result
    result = check_config(world)
    assert (result.status, result.out.splitlines()) == (1, [
        NOT_LOADED.format(event="modifying-file",
                          rule=json.dumps(f"-w {later} -p wa -k {later}")),
        "syslog-ng and auditd: not restarted since the event configuration changed; "
        "run tovik-vigil --restart",
        "2 problems found."])


# This machine's processes, and those of a machine whose rules its kernel
# loads and never matches.
OTHER = {"x86_64": "aarch64", "aarch64": "x86_64"}.get(HOST)


@pytest.mark.skipif(OTHER is None, reason=f"no other machine known for {HOST}")
def test_a_rule_for_another_machine_loads_and_never_matches(world, auditd, kernel, top):
    native, foreign = top / "native", top / "foreign"
    for path in (native, foreign):
        path.write_text("")
    files_world(world)
    assert set_paths(world, ["file-opened"], [str(native)], HOST).out == ""
    rule = f"-a always,exit -F arch={OTHER} -F path={foreign} -S openat -k {foreign}"
    proc = kernel.load([*rules_file(world), rule])
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    subprocess.run(["/usr/bin/python3", "-c",
                    f"open({str(native)!r}).read(); open({str(foreign)!r}).read()"],
                   check=True, timeout=60)
    # Once the native open is recorded, the foreign one would be too.
    assert ausearch(auditd, str(native), "python3")
    assert [r for r in auditd.records(f'key="{foreign}"', timeout=0, kind="SYSCALL")
            if ' comm="python3" ' in r] == []

    why = (f'the audit rule "{rule}" is for another machine ({OTHER!r}) than this one '
           f"({HOST!r}); it would never match here")
    exported = world.root / "exported.json"
    exported.write_text(json.dumps({"file-opened": {"message-audit-rules": [rule]}}))
    result = world.run("--import", str(exported), TOVIK_ARCH=HOST)
    assert (result.status, result.out) == (
        1, f"{exported}: event file-opened: {why}\nNothing imported from {exported}.\n"), result
    assert result.changes == []
    # Stored all the same (by hand): loaded, and reported.
    world.current({"file-opened": {"paths": [str(foreign)], "message-audit-rules": [rule]}})
    result = check_config(world)
    assert (result.status, result.out) == (1, f"event file-opened: {why}\n1 problem found.\n")


# Two rule texts about the same path and key {p} (and directory {d}): one
# rule to the kernel, or two. The kernel compares what auditctl sends, not
# the text.
SAME_OR_NOT = {
    "spacing": ("-w {p} -p wa -k {p}", "-w  {p}  -p wa  -k {p}", True),
    "permission-order": ("-w {p} -p wa -k {p}", "-w {p} -p aw -k {p}", True),
    "trailing-slash-of-a-watch": ("-w {d} -p wa -k {p}", "-w {d}/ -p wa -k {p}", True),
    "b64-and-the-machine-name": (
        "-a always,exit -F arch=b64 -F path={p} -S openat,close -k {p}",
        "-a always,exit -F arch={machine} -F path={p} -S openat,close -k {p}", True),
    "action-and-list-swapped": (
        "-a always,exit -F arch=b64 -F path={p} -S openat,close -k {p}",
        "-a exit,always -F arch=b64 -F path={p} -S close,openat -k {p}", True),
    "other-permission": ("-w {p} -p wa -k {p}", "-w {p} -p w -k {p}", False),
    "other-system-calls": (
        "-a always,exit -F arch=b64 -F path={p} -S openat,close -k {p}",
        "-a always,exit -F arch=b64 -F path={p} -S openat -k {p}", False),
    "fields-in-another-order": (
        "-a always,exit -F arch=b64 -F path={p} -S openat,close -k {p}",
        "-a always,exit -F path={p} -F arch=b64 -S openat,close -k {p}", False),
    "b32": ("-a always,exit -F arch=b64 -F path={p} -S openat,close -k {p}",
            "-a always,exit -F arch=b32 -F path={p} -S openat,close -k {p}", False),
}


@pytest.mark.parametrize("first, second, same", SAME_OR_NOT.values(), ids=SAME_OR_NOT.keys())
def test_a_rule_stored_twice_is_judged_as_the_kernel_judges_it(world, kernel, top, first, second,
                                                               same):
    """An import whose two file events store these two texts is refused
    exactly when the kernel takes them as one rule."""
    first, second = (text.format(p=top / "passwd", d=top / "dir", machine=HOST)
                     for text in (first, second))
    proc = kernel.load([first, second])
    assert (proc.returncode != 0, b"(Rule exists)" in proc.stderr) == (same, same), proc
    files_world(world)
    exported = world.root / "exported.json"
    exported.write_text(json.dumps({"modifying-file": {"message-audit-rules": [first]},
                                    "modifying-directory": {"message-audit-rules": [second]}}))
    result = world.run("--import", str(exported))
    if same:
        assert (result.status, result.out) == (1, (
            f"{exported}: event modifying-directory: the audit rule {json.dumps(second)} is "
            "also stored for event modifying-file; auditctl refuses it: Rule exists\n"
            f"Nothing imported from {exported}.\n")), result
    else:
        assert (result.status, result.out) == (0, ""), result
