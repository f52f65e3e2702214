"""--check-config: a clean world passes, each defect planted alone is the one
line reported, and the run changes, shows and restarts nothing."""
import json
import os
import shutil

import pytest

from world import TOP

MODIFY = "-w /etc/passwd -p wa -k /etc/passwd"
MODIFY_DIR = "-w /etc/ssh -p wa -k /etc/ssh"
OPEN = "-a always,exit -F arch=b64 -F path=/etc/shadow -S open,openat -k /etc/shadow"


@pytest.fixture
def clean(world):
    """Two groups with the three file events and two others, their audit
    rules and syslog names stored as the registry stores them (aliases and
    capitals among them, which syslog-ng takes), and an events dictionary."""
    defaults = {"enabled": "1", "paths": [], "message": {"template": "$MSG"}}
    world.group("files").group("accounts")
    for event_id in ("modifying-file", "modifying-directory", "file-opened"):
        world.event("files", event_id, defaults)
    world.event("accounts", "user-login",
                {"message-syslog-priority": "info", "message-syslog-facility": "authpriv"})
    world.event("accounts", "login-failed", {"threshold": {"attempts": 5}})
    world.current({
        "modifying-file": {"paths": ["/etc/passwd"], "message-audit-rules": [MODIFY]},
        "modifying-directory": {"paths": ["/etc/ssh"], "message-audit-rules": [MODIFY_DIR]},
        "file-opened": {"paths": ["/etc/shadow"], "message-audit-rules": [OPEN]},
        "user-login": {"enabled": "0", "message-syslog-priority": "Warn",
                       "message-syslog-facility": "LOCAL7"},
        "login-failed": {"message-syslog-priority": "informational"},
        "other-event": "ignored: not registered",
    })
    world.events_dictionary({"message": {"ru": "Сообщение"}, "threshold": {}})
    return world


def check(world, *args, **env):
    return world.run_read_only("--check-config", *args, **env)


def test_clean_world(clean):
    clean.save_registry()
    before = {p: p.read_bytes() for p in clean.root.rglob("*") if p.is_file()}
    result = check(clean)
    assert (result.status, result.out) == (0, "No problems found.\n")
    assert {p: p.read_bytes() for p in clean.root.rglob("*") if p.is_file()} == before


def test_sample_world(world):
    """The sample data that scripts/demo uses."""
    for entry in (TOP / "sample").iterdir():
        if entry.is_dir():
            shutil.copytree(entry, world.root / entry.name, dirs_exist_ok=True)
        else:
            shutil.copy(entry, world.root / entry.name)
    world.registry = json.loads((TOP / "sample" / "registry.json").read_text())
    result = check(world)
    assert (result.status, result.out) == (0, "No problems found.\n")


def stored(world, event_id, **settings):
    config = world.current_config()
    config[event_id].update(settings)
    world.current(config)


def replace_with_loop(path):
    path.unlink(missing_ok=True)
    path.symlink_to(path)


def entries(world, kind, leave_out=None, replace=None):
    """The registry's description entries of `kind` as a raw answer, one
    left out or replaced."""
    table = world.registry[kind + "s"]
    raw = [f'{i},"{d["en"]}","{d["ru"]}"' for i, d in table.items() if i != leave_out]
    world.registry[kind + "_ids_ex"] = [replace.get(e.split(",")[0], e) if replace else e
                                        for e in raw]


def answer_also(world, kind, entry):
    """The registry's raw answer of `kind` (event_ids, group_ids): what it
    registers, and `entry` after."""
    world.registry[kind] = [*world.registry[kind.replace("_ids", "s")], entry]


