"""--json: the listing, the view, the check and the report of a change as
one JSON document on standard output, its keys in a fixed order, and the
exit status that says whether everything named was known, accepted and
done. The run itself (registry calls, restarts) is the text mode's."""
import json

import pytest

from conftest import FLEET_CONFIG, SHADOW_RULE
from world import RESTARTS, PrivateFile, block

NOBODY = 65534


def run(world, *args, **env):
    return world.run(*args, TOVIK_ARCH="x86_64", **env)


def document(result):
    """The one document of standard output, parsed; nothing else is there
    and nothing went to the pager."""
    assert result.stdout.endswith(b"}\n") and result.stdout.count(b"\n") == 1, result
    assert result.pager is None, result
    return json.loads(result.stdout.decode("utf-8"))


def keys(value):
    """Every object's keys in their order, nested: the fixed order of the
    document."""
    if isinstance(value, dict):
        return [[k, keys(v)] for k, v in value.items()]
    if isinstance(value, list):
        return [keys(v) for v in value]
    return None


def report(*changes, unknown_events=(), unknown_groups=(), refused=None, error=None,
           needed=False, done=None, failed=(), pending=False, dry_run=False):
    """The report of a change; `changes` as (event, setting, before, after)."""
    return {
        "changed": bool(changes), "dry_run": dry_run,
        "changes": [dict(zip(("event", "setting", "before", "after"), c))
                    for c in changes],
        "unknown": {"events": list(unknown_events), "groups": list(unknown_groups)},
        "refused": refused,
        "error": error,
        "restart": {"needed": needed, "done": needed if done is None else done,
                    "failed": [{"command": c, "status": s} for c, s in failed],
                    "pending": pending},
    }


ACCOUNTS = {"id": "accounts", "name_en": "User accounts", "name_ru": "Учётные записи",
            "events": [
                {"id": "login-failed", "name_en": "Failed login 1 time",
                 "name_ru": "Неудачный вход", "enabled": True, "state": 1},
                {"id": "user-logout", "name_en": "Logout", "name_ru": "Выход",
                 "enabled": False, "state": 0}]}
FILES = {"id": "files", "name_en": "Files", "name_ru": "Файлы", "events": [
    {"id": "file-opened", "name_en": "Opened", "name_ru": "Открыт", "enabled": True,
     "state": 1}]}
NO_UNKNOWN = {"events": [], "groups": []}


# The runs that read: the listing and the view.
READS = {
    "listing-all": (["--json"], 0, {"restart_pending": False, "groups": [ACCOUNTS, FILES],
                                    "unknown": NO_UNKNOWN}),
    "listing-all-json-twice": (["--json", "--json"], 0,
                               {"restart_pending": False, "groups": [ACCOUNTS, FILES],
                                "unknown": NO_UNKNOWN}),
    "listing-groups": (["-G", "files", "accounts", "--json"], 0,
                       {"restart_pending": False, "groups": [ACCOUNTS, FILES],
                        "unknown": NO_UNKNOWN}),
    "listing-unknown-group": (["--json", "-G", "nosuch", "files"], 1,
                              {"restart_pending": False, "groups": [FILES],
                               "unknown": {"events": [], "groups": ["nosuch"]}}),
    # The merged configuration in its sorted order.
    "view": (["-E", "login-failed", "file-opened", "--json"], 0, {
        "restart_pending": False, "events": [
            {"id": "login-failed", "group": "accounts", "enabled": True, "state": 1,
             "config": {"enabled": "1", "threshold": {"attempts": 5}}},
            {"id": "file-opened", "group": "files", "enabled": True, "state": 1,
             "config": {"enabled": "1", "message-audit-rules": [SHADOW_RULE],
                        "message-syslog-priority": "info", "paths": ["/etc/shadow"]}}],
        "unknown": NO_UNKNOWN}),
    "view-unknown-event": (["-E", "nosuch", "--json"], 1,
                           {"restart_pending": False, "events": [],
                            "unknown": {"events": ["nosuch"], "groups": []}}),
    # The events named, then those of the groups named, each once; a file
    # event with the rules that its paths make, as --properties stores them.
    "show-config": (["-E", "file-opened", "-G", "files", "accounts", "--show-config", "--json"],
                    0, {"restart_pending": False, "events": [
                        {"id": "file-opened", "group": "files", "enabled": True, "state": 1,
                         "config": {"enabled": "1", "message-audit-rules": [SHADOW_RULE],
                                    "message-syslog-priority": "info", "paths": ["/etc/shadow"]},
                         "rules_of_paths": [SHADOW_RULE]},
                        {"id": "login-failed", "group": "accounts", "enabled": True, "state": 1,
                         "config": {"enabled": "1", "threshold": {"attempts": 5}}},
                        {"id": "user-logout", "group": "accounts", "enabled": False, "state": 0,
                         "config": {"enabled": "0"}}],
                        "unknown": NO_UNKNOWN}),
    "show-config-unknown": (["-G", "nosuch", "-E", "nosuch2", "user-logout", "--show-config",
                             "--json"], 1, {"restart_pending": False, "events": [
                                 {"id": "user-logout", "group": "accounts", "enabled": False,
                                  "state": 0, "config": {"enabled": "0"}}],
                                 "unknown": {"events": ["nosuch2"], "groups": ["nosuch"]}}),
}