# One defect per row: what plants it, and the line it gives ({settings},
# {config} and {dictionary} stand for the world's paths).
DEFECTS = {
    "registry-event-ids-fail": (
        lambda w: w.registry.update(fail=[["get_event_ids"]]),
        "tovik_events.get_event_ids() failed: RegistryError: get_event_ids() failed"),
    "registry-group-ids-fail": (
        lambda w: w.registry.update(fail=[["get_group_ids"]]),
        "tovik_events.get_group_ids() failed: RegistryError: get_group_ids() failed"),
    "registry-descriptions-fail": (
        lambda w: w.registry.update(fail=[["get_group_ids_ex"]]),
        "tovik_events.get_group_ids_ex(2) failed: RegistryError: get_group_ids_ex(2,) failed"),
    "description-of-two-pieces": (
        lambda w: entries(w, "event", replace={"login-failed": 'login-failed,"Failed"'}),
        "tovik_events.get_event_ids_ex(2): the description entry 'login-failed,\"Failed\"' "
        "has fewer than three pieces"),
    "event-without-description": (
        lambda w: entries(w, "event", leave_out="user-login"),
        "event user-login: no description entry in tovik_events.get_event_ids_ex(2)"),
    "group-without-description": (
        lambda w: entries(w, "group", leave_out="accounts"),
        "group accounts: no description entry in tovik_events.get_group_ids_ex(2)"),
    "group-id-not-a-directory-name": (
        lambda w: w.group("../files", directory=False),
        "group '../files': the group ID is not the name of a directory"),
    "group-directory-missing": (
        lambda w: w.group("network", directory=False),
        "{settings}/network: the directory of group network cannot be listed: "
        "No such file or directory"),
    "group-directory-a-file": (
        lambda w: (w.group("network", directory=False),
                   (w.settings / "network").write_text("{}")),
        "{settings}/network: the directory of group network cannot be listed: "
        "Not a directory"),
    "event-in-no-group": (
        lambda w: w.registry["events"].update({"ghost": {"en": "g", "ru": "г"}}),
        "event ghost: no group directory holds its default settings file"),
    "event-in-two-groups": (
        lambda w: w.group("network").event("network", "user-login"),
        "event user-login: default settings files in the directories of several groups "
        "(accounts, network); it is shown with accounts only"),
    "defaults-not-json": (
        lambda w: w.event("accounts", "login-failed", '{"threshold": }'),
        "{settings}/accounts/login-failed: not valid JSON: Expecting value: "
        "line 1 column 15 (char 14)"),
    "defaults-not-utf8": (
        lambda w: w.event("accounts", "login-failed", b'{"a": "\xff"}'),
        "{settings}/accounts/login-failed: not valid UTF-8 at byte 7"),
    "defaults-not-an-object": (
        lambda w: w.event("accounts", "login-failed", '["threshold"]'),
        "{settings}/accounts/login-failed: not a JSON object"),
    "current-not-json": (
        lambda w: w.current('{"user-login": {"enabled": "0"}'),
        "{config}: not valid JSON: Expecting ',' delimiter: line 1 column 32 (char 31)"),
    "current-not-an-object": (
        lambda w: w.current("[]"), "{config}: not a JSON object"),
    "current-a-directory": (
        lambda w: (w.config.unlink(), w.config.mkdir()), "{config}: not a regular file"),
    "current-unreadable": (
        lambda w: replace_with_loop(w.config),
        "{config}: cannot be read: Too many levels of symbolic links"),
    "current-event-not-an-object": (
        lambda w: w.current({**w.current_config(), "login-failed": ["threshold"]}),
        "{config}: the settings of event login-failed are not a JSON object"),
    "dictionary-not-json": (
        lambda w: w.events_dictionary("{"),
        "{dictionary}: not valid JSON: Expecting property name enclosed in double quotes: "
        "line 1 column 2 (char 1)"),
    "dictionary-not-an-object": (
        lambda w: w.events_dictionary('"message"'), "{dictionary}: not a JSON object"),
    "dictionary-entry-not-an-object": (
        lambda w: w.events_dictionary({"message": "Сообщение"}),
        "{dictionary}: the entry of section message is not a JSON object"),
    "rules-not-an-array": (
        lambda w: stored(w, "modifying-file", **{"message-audit-rules": MODIFY}),
        'event modifying-file: "message-audit-rules" is not a JSON array'),
    "rule-not-a-text": (
        lambda w: stored(w, "modifying-file", **{"message-audit-rules": [MODIFY, ["-w"]]}),
        'event modifying-file: the audit rule ["-w"] is not a text'),
    "rule-does-not-load": (
        lambda w: stored(w, "modifying-directory",
                         **{"message-audit-rules": [MODIFY_DIR, "-w etc/ssh -p wa -k etc/ssh"]}),
        'event modifying-directory: auditctl would not load the audit rule '
        '"-w etc/ssh -p wa -k etc/ssh": libaudit refuses the watch path'),
    "rule-stored-twice-across-events": (
        lambda w: stored(w, "modifying-directory", **{"message-audit-rules": [MODIFY]}),
        f'event modifying-directory: the audit rule "{MODIFY}" is also stored for '
        'event modifying-file; auditctl refuses it: Rule exists'),
    "rule-stored-twice-in-one-event": (
        lambda w: stored(w, "file-opened", **{"message-audit-rules": [OPEN, OPEN]}),
        f'event file-opened: the audit rule "{OPEN}" is also stored for '
        'event file-opened; auditctl refuses it: Rule exists'),
    # Written into the rules file, "-D" would be a rule of its own.
    "rule-with-a-line-feed": (
        lambda w: stored(w, "modifying-file", **{"message-audit-rules": [MODIFY + "\n-D"]}),
        f'event modifying-file: auditctl would not load the audit rule "{MODIFY}\\n-D": the '
        "rule holds a line feed, and a rules file would take what follows it for another rule"),
    "rules-not-those-of-the-paths": (
        lambda w: stored(w, "modifying-file", paths=["/etc/passwd", "/etc/group"]),
        "event modifying-file: the stored audit rules are not those of its paths; "
        "set the paths again"),
    "paths-stored-rules-not": (
        # A change that stopped between storing the paths and the rules.
        lambda w: stored(w, "file-opened", paths=["/etc/shadow", "/etc/gshadow"]),
        "event file-opened: the stored audit rules are not those of its paths; "
        "set the paths again"),
    "watch-in-a-missing-directory": (
        lambda w: stored(w, "modifying-directory", paths=[f"{w.root}/gone/conf.d"], **{
            "message-audit-rules": [f"-w {w.root}/gone/conf.d -p wa -k {w.root}/gone/conf.d"]}),
        'event modifying-directory: the audit rule "-w {root}/gone/conf.d -p wa -k '
        '{root}/gone/conf.d" watches "{root}/gone/conf.d", whose parent directory does '
        "not exist; auditd will refuse it"),
    "open-rule-in-a-missing-directory": (
        lambda w: stored(w, "file-opened", paths=[f"{w.root}/gone/key"], **{
            "message-audit-rules": [f"-a always,exit -F arch=b64 -F path={w.root}/gone/key "
                                    f"-S open,openat -k {w.root}/gone/key"]}),
        'event file-opened: the audit rule "-a always,exit -F arch=b64 -F path={root}/gone/key '
        '-S open,openat -k {root}/gone/key" watches "{root}/gone/key", whose parent '
        "directory does not exist; auditd will refuse it"),
    "current-a-dangling-link": (
        lambda w: (w.config.unlink(), w.config.symlink_to(w.root / "moved.conf")),
        "{config}: a symbolic link to {root}/moved.conf, which does not exist"),
    "dictionary-a-dangling-link": (
        lambda w: (w.dictionary.unlink(), w.dictionary.symlink_to("old/dictionary.json")),
        "{dictionary}: a symbolic link to old/dictionary.json, which does not exist"),
    "unknown-priority": (
        lambda w: stored(w, "user-login", **{"message-syslog-priority": "warnings"}),
        'event user-login: the syslog priority "warnings" is not a name that syslog-ng knows'),
    "priority-not-a-text": (
        lambda w: stored(w, "login-failed", **{"message-syslog-priority": 4}),
        "event login-failed: the syslog priority 4 is not a name that syslog-ng knows"),
    "unknown-facility": (
        lambda w: stored(w, "user-login", **{"message-syslog-facility": "local8"}),
        'event user-login: the syslog facility "local8" is not a name that syslog-ng knows'),
    "facility-in-the-defaults": (
        lambda w: w.event("accounts", "login-failed", {"message-syslog-facility": "auth priv"}),
        'event login-failed: the syslog facility "auth priv" is not a name that '
        'syslog-ng knows'),
    # Stored before such VALUEs were refused: no JSON reader but Python's
    # takes the file.
    "nan-stored": (
        lambda w: stored(w, "login-failed", threshold={"ratio": float("nan")}),
        "event login-failed: a stored value holds NaN or Infinity, which are not JSON "
        "numbers"),
    "infinity-stored-in-an-array": (
        lambda w: stored(w, "user-login", limits=[1, float("-inf")]),
        "event user-login: a stored value holds NaN or Infinity, which are not JSON "
        "numbers"),
    # The states: the stored text "0" or "1", which the registry answers as
    # 0 or 1. A state made an object broke the listing and --enable.
    "state-an-object": (
        lambda w: stored(w, "user-login", enabled={"x": "1"}),
        'event user-login: the stored state "enabled" is {{"x": "1"}}, not "0" or "1"'),
    "state-a-number": (
        lambda w: stored(w, "user-login", enabled=1),
        'event user-login: the stored state "enabled" is 1, not "0" or "1"'),
    "state-another-text-in-the-defaults": (
        lambda w: w.event("accounts", "login-failed", {"enabled": "yes"}),
        'event login-failed: the stored state "enabled" is "yes", not "0" or "1"'),
    "registry-state-2": (
        lambda w: w.registry.update(states={"login-failed": 2}),
        "event login-failed: tovik_events.is_event_enabled() answers 2, not 0 or 1"),
    "registry-state-a-text": (
        lambda w: w.registry.update(states={"login-failed": "1"}),
        "event login-failed: tovik_events.is_event_enabled() answers '1', not 0 or 1"),
    "registry-state-true": (
        lambda w: w.registry.update(states={"login-failed": True}),
        "event login-failed: tovik_events.is_event_enabled() answers True, not 0 or 1"),
    "registry-state-fails": (
        lambda w: w.registry.update(fail=[["is_event_enabled", "user-login"]]),
        "tovik_events.is_event_enabled('user-login') failed: RegistryError: "
        "is_event_enabled('user-login',) failed"),
    # Odd answers of the registry: an entry that is no text is left out.
    "event-id-a-list": (
        lambda w: answer_also(w, "event_ids", ["user-login"]),
        "tovik_events.get_event_ids(): the answer holds ['user-login'], which is not a text"),
    "event-id-a-number": (
        lambda w: answer_also(w, "event_ids", 5),
        "tovik_events.get_event_ids(): the answer holds 5, which is not a text"),
    "event-id-null": (
        lambda w: answer_also(w, "event_ids", None),
        "tovik_events.get_event_ids(): the answer holds None, which is not a text"),
    "group-id-an-object": (
        lambda w: answer_also(w, "group_ids", {"files": 1}),
        "tovik_events.get_group_ids(): the answer holds {{'files': 1}}, which is not a text"),
    "group-id-true": (
        lambda w: answer_also(w, "group_ids", True),
        "tovik_events.get_group_ids(): the answer holds True, which is not a text"),
    "description-entry-a-number": (
        lambda w: (entries(w, "event"), w.registry["event_ids_ex"].append(1)),
        "tovik_events.get_event_ids_ex(2): the answer holds 1, which is not a text"),
    "description-entry-a-list": (
        lambda w: (entries(w, "group"), w.registry["group_ids_ex"].insert(0, ["accounts"])),
        "tovik_events.get_group_ids_ex(2): the answer holds ['accounts'], which is not a text"),
    # Control characters in an ID: escaped, one line each.
    "event-id-with-a-line-feed": (
        lambda w: w.registry["events"].update({"ghost\n-D": {"en": "g", "ru": "г"}}),
        "event ghost\\n-D: no group directory holds its default settings file"),
    "event-id-with-an-escape": (
        lambda w: w.registry["events"].update({"\x1b[2Jghost": {"en": "g", "ru": "г"}}),
        "event \\x1b[2Jghost: no group directory holds its default settings file"),
    "event-id-with-c1-and-tab": (
        lambda w: w.registry["events"].update({"\x9bghost\t\x7f": {"en": "g", "ru": "г"}}),
        "event \\x9bghost\\t\\x7f: no group directory holds its default settings file"),
    "event-id-with-a-line-separator": (
        lambda w: w.registry["events"].update({"ghost\u2028x\r": {"en": "g", "ru": "г"}}),
        "event ghost\\u2028x\\r: no group directory holds its default settings file"),
    "group-id-with-a-line-feed": (
        lambda w: w.group("net\nwork", directory=False),
        "{settings}/net\\nwork: the directory of group net\\nwork cannot be listed: "
        "No such file or directory"),
    "description-entry-with-a-line-feed": (
        lambda w: entries(w, "event", replace={"login-failed": 'login-failed,"Fail\ned"'}),
        "tovik_events.get_event_ids_ex(2): the description entry 'login-failed,\"Fail\\ned\"' "
        "has fewer than three pieces"),
}


@pytest.mark.parametrize("plant, line", DEFECTS.values(), ids=DEFECTS.keys())
def test_each_defect_is_one_line(clean, plant, line):
    plant(clean)
    result = check(clean)
    expected = line.format(settings=clean.settings, config=clean.config,
                           dictionary=clean.dictionary, root=clean.root)
    assert (result.status, result.out) == (1, f"{expected}\n1 problem found.\n")


def test_rules_are_checked_for_this_machine(clean):
    """The open rule of an x86_64 machine does not load on aarch64, which
    has no open system call."""
    result = check(clean, TOVIK_ARCH="aarch64")
    assert (result.status, result.out) == (1, (
        f'event file-opened: auditctl would not load the audit rule "{OPEN}": '
        "the machine 'aarch64' has no system call 'open'\n"
        "1 problem found.\n"))


# (the machine, the rule's "arch=" and system calls, whether it never
# matches there)
MACHINES = [
    ("x86_64", "aarch64 -S openat", True),
    ("x86_64", "armv7l -S open,openat", True),
    ("x86_64", "i686 -S open,openat", False),
    ("x86_64", "b32 -S open,openat", False),
    ("aarch64", "armv7l -S open,openat", False),
    ("aarch64", "x86_64 -S open,openat", True),
    ("armv7l", "aarch64 -S openat", True),
    ("ppc64le", "b64 -S open,openat", False),
]