def assert_document(result, status, expected):
    assert (result.status, result.stderr) == (status, b""), result
    got = document(result)
    assert got == expected
    assert keys(got) == keys(expected)


@pytest.mark.parametrize("args, status, expected", READS.values(), ids=READS.keys())
def test_listing_and_view(fleet, args, status, expected):
    result = run(fleet, *args)
    assert_document(result, status, expected)
    assert result.changes == [] and result.restarts == []


def test_listing_reads_the_states_as_the_text_listing_does(fleet):
    text = run(fleet, "-G", "accounts", "files")
    listing = run(fleet, "-G", "accounts", "files", "--json")
    assert [c for c in listing.calls if c[0] == "is_event_enabled"] == \
        [c for c in text.calls if c[0] == "is_event_enabled"]


# The listing and the view of --json ask the registry what the text ones
# ask, in the same order; the view asks besides for each event's state.
# The view of --show-config asks for the states in the text too.
ASKED = {"listing-all": [], "listing": ["-G", "files", "accounts"],
         "view": ["-E", "login-failed", "file-opened", "login-failed"],
         "show-config": ["-E", "file-opened", "-G", "files", "accounts", "--show-config"],
         "show-config-groups": ["-G", "accounts", "--show-config"]}


@pytest.mark.parametrize("args", ASKED.values(), ids=ASKED.keys())
def test_json_asks_the_registry_what_the_text_asks(fleet, args):
    text = run(fleet, *args)
    machine = run(fleet, *args, "--json")
    assert (text.status, machine.status) == (0, 0), (text, machine)
    states = [c for c in machine.calls if c[0] == "is_event_enabled"]
    if "--show-config" in args:
        assert machine.calls == text.calls
        assert [c[1] for c in states] == [e["id"] for e in document(machine)["events"]]
    elif args and args[0] == "-E":
        assert states == [["is_event_enabled", e] for e in args[1:]]
        assert [c for c in machine.calls if c[0] != "is_event_enabled"] == text.calls
    else:
        assert machine.calls == text.calls


# A state that the registry answers other than 1 or 0: the text shows it as
# it is, JSON gives it as "state", and "enabled" only where it equals 1 or
# 0, as enabling and disabling compare it.
ODD_STATES = {"two": (2, "2", None), "text-one": ("1", "1", None),
              "true": (True, "True", True), "null": (None, "None", None),
              "real-zero": (0.0, "0.0", False)}


@pytest.mark.parametrize("state, shown, enabled", ODD_STATES.values(), ids=ODD_STATES.keys())
def test_odd_states_in_the_listing_and_the_view(fleet, state, shown, enabled):
    fleet.registry["states"] = {"login-failed": state}
    text = run(fleet, "-G", "accounts")
    assert text.page.splitlines()[1] == block([("login-failed", shown, "Failed login 1 time"),
                                               ("user-logout", "0", "Logout")]).splitlines()[0]
    listing = document(run(fleet, "-G", "accounts", "--json"))
    view = document(run(fleet, "-E", "login-failed", "--json"))
    for event in (listing["groups"][0]["events"][0], view["events"][0]):
        assert (event["id"], event["enabled"], event["state"]) == ("login-failed", enabled, state)
        assert type(event["state"]) is type(state)
    # The text view shows no state.
    assert run(fleet, "-E", "login-failed").page.startswith("----------login-failed")


def test_a_state_that_is_no_json_value_is_its_text(fleet):
    fleet.save_registry()
    result = fleet.python("""
        import sys
        import tovik_events
        from tovik_vigil import main
        tovik_events.is_event_enabled = lambda event_id: {1}
        sys.argv = ["tovik-vigil", "-G", "files", "--json"]
        main.main()
    """)
    assert result.status == 0, result
    assert json.loads(result.stdout)["groups"][0]["events"][0]["state"] == "{1}"


def watch(path):
    return f"-w {path} -p wa -k {path}"


NO_PATHS = object()


# The paths that a file event's configuration holds, on a machine, and the
# audit rules that the view of --show-config gives for them: those that
# --properties stores for the same paths (null where it stores none).
RULES_OF_PATHS = {
    "a list": ("modifying-file", ["/etc/passwd", "/etc/my file"], "x86_64",
               [watch("/etc/passwd"), watch("/etc/my\\ file")]),
    "one path as a text": ("modifying-directory", "/etc/ssh", "x86_64", [watch("/etc/ssh")]),
    "the names of an object, sorted as the view sorts them": (
        "modifying-file", {"/etc/b": 1, "/etc/a": 2}, "x86_64", [watch("/etc/a"), watch("/etc/b")]),
    "a path twice": ("modifying-file", ["/etc/a", "/etc/a"], "x86_64", [watch("/etc/a")]),
    "an empty list": ("modifying-file", [], "x86_64", []),
    "no paths configured": ("modifying-file", NO_PATHS, "x86_64", None),
    "opened files on x86_64": ("file-opened", ["/etc/shadow"], "x86_64", [SHADOW_RULE]),
    "opened files on aarch64": ("file-opened", ["/etc/shadow"], "aarch64", [
        "-a always,exit -F arch=aarch64 -F path=/etc/shadow -S openat -k /etc/shadow"]),
    "a path that is no text": ("modifying-file", ["/etc/a", 1], "x86_64", None),
    "paths that are a number": ("modifying-file", 5, "x86_64", None),
    "paths that are null": ("file-opened", None, "x86_64", None),
}


@pytest.mark.parametrize("event, paths, machine, rules", RULES_OF_PATHS.values(),
                         ids=RULES_OF_PATHS.keys())
def test_show_config_gives_the_rules_that_the_paths_make(world, event, paths, machine, rules):
    world.group("files")
    for e in ("file-opened", "modifying-file", "modifying-directory"):
        world.event("files", e, {"enabled": "1"})
    config = {"message-audit-rules": ["-w /old -p wa -k /old"]}
    if paths is not NO_PATHS:
        config["paths"] = paths
    world.current({event: config})
    view = document(world.run("-E", event, "--show-config", "--json", TOVIK_ARCH=machine))
    (shown,) = view["events"]
    assert shown["rules_of_paths"] == rules
    if paths is NO_PATHS:
        return
    stored = world.run("-E", event, "--properties", "", "paths",
                       json.dumps(shown["config"]["paths"]), TOVIK_ARCH=machine)
    if rules is None:
        assert (stored.status, stored.changes) == (0, []), stored
        assert stored.out.startswith("Invalid VALUE: "), stored
    else:
        assert stored.status == 0, stored
        assert world.current_config()[event]["message-audit-rules"] == rules
    # The text view neither shows nor needs them.
    text = world.run("-E", event, "--show-config", TOVIK_ARCH=machine)
    assert text.page == world.run("-E", event).page