@pytest.mark.parametrize("machine, arch, other", MACHINES,
                         ids=[f"{m}-{a.split()[0]}" for m, a, _ in MACHINES])
def test_a_rule_for_another_machine_is_reported(clean, machine, arch, other):
    """The kernel loads it, and it never matches: nothing is recorded."""
    rule = f"-a always,exit -F arch={arch} -F path=/etc/shadow -k /etc/shadow"
    stored(clean, "file-opened", **{"message-audit-rules": [rule]})
    result = check(clean, TOVIK_ARCH=machine)
    if not other:
        assert (result.status, result.out) == (0, "No problems found.\n")
        return
    problem = (f'the audit rule "{rule}" is for another machine '
               f"({arch.split()[0]!r}) than this one ({machine!r}); it would never match here")
    assert (result.status, result.out) == (
        1, f"event file-opened: {problem}\n1 problem found.\n")
    result = check(clean, "--json", TOVIK_ARCH=machine)
    assert (result.status, json.loads(result.out)) == (1, {"problems": [
        {"subject": "file-opened", "code": "rule-for-another-machine",
         "problem": problem, "text": f"event file-opened: {problem}"}]})


def test_a_watched_path_that_does_not_exist_yet_is_no_problem(clean):
    """The kernel watches a name in a directory that exists, whether or not
    the name does."""
    rules = {"modifying-file": f"-w {clean.root}/later -p wa -k {clean.root}/later",
             "file-opened": f"-a always,exit -F arch=b64 -F path={clean.root}/later "
                            f"-S open,openat -k {clean.root}/later"}
    for event_id, rule in rules.items():
        stored(clean, event_id, paths=[f"{clean.root}/later"], **{"message-audit-rules": [rule]})
    result = check(clean)
    assert (result.status, result.out) == (0, "No problems found.\n")