def test_show_config_gives_no_rules_for_other_events(fleet):
    view = document(run(fleet, "-G", "accounts", "--show-config", "--json"))
    assert [sorted(e) for e in view["events"]] == [
        ["config", "enabled", "group", "id", "state"]] * 2


def test_view_keeps_the_json_types(fleet):
    fleet.event("accounts", "login-failed",
                {"flags": {"on": True, "off": False, "none": None, "n": 1, "x": 1.0}})
    got = document(run(fleet, "-E", "login-failed", "--json"))
    flags = got["events"][0]["config"]["flags"]
    assert [(k, type(v)) for k, v in flags.items()] == [
        ("n", int), ("none", type(None)), ("off", bool), ("on", bool), ("x", float)]
    assert flags == {"n": 1, "none": None, "off": False, "on": True, "x": 1.0}


def strict_json(text):
    """`text` parsed as JSON, which has no NaN and no Infinity."""
    def refuse(constant):
        raise ValueError(f"{constant} is not JSON")
    return json.loads(text, parse_constant=refuse)


NON_FINITE = {"nan": float("nan"), "infinity": float("inf"), "minus-infinity": float("-inf")}


@pytest.mark.parametrize("number", NON_FINITE.values(), ids=NON_FINITE.keys())
def test_a_stored_number_that_json_has_not_is_null(fleet, number):
    # Stored before such VALUEs were refused; Python's reader takes it.
    fleet.current({"login-failed": {"x": number, "threshold": {"limits": [1, number]}}})
    view = run(fleet, "-E", "login-failed", "--json")
    assert view.status == 0, view
    config = strict_json(view.stdout.decode("utf-8"))["events"][0]["config"]
    assert config == {"enabled": "1", "threshold": {"attempts": 5, "limits": [1, None]},
                      "x": None}
    change = run(fleet, "-E", "login-failed", "--properties", "", "x", "[2]", "--json")
    assert change.status == 0, change
    assert strict_json(change.stdout.decode("utf-8")) == report(
        ("login-failed", "x", None, [2]), needed=True)


OPEN_GSHADOW = SHADOW_RULE.replace("shadow", "gshadow")

CHANGES = {
    "enable": (["-E", "user-logout", "--enable"], 0,
               report(("user-logout", "enabled", False, True), needed=True)),
    "enable-enabled": (["-E", "login-failed", "--enable"], 0, report()),
    "disable-group": (["-G", "accounts", "--disable"], 0,
                      report(("login-failed", "enabled", True, False), needed=True)),
    "named-twice": (["-E", "user-logout", "-G", "accounts", "--enable"], 0,
                    report(("user-logout", "enabled", False, True), needed=True)),
    "priority-same": (["-E", "file-opened", "--priority", "info"], 0, report(needed=True)),
    "priority": (["-E", "file-opened", "--priority", "notice"], 0,
                 report(("file-opened", "message-syslog-priority", "info", "notice"),
                        needed=True)),
    "facility-new": (["-G", "files", "--facility", "auth"], 0,
                     report(("file-opened", "message-syslog-facility", None, "auth"),
                            needed=True)),
    "properties-same": (["-E", "file-opened", "--properties", "", "paths",
                         '["/etc/shadow"]'], 0, report(needed=True)),
    "properties-paths": (["-E", "file-opened", "--properties", "", "paths",
                          '["/etc/gshadow"]'], 0,
                         report(("file-opened", "paths", ["/etc/shadow"], ["/etc/gshadow"]),
                                ("file-opened", "message-audit-rules", [SHADOW_RULE],
                                 [OPEN_GSHADOW]), needed=True)),
    "properties-section": (["-E", "login-failed", "--properties", "threshold", "attempts",
                            '"many"'], 0,
                           report(("login-failed", "threshold/attempts", 5, "many"),
                                  needed=True)),
    # The kind of a number counts: 5.0 is not the 5 stored.
    "properties-kind-only": (["-E", "login-failed", "--properties", "", "threshold",
                              '{"attempts": 5.0}'], 0,
                             report(("login-failed", "threshold", {"attempts": 5},
                                     {"attempts": 5.0}), needed=True)),
    # The state is true or false however it is set.
    "properties-enabled": (["-E", "login-failed", "--properties", "", "enabled", '"0"'], 0,
                           report(("login-failed", "enabled", True, False), needed=True)),
    "properties-enabled-then-enable": (
        ["-E", "login-failed", "--properties", "", "enabled", '"0"', "--enable"], 0,
        report(("login-failed", "enabled", True, False),
               ("login-failed", "enabled", False, True), needed=True)),
    "unknown-event": (["-E", "nosuch", "user-logout", "--enable"], 1,
                      report(("user-logout", "enabled", False, True),
                             unknown_events=["nosuch"], needed=True)),
    "unknown-group": (["-G", "nosuch", "--enable"], 1,
                      report(unknown_groups=["nosuch"])),
    "refused-path": (["-E", "file-opened", "--properties", "", "paths", '"etc"'], 1,
                     report(refused='Invalid VALUE: "etc" (path is not absolute)')),
    "refused-json": (["-E", "login-failed", "--properties", "", "p", "nope"], 1,
                     report(refused="The VALUE should be in JSON format")),
    "refused-groups": (["-G", "accounts", "--properties", "", "p", "1"], 1,
                       report(refused="Cannot use --properties argument to modify event "
                                      "groups.")),
}