def test_absent_optional_files_are_no_problem(clean):
    os.unlink(clean.config)
    os.unlink(clean.dictionary)
    result = check(clean)
    assert (result.status, result.out) == (0, "No problems found.\n")


# Defects of the default settings files alone: a fresh system has no current
# configuration file, and its defaults are checked all the same.
DEFAULTS_DEFECTS = {
    "facility": (
        lambda w: w.event("accounts", "login-failed", {"message-syslog-facility": "auth priv"}),
        'event login-failed: the syslog facility "auth priv" is not a name that '
        'syslog-ng knows'),
    "rule-does-not-load": (
        lambda w: w.event("files", "modifying-directory",
                          {"message-audit-rules": ["-w etc/ssh -p wa -k etc/ssh"]}),
        'event modifying-directory: auditctl would not load the audit rule '
        '"-w etc/ssh -p wa -k etc/ssh": libaudit refuses the watch path'),
    "infinity": (
        lambda w: w.event("accounts", "login-failed", {"limit": float("inf")}),
        "event login-failed: a stored value holds NaN or Infinity, which are not JSON "
        "numbers"),
}


@pytest.mark.parametrize("plant, line", DEFAULTS_DEFECTS.values(), ids=DEFAULTS_DEFECTS.keys())
def test_defaults_are_checked_without_a_current_configuration(clean, plant, line):
    os.unlink(clean.config)
    plant(clean)
    result = check(clean)
    assert (result.status, result.out) == (1, f"{line}\n1 problem found.\n")


def test_an_event_listed_twice_is_checked_once(clean):
    """The registry names an event twice: its rules are still stored once."""
    clean.registry["event_ids"] = [*clean.registry["events"], "file-opened", "modifying-file"]
    result = check(clean)
    assert (result.status, result.out) == (0, "No problems found.\n")


def test_summary_counts_every_problem(clean):
    for ghost in ("ghost-a", "ghost-b"):
        clean.registry["events"][ghost] = {"en": "g", "ru": "г"}
    result = check(clean)
    assert (result.status, result.out) == (1, (
        "event ghost-a: no group directory holds its default settings file\n"
        "event ghost-b: no group directory holds its default settings file\n"
        "2 problems found.\n"))


def test_a_broken_registry_is_reported_not_a_traceback(clean):
    """Every registry query fails: each failure is one line, nothing else
    can be checked of the events, and the run still ends normally."""
    clean.registry["fail"] = [["get_event_ids"], ["get_group_ids"],
                              ["get_event_ids_ex"], ["get_group_ids_ex"]]
    result = check(clean)
    assert (result.status, result.out) == (1, (
        "tovik_events.get_event_ids() failed: RegistryError: get_event_ids() failed\n"
        "tovik_events.get_group_ids() failed: RegistryError: get_group_ids() failed\n"
        "tovik_events.get_event_ids_ex(2) failed: RegistryError: get_event_ids_ex(2,) failed\n"
        "tovik_events.get_group_ids_ex(2) failed: RegistryError: get_group_ids_ex(2,) failed\n"
        "4 problems found.\n"))



MANUAL = (TOP / "man" / "tovik-vigil.8").read_text(encoding="utf-8")


def problems_in(world, locale):
    result = world.run("--check-config", "--json", locale=locale)
    assert (result.status, result.stderr) == (1, b""), result
    return json.loads(result.stdout)["problems"]


@pytest.mark.parametrize("plant, line", DEFECTS.values(), ids=DEFECTS.keys())
def test_json_problems_name_their_subject_and_code_whatever_the_locale(clean, plant, line):
    plant(clean)
    english = problems_in(clean, "C.UTF-8")
    russian = problems_in(clean, "ru_RU.UTF-8")
    # One problem: the same subject and code in either language; what is
    # wrong is the text line's after what it is about, in its language.
    assert [(p["subject"], p["code"]) for p in russian] == \
        [(p["subject"], p["code"]) for p in english]
    [problem] = english
    assert list(problem) == ["subject", "code", "problem", "text"]
    expected = line.format(settings=clean.settings, config=clean.config,
                           dictionary=clean.dictionary, root=clean.root)
    assert (problem["problem"], problem["text"]) == (expected.split(": ", 1)[1], expected)
    assert russian[0]["text"] != problem["text"]
    # The subject is an identifier, a path or a registry operation as it
    # is, with no word of the message.
    subject = problem["subject"]
    assert (subject in clean.registry["events"] or subject in clean.registry["groups"]
            or subject.startswith((str(clean.root), "tovik_events."))), subject
    # Every code is one that the manual lists.
    assert f".B {problem['code']}".replace("-", "\\-") in MANUAL, problem["code"]