@pytest.mark.parametrize("args, status, expected", CHANGES.values(), ids=CHANGES.keys())
def test_change_report(fleet, args, status, expected):
    result = run(fleet, *args, "--json")
    assert_document(result, status, expected)
    assert result.restarts == (RESTARTS if expected["restart"]["needed"] else [])


@pytest.mark.parametrize("args", [v[0] for v in CHANGES.values()], ids=CHANGES.keys())
def test_json_makes_the_same_calls_and_restarts_as_the_text_mode(fleet, args):
    # Two copies of the same host: the text run and the JSON run.
    text = run(fleet, *args)
    after_text = fleet.current_config()
    fleet.current(FLEET_CONFIG)
    machine = run(fleet, *args, "--json")
    assert (machine.changes, machine.restarts) == (text.changes, text.restarts)
    assert fleet.current_config() == after_text


# Worlds in which the default settings of login-failed cannot be read: the
# changes below do not read them, so the text mode succeeds, and neither
# the report nor the dry run may fail where it does.
def missing_defaults(world):
    (world.settings / "accounts" / "login-failed").unlink()


def dangling_link(world):
    path = world.settings / "accounts" / "login-failed"
    path.unlink()
    path.symlink_to(world.root / "no-such-settings")


def not_json(world):
    world.event("accounts", "login-failed", '{"threshold": ')


def group_directory_a_file(world):
    directory = world.settings / "accounts"
    for entry in directory.iterdir():
        entry.unlink()
    directory.rmdir()
    directory.write_text("{}")


BROKEN_WORLDS = {"missing-defaults": missing_defaults, "dangling-link": dangling_link,
                 "not-json": not_json, "group-directory-a-file": group_directory_a_file}

# What each change reports there: the value before is what the current
# configuration stores (nothing, for login-failed), the defaults being
# unreadable; the state is the registry's.
BROKEN_WORLD_CHANGES = {
    "priority": (["--priority", "notice"], "message-syslog-priority", None, "notice"),
    "facility": (["--facility", "auth"], "message-syslog-facility", None, "auth"),
    "properties": (["--properties", "threshold", "attempts", '"many"'], "threshold/attempts",
                   None, "many"),
    "disable": (["--disable"], "enabled", True, False),
}
MODES = {"json": ["--json"], "dry-run": ["--dry-run"], "both": ["--json", "--dry-run"]}


@pytest.mark.parametrize("mode", MODES.values(), ids=MODES.keys())
@pytest.mark.parametrize("change", BROKEN_WORLD_CHANGES.values(), ids=BROKEN_WORLD_CHANGES.keys())
@pytest.mark.parametrize("break_world", BROKEN_WORLDS.values(), ids=BROKEN_WORLDS.keys())
def test_no_mode_fails_where_the_text_mode_succeeds(fleet, break_world, change, mode):
    args, setting, before, after = change
    break_world(fleet)
    reported = run(fleet, "-E", "login-failed", *args, *mode)
    assert (reported.status, reported.stderr) == (0, b""), reported
    if "--json" in mode:
        assert document(reported) == report(("login-failed", setting, before, after),
                                            needed=True, done="--dry-run" not in mode,
                                            dry_run="--dry-run" in mode)
    else:
        assert reported.out == (f"Would set {setting} of login-failed from "
                                f"{json.dumps(before)} to {json.dumps(after)}\n"
                                if setting != "enabled" else "Would disable login-failed\n"
                                ) + "Would restart syslog-ng and auditd\n"
    fleet.current(FLEET_CONFIG)
    text = run(fleet, "-E", "login-failed", *args)
    assert (text.status, text.stderr) == (0, b""), text
    assert reported.changes == ([] if "--dry-run" in mode else text.changes)


def test_an_object_value_stored_already_is_no_change(fleet):
    # The defaults' threshold has a member that the VALUE lacks: the
    # assembled configuration keeps it beside what is stored, the VALUE.
    args = ["-E", "login-failed", "--properties", "", "threshold", '{"window": 60}']
    first = run(fleet, *args, "--json")
    assert document(first)["changes"] == [
        {"event": "login-failed", "setting": "threshold", "before": {"attempts": 5},
         "after": {"window": 60}}]
    for mode in (["--json"], ["--json", "--dry-run"]):
        again = run(fleet, *args, *mode)
        assert (again.status, document(again)["changed"], document(again)["changes"]) == (
            0, False, []), again
    assert run(fleet, *args, "--dry-run").out == (
        "Nothing would change.\nWould restart syslog-ng and auditd\n")


def test_import_report(fleet):
    (fleet.root / "in.json").write_text('{"user-logout": {"enabled": "1"}}')
    result = run(fleet, "--import", "in.json", "--json")
    assert (result.status, result.stderr) == (0, b""), result
    assert document(result) == report((None, "import", None, "in.json"), needed=True)
    assert result.changes == [["TovikConfigManager.import_config", PrivateFile("in.json")]]
    assert result.restarts == RESTARTS


def test_import_of_what_is_there_now_is_no_change(fleet):
    assert run(fleet, "--export", "now.json").status == 0
    result = run(fleet, "--import", "now.json", "--json")
    # Imported and restarted all the same, as the text mode does.
    assert document(result) == report(needed=True)
    assert result.changes == [["TovikConfigManager.import_config", PrivateFile("now.json")]]
    assert result.restarts == RESTARTS


def test_failed_restart_is_in_the_report(fleet):
    result = run(fleet, "-E", "user-logout", "--enable", "--json", FAKE_SYSTEMCTL_STATUS="3")
    assert result.status == 1, result
    assert document(result) == report(
        ("user-logout", "enabled", False, True), needed=True, done=False, pending=True,
        failed=[(RESTARTS[0], 3), (RESTARTS[1], 3)])
    # Said on standard error too, as in the text mode.
    assert result.err == "".join(f"Restart failed: {c} (exit status 3)\n" for c in RESTARTS)


# The registry fails on the second of three events: (the change, the call
# that fails, the first event's change).
HALF_WAY = {
    "priority": (["--priority", "crit"],
                 ["set_event_param", "user-logout", "", "message-syslog-priority", '"crit"'],
                 ("login-failed", "message-syslog-priority", None, "crit")),
    "disable": (["--disable"], ["disable_event", "user-logout"],
                ("login-failed", "enabled", True, False)),
    "properties": (["--properties", "", "note", '"x"'],
                   ["set_event_param", "user-logout", "", "note", '"x"'],
                   ("login-failed", "note", None, "x")),
}


@pytest.mark.parametrize("args, failing, first", HALF_WAY.values(), ids=HALF_WAY.keys())
def test_a_run_that_fails_half_way_still_reports(fleet, args, failing, first):
    fleet.event("accounts", "user-login")
    fleet.current({"user-logout": {"enabled": "1"}})
    fleet.registry["fail"] = [failing]
    result = run(fleet, "-E", "login-failed", "user-logout", "user-login", *args, "--json")
    # The host's report on standard error, as without --json.
    assert result.status == 1, result
    assert result.err.startswith("Traceback (most recent call last):\n"), result
    error = f"tovik_events.RegistryError: {failing[0]}{tuple(failing[1:])!r} failed"
    assert result.err.splitlines()[-1] == error
    assert document(result) == report(first, error=error, needed=True, done=False,
                                      pending=True)
    assert [c[:2] for c in result.changes] == [[failing[0], "login-failed"], failing[:2]]
    assert result.restarts == []


def test_nothing_but_the_document_on_standard_output(fleet):
    # What a restart command (or the platform's modules) would print goes
    # to standard error.
    systemctl = fleet.root / "bin" / "systemctl"
    systemctl.write_text('#!/bin/sh\necho "restarting $*"\necho "to stderr $*" >&2\n')
    result = run(fleet, "-E", "user-logout", "--enable", "--json")
    assert result.status == 0, result
    assert document(result)["restart"]["done"] is True
    assert result.err == "".join(f"restarting {c[10:]}\nto stderr {c[10:]}\n"
                                 for c in RESTARTS)


def test_check_config(fleet):
    fleet.event("accounts", "login-failed", {"message-syslog-priority": "warnings"})
    result = run(fleet, "--check-config", "--json")
    assert (result.status, result.stderr) == (1, b""), result
    got = document(result)
    assert got == {"problems": [{
        "subject": "login-failed", "code": "unknown-syslog-priority",
        "problem": 'the syslog priority "warnings" is not a name that syslog-ng knows',
        "text": 'event login-failed: the syslog priority "warnings" is not a name that '
                'syslog-ng knows'}]}
    text = run(fleet, "--check-config")
    assert text.out == ('event login-failed: the syslog priority "warnings" is not a name '
                        "that syslog-ng knows\n1 problem found.\n")


def test_clean_check_config(fleet):
    result = run(fleet, "--check-config", "--json")
    assert (result.status, result.stderr, document(result)) == (0, b"", {"problems": []})


def test_utf8_whatever_the_locale(fleet, koi8r):
    result = run(fleet, "--json", "-G", "accounts", **koi8r)
    assert result.status == 0, result
    assert document(result)["groups"][0]["name_ru"] == "Учётные записи"


def test_a_text_that_is_not_utf8_is_escaped(fleet):
    result = run(fleet, "--json", "-E", b"bad\xff")
    assert result.status == 1, result
    assert b"\\udcff" in result.stdout
    assert document(result)["unknown"]["events"] == ["bad\udcff"]


def test_superuser_refusal_on_standard_error(fleet):
    result = run(fleet, "--json", user=NOBODY)
    assert (result.status, result.stdout, result.err) == (
        1, b"", "Run the utility as superuser.\n")


def test_usage_error_stays_on_standard_error(fleet):
    result = run(fleet, "--json", "--enable")
    assert (result.status, result.stdout) == (2, b""), result
    assert result.err.startswith("usage: tovik-vigil ")


def test_listing_bytes_are_the_json_writers(world):
    # Texts that the writer escapes (every control character among them),
    # and those it keeps as they are.
    odd = 'q"b\\t\tn\nc\x01d\x7fé\u2028я' + "".join(map(chr, range(0x20)))
    world.group("g", en=odd, ru="ру " + odd)
    world.event("g", "e-" + "é", en=odd, ru="")
    world.event("g", "e2")
    world.current({"e2": {"enabled": "0"}})
    result = world.run("--json")
    assert (result.status, result.stderr) == (0, b""), result
    expected = {"restart_pending": False, "groups": [{
        "id": "g", "name_en": odd, "name_ru": "ру " + odd, "events": [
            {"id": "e-é", "name_en": odd, "name_ru": "", "enabled": True, "state": 1},
            {"id": "e2", "name_en": "e2 en", "name_ru": "e2 ru", "enabled": False,
             "state": 0}]}],
        "unknown": {"events": [], "groups": []}}
    assert result.stdout == (json.dumps(expected, ensure_ascii=False) + "\n").encode()
