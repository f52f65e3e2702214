"""The Ansible modules tovik_vigil and tovik_vigil_info, driven by the real
ansible-playbook over fleets of local hosts, each with its own world
(fleet.py)."""
import json
import re
import subprocess

import pytest
import yaml

from fleet import MODULES, TOP, TREE_PLUGINS, Fleet
from world import FACILITIES, PRIORITIES, RESTARTS, block, header

HANDLER = "Restart the event daemons"


def notify(name, **args):
    """A task of the module whose restart a handler does."""
    return {"name": name, "tovik_vigil": {**args, "restart": False}, "notify": HANDLER}


# The policy of the fleet tests: a group switched off, an event switched
# on, a priority and a list of watched paths.
POLICY = [
    notify("network off", groups=["network"], state="disabled"),
    notify("logouts on", events=["user-logout"], state="enabled"),
    notify("opened files are warnings", events=["file-opened"], state="enabled",
           priority="warning"),
    notify("watched files", events=["modifying-file"],
           properties=[{"parameter": "paths", "value": ["/etc/passwd", "/etc/shadow"]}]),
]
POLICY_HANDLERS = [{"name": HANDLER, "tovik_vigil": {"restart_now": True}}]

# The same policy made by the utility's text mode, one command per task.
POLICY_COMMANDS = [
    ("-G", "network", "--disable"),
    ("-E", "user-logout", "--enable"),
    ("-E", "file-opened", "--enable", "--priority", "warning"),
    ("-E", "modifying-file", "--properties", "", "paths", '["/etc/passwd", "/etc/shadow"]'),
]


# The registry's changes of the watched files of the policy.
WATCHED_FILES_CALLS = [
    ["set_event_param", "modifying-file", "", "paths", '["/etc/passwd", "/etc/shadow"]'],
    ["set_event_param", "modifying-file", "", "message-audit-rules",
     '["-w /etc/passwd -p wa -k /etc/passwd", "-w /etc/shadow -p wa -k /etc/shadow"]']]


def comply(world, commands=POLICY_COMMANDS):
    for args in commands:
        result = world.run(*args)
        assert result.status == 0, result


@pytest.fixture
def fleet(tmp_path):
    """Four hosts on the sample data: "web" as it is, "db" with the
    network group off, "mail" compliant but for the watched files, "ok"
    compliant."""
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    comply(fleet.host("db"), POLICY_COMMANDS[:1])
    comply(fleet.host("mail"), POLICY_COMMANDS[:3])
    comply(fleet.host("ok"))
    for world in fleet.hosts.values():
        world.run()  # clears the logs of the set-up
    return fleet


def owe_restart(world):
    """Leaves the mark of a restart owed, as a change made with
    --no-restart leaves it, and the event (which no play here touches) as
    it was."""
    for switch in ("--disable", "--enable"):
        result = world.run("-E", "password-changed", switch, "--no-restart")
        assert result.status == 0, result


@pytest.fixture
def owing_fleet(fleet):
    """The hosts of `fleet` and two that owe a restart from an earlier run:
    "web-owed" as "web" is, "ok-owed" compliant."""
    owe_restart(fleet.host("web-owed"))
    ok = fleet.host("ok-owed")
    comply(ok)
    owe_restart(ok)
    for world in fleet.hosts.values():
        world.run()
    return fleet


def changed(result, tasks):
    """Task name -> host -> whether the task was changed there."""
    return {t["name"]: {h: r["changed"] for h, r in result.results(t["name"]).items()}
            for t in tasks}


def views(fleet):
    """Host -> the listing and the views of the policy's events, as the
    text mode shows them."""
    shown = {}
    for host, world in fleet.hosts.items():
        listing = world.run()
        view = world.run("-E", "user-logout", "file-opened", "modifying-file")
        shown[host] = (listing.page, view.page)
    return shown


def test_the_fleet_converges_and_a_rerun_changes_nothing(fleet):
    play = fleet.play(POLICY, POLICY_HANDLERS)
    first = fleet.run(play)
    assert first.status == 0, first
    assert first.hosts_changed() == ["db", "mail", "web"]
    assert first.changes == {
        "web": [["disable_event", "firewall-changed"],
                ["disable_event", "port-listening"],
                ["enable_event", "user-logout"],
                ["set_event_param", "file-opened", "", "message-syslog-priority", '"warning"'],
                ["set_event_param", "modifying-file", "", "paths", '["/etc/passwd", "/etc/shadow"]'],
                ["set_event_param", "modifying-file", "", "message-audit-rules",
                 '["-w /etc/passwd -p wa -k /etc/passwd", "-w /etc/shadow -p wa -k /etc/shadow"]']],
        "db": [["enable_event", "user-logout"],
               ["set_event_param", "file-opened", "", "message-syslog-priority", '"warning"'],
               ["set_event_param", "modifying-file", "", "paths", '["/etc/passwd", "/etc/shadow"]'],
               ["set_event_param", "modifying-file", "", "message-audit-rules",
                '["-w /etc/passwd -p wa -k /etc/passwd", "-w /etc/shadow -p wa -k /etc/shadow"]']],
        "mail": [["set_event_param", "modifying-file", "", "paths", '["/etc/passwd", "/etc/shadow"]'],
                 ["set_event_param", "modifying-file", "", "message-audit-rules",
                  '["-w /etc/passwd -p wa -k /etc/passwd", "-w /etc/shadow -p wa -k /etc/shadow"]']],
        "ok": [],
    }
    # One restart per changed host, by the handler.
    assert first.restarts == {"web": RESTARTS, "db": RESTARTS, "mail": RESTARTS, "ok": []}
    assert sorted(first.results(HANDLER)) == ["db", "mail", "web"]
    # Every host now shows what the compliant one shows.
    shown = views(fleet)
    assert shown["web"] == shown["db"] == shown["mail"] == shown["ok"]

    again = fleet.run(play)
    assert again.status == 0, again
    assert again.hosts_changed() == []
    assert again.changes == {host: [] for host in fleet.hosts}
    assert again.restarts == {host: [] for host in fleet.hosts}
    assert again.results(HANDLER) == {}


def test_check_mode_changes_nothing_and_predicts_the_real_run(fleet):
    play = fleet.play(POLICY, POLICY_HANDLERS)
    before = fleet.snapshot()
    check = fleet.run(play, "--check")
    assert check.status == 0, check
    assert fleet.snapshot() == before
    assert check.changes == {host: [] for host in fleet.hosts}
    assert check.restarts == {host: [] for host in fleet.hosts}

    real = fleet.run(play)
    assert real.status == 0, real
    assert check.hosts_changed() == real.hosts_changed() == ["db", "mail", "web"]
    for task in POLICY:
        predicted, done = check.results(task["name"]), real.results(task["name"])
        assert {h: (r["changed"], r["changes"]) for h, r in predicted.items()} == \
            {h: (r["changed"], r["changes"]) for h, r in done.items()}, task["name"]


# Five tasks that leave the restart to the handler; the last changes no
# host of the fleet.
FIVE_TASKS = POLICY + [notify("failed logins to authpriv", events=["login-failed"],
                              facility="authpriv")]


def test_a_task_is_changed_by_what_it_changes_and_check_mode_predicts_it(owing_fleet):
    fleet = owing_fleet
    play = fleet.play(FIVE_TASKS, POLICY_HANDLERS)
    check = fleet.run(play, "--check")
    real = fleet.run(play)
    assert (check.status, real.status) == (0, 0), (check, real)
    assert changed(check, FIVE_TASKS) == changed(real, FIVE_TASKS)
    # A restart owed from before changes no task that leaves the restart
    # to the handler: each is changed by what it changes, and says that a
    # restart is owed.
    for task in FIVE_TASKS:
        for host, result in real.results(task["name"]).items():
            assert result["changed"] is bool(result["changes"]), (task["name"], host)
            if result["changed"] or host.endswith("-owed"):
                assert result["restart_pending"] is True, (task["name"], host)
            if host == "ok":
                assert result["restart_pending"] is False
    assert {h: sum(changed(real, FIVE_TASKS)[t["name"]][h] for t in FIVE_TASKS)
            for h in fleet.hosts} == {"web": 4, "db": 3, "mail": 1, "ok": 0,
                                      "web-owed": 4, "ok-owed": 0}
    assert sorted(real.results(HANDLER)) == ["db", "mail", "web", "web-owed"]
    assert real.restarts == {h: [] if h.startswith("ok") else RESTARTS for h in fleet.hosts}

    again = fleet.run(play)
    assert (again.status, again.hosts_changed()) == (0, []), again
    assert again.restarts == {h: [] for h in fleet.hosts}
    assert {h: r["restart_pending"] for h, r in again.results("logouts on").items()} == \
        {h: h == "ok-owed" for h in fleet.hosts}


# Tasks of each kind, and the same settings made by the text mode, where a
# host is to be found converged.
RUNS_TASKS = [
    ("state of events", {"events": ["user-logout"], "state": "enabled"},
     ("-E", "user-logout", "--enable")),
    ("state of a group", {"groups": ["network"], "state": "disabled"},
     ("-G", "network", "--disable")),
    ("priority of events and a group", {"events": ["sudo-command"], "groups": ["files"],
                                        "priority": "err"},
     ("-E", "sudo-command", "-G", "files", "--priority", "err")),
    ("a parameter", {"events": ["login-failed"], "properties": [
        {"section": "filter", "parameter": "ignore-hosts", "value": ["localhost"]}]},
     ("-E", "login-failed", "--properties", "filter", "ignore-hosts", '["localhost"]')),
    ("watched files", {"events": ["modifying-file"], "properties": [
        {"parameter": "paths", "value": ["/etc/passwd", "/etc/shadow"]}]},
     POLICY_COMMANDS[3]),
    ("state and facility of the same events", {"events": ["user-login", "su-session"],
                                               "state": "disabled", "facility": "local0"},
     ("-E", "user-login", "su-session", "--disable", "--facility", "local0")),
]


@pytest.mark.parametrize("restart", [True, False], ids=["restart", "restart-false"])
def test_a_task_runs_the_utility_once_to_read_and_once_to_change(tmp_path, restart):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    comply(fleet.host("ok"), [args for _, _, args in RUNS_TASKS])
    fleet.hosts["ok"].run("--restart")
    tasks = [{"name": name, "tovik_vigil": {**args, "restart": restart}}
             for name, args, _ in RUNS_TASKS]
    play = fleet.play(tasks)
    runs = {}
    for run, options in (("check", ["--check"]), ("real", []), ("rerun", [])):
        result = fleet.run(play, *options)
        assert (result.status, result.hosts_failed()) == (0, []), result
        runs[run] = {name: {h: [c[1:] for c in r["commands"]]
                            for h, r in result.results(name).items()}
                     for name, _, _ in RUNS_TASKS}
        if run == "real":
            assert result.restarts == {"web": RESTARTS * len(tasks) if restart else [],
                                       "ok": []}
    for name, _, _ in RUNS_TASKS:
        # A converged task reads, a changing one reads and changes.
        assert {run: {h: len(c) for h, c in runs[run][name].items()} for run in runs} == {
            "check": {"web": 2, "ok": 1}, "real": {"web": 2, "ok": 1},
            "rerun": {"web": 1, "ok": 1}}, name
        # The change restarts at its end, or leaves the restart owed.
        *options, end = runs["real"][name]["web"][1]
        left = ["--no-restart"] if not restart else []
        assert (end, options[len(options) - len(left):]) == ("--json", left), name
        # Check mode asks the same run for a dry run.
        assert runs["check"][name]["web"][1] == [*options[:len(options) - len(left)],
                                                 "--dry-run", "--json"], name
    assert runs["real"]["state and facility of the same events"]["web"][1][:6] == [
        "-E", "user-login", "su-session", "--facility", "local0", "--disable"]


DIFF_TASK = {"name": "opened files", "tovik_vigil": {
    "events": ["file-opened", "modifying-file"], "state": "disabled", "priority": "warning"}}


@pytest.mark.parametrize("check", [False, True], ids=["real", "check"])
def test_diff_shows_each_changed_setting_before_and_after(tmp_path, check):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    result = fleet.run(fleet.play([DIFF_TASK]), "--diff", *(["--check"] if check else []))
    assert result.status == 0, result
    task = result.results("opened files")["web"]
    assert task["changed"] is True
    assert task["diff"] == {
        "before": {"file-opened": {"enabled": True, "message-syslog-priority": "notice"},
                   "modifying-file": {"enabled": True}},
        "after": {"file-opened": {"enabled": False, "message-syslog-priority": "warning"},
                  "modifying-file": {"enabled": False}},
    }
    assert result.restarts["web"] == ([] if check else RESTARTS)


# The task and the message it fails with, in a real run and in check mode
# alike, before anything is changed.
FAILURES = {
    "unknown event": ({"events": ["user-login", "no-such"], "state": "disabled"},
                      "Unknown event ID: no-such"),
    "unknown group": ({"groups": ["accounts", "nosuch"], "state": "disabled"},
                      "Unknown group ID: nosuch"),
    "relative path": ({"events": ["file-opened"], "state": "disabled",
                       "properties": [{"parameter": "paths", "value": "etc/shadow"}]},
                      'event file-opened, parameter paths: '
                      'Invalid VALUE: "etc/shadow" (path is not absolute)'),
    "number": ({"events": ["login-failed"],
                "properties": [{"section": "threshold", "parameter": "attempts", "value": 7}]},
               "event login-failed, parameter threshold/attempts: "
               "Invalid VALUE: 7 (<class 'int'>)"),
    "restart_now with a change": ({"events": ["user-login"], "state": "disabled",
                                   "restart_now": True},
                                  "restart_now goes with no other option: events, state"),
    "properties of groups": ({"groups": ["files"], "properties": [
        {"parameter": "paths", "value": ["/etc/passwd"]}]},
        "properties are set on events only, not on groups"),
    "events without an action": ({"events": ["user-login"], "restart": False},
                                 "events given without state, priority, facility or properties: "
                                 "nothing to change"),
    "groups and events without an action": (
        {"events": ["user-login"], "groups": ["files"], "properties": []},
        "events and groups given without state, priority, facility or properties: "
        "nothing to change"),
    "a parameter of a file event that rebuilds its rules": (
        {"events": ["user-login", "file-opened", "modifying-file"], "properties": [
            {"parameter": "paths", "value": ["/etc/passwd"]},
            {"section": "message", "parameter": "ignore", "value": ["/tmp"]}]},
        "events file-opened, modifying-file, parameter message/ignore: the utility rebuilds "
        "the audit rules of a file event from the value of any parameter it sets; set "
        "allow_rules_rebuild to set one but paths"),
}


@pytest.mark.parametrize("check", [False, True], ids=["real", "check"])
@pytest.mark.parametrize("case", FAILURES)
def test_refusals_fail_the_task_with_the_utilitys_message(tmp_path, case, check):
    args, message = FAILURES[case]
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    before = fleet.snapshot()
    result = fleet.run(fleet.play([{"name": "t", "tovik_vigil": args}]),
                       *(["--check"] if check else []))
    assert result.status == 2, result
    assert result.hosts_failed() == ["web"]
    task = result.results("t")["web"]
    assert (task["failed"], task["msg"], task["changes"]) == (True, message, [])
    assert result.changes == {"web": []}
    assert result.restarts == {"web": []}
    after = fleet.snapshot()
    # A real run takes the lock before it reads what it would change,
    # refused or not; the lock's file (its holder's pid) changes nothing.
    after["web"].pop("run/lock", None)
    assert after == before


# A task's wanted value against the sample's merged configuration: the
# registry calls it makes (none when the value is the one configured, by
# the defaults or the current configuration; the kind of a JSON value
# counts, the order of an object's members does not).
PATHS_RULES = '["-w /etc/cron.d -p wa -k /etc/cron.d", "-w /etc/ssh -p wa -k /etc/ssh"]'
SETTINGS = {
    "priority of the defaults": ({"events": ["login-failed"], "priority": "warning"}, []),
    "facility of a group, the same on each": (
        {"groups": ["files"], "facility": "auth"}, []),
    "priority of a group, one differs": (
        {"groups": ["files"], "priority": "warning"},
        [["set_event_param", "file-opened", "", "message-syslog-priority", '"warning"']]),
    "the same list": ({"events": ["modifying-directory"], "properties": [
        {"parameter": "paths", "value": ["/etc/ssh", "/etc/cron.d"]}]}, []),
    "the list in another order": ({"events": ["modifying-directory"], "properties": [
        {"parameter": "paths", "value": ["/etc/cron.d", "/etc/ssh"]}]},
        [["set_event_param", "modifying-directory", "", "paths", '["/etc/cron.d", "/etc/ssh"]'],
         ["set_event_param", "modifying-directory", "", "message-audit-rules", PATHS_RULES]]),
    "an object with its members in another order": ({"events": ["login-failed"], "properties": [
        {"section": "message", "parameter": "fields", "value": {"user": True, "host": True}}]},
        []),
    "an object with one member less, which the defaults keep": (
        {"events": ["login-failed"], "properties": [
            {"section": "message", "parameter": "fields", "value": {"user": True}}]}, []),
    "an object with a member changed": ({"events": ["login-failed"], "properties": [
        {"section": "message", "parameter": "fields", "value": {"user": False}}]},
        [["set_event_param", "login-failed", "message", "fields",
          '{"host": true, "user": false}']]),
    "the number of the current configuration": ({"events": ["login-failed"], "properties": [
        {"section": "threshold", "parameter": "attempts", "value": 5}]}, []),
    "the text of the defaults": ({"events": ["login-failed"], "properties": [
        {"parameter": "message-syslog-facility", "value": "authpriv"}]}, []),
    "a parameter that is not there": ({"events": ["user-login"], "properties": [
        {"section": "filter", "parameter": "ignore-hosts", "value": ["localhost"]}]},
        [["set_event_param", "user-login", "filter", "ignore-hosts", '["localhost"]']]),
    "a section that is not there": ({"events": ["user-login"], "properties": [
        {"section": "rate-limit", "parameter": "except", "value": "root"}]},
        [["set_event_param", "user-login", "rate-limit", "except", '"root"']]),
    # syslog-ng reads its names in any letter case, and an alias as its name.
    "the priority stored, in capitals": ({"events": ["login-failed"], "priority": "WARNING"}, []),
    "an alias of the priority stored": ({"events": ["login-failed"], "priority": "warn"}, []),
    "the facility of a group, in capitals": ({"groups": ["files"], "facility": "Auth"}, []),
    "another priority, in capitals": ({"events": ["login-failed"], "priority": "ERR"},
        [["set_event_param", "login-failed", "", "message-syslog-priority", '"err"']]),
    # No shell-like expansion on the way to the utility (a priority is a
    # syslog name: "~" is refused before).
    "$NAME and ~ as typed": ({"events": ["user-login"], "properties": [
        {"section": "filter", "parameter": "ignore-hosts", "value": ["$HOME", "${PATH}", "~"]},
        {"section": "~", "parameter": "$HOME", "value": "~"}]},
        [["set_event_param", "user-login", "filter", "ignore-hosts",
          '["$HOME", "${PATH}", "~"]'],
         ["set_event_param", "user-login", "~", "$HOME", '"~"']]),
}


@pytest.mark.parametrize("case", SETTINGS)
def test_only_what_differs_from_the_merged_configuration_is_set(tmp_path, case):
    args, calls = SETTINGS[case]
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    play = fleet.play([{"name": "t", "tovik_vigil": args}])
    result = fleet.run(play)
    assert result.status == 0, result
    assert result.changes == {"web": calls}
    assert result.restarts == {"web": RESTARTS if calls else []}
    task = result.results("t")["web"]
    # Restarted when changed: nothing is left pending either way.
    assert (task["changed"], task["restart_pending"]) == (bool(calls), False)
    again = fleet.run(play)
    assert (again.hosts_changed(), again.changes, again.restarts) == ([], {"web": []}, {"web": []})
    assert again.results("t")["web"]["restart_pending"] is False


# The choices of priority and facility, as a refusal lists them: the
# names that syslog-ng knows.
CHOICES = {
    "priority": ", ".join(PRIORITIES + ["emergency", "panic", "critical", "error", "warn",
                                        "informational"]),
    "facility": ", ".join(FACILITIES),
}


def test_the_choices_are_the_names_that_the_utility_takes(world):
    names = world.python("""
        import json
        from tovik_vigil import arg_parser as a
        print(json.dumps({"priority": [*a.PRIORITIES, *a.PRIORITY_ALIASES],
                          "facility": [*a.FACILITIES, *a.FACILITY_ALIASES]}))""")
    assert names.status == 0, names
    assert {k: ", ".join(v) for k, v in json.loads(names.out).items()} == CHOICES


@pytest.mark.parametrize("option, value, shown", [
    ("priority", "warnings", "warnings"),
    ("facility", "authprov", "authprov"),
    ("facility", 5, "5"),
    ("priority", "", ""),
    ("facility", "", ""),
], ids=["a priority misspelt", "a facility misspelt", "a facility by number",
        "an empty priority", "an empty facility"])
def test_a_name_that_syslog_ng_does_not_know_fails_before_the_utility_runs(
        tmp_path, option, value, shown):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    result = fleet.run(fleet.play([{"name": "t", "tovik_vigil": {
        "events": ["user-login"], option: value}}]))
    task = result.results("t")["web"]
    assert (result.status, task["failed"], task["msg"]) == (
        2, True, f"value of {option} must be one of: {CHOICES[option]}, got: {shown}")
    assert (result.calls, result.restarts) == ({"web": []}, {"web": []})


# The paths that the sample's defaults give "modifying-file".
DEFAULT_PATHS = ["/etc/passwd", "/etc/shadow", "/etc/sudoers"]


def problem_line(problem):
    return problem["text"]


def watch_rules(paths):
    return [f"-w {p} -p wa -k {p}" for p in paths]


def cut_store(world):
    """The paths stored and the rules not, as a change cut between the two
    leaves them."""
    config = world.current_config()
    config["modifying-file"] = {"paths": ["/etc/passwd", "/etc/shadow"]}
    world.current(config)


def rebuild_rules(world):
    """Another parameter set, from whose value the utility rebuilds the
    rules."""
    assert world.run("-E", "modifying-file", "--properties", "message", "ignore",
                     '["/tmp"]').status == 0


# How the rules were broken, the paths stored, the rules stored.
BROKEN_RULES = {
    "a store cut between the paths and the rules": (
        cut_store, ["/etc/passwd", "/etc/shadow"], watch_rules(DEFAULT_PATHS)),
    "another parameter set after the paths": (rebuild_rules, DEFAULT_PATHS, watch_rules(["/tmp"])),
}
MISMATCH = "event modifying-file: the stored audit rules are not those of its paths; set the paths again"


@pytest.mark.parametrize("case", BROKEN_RULES)
def test_rules_that_are_not_those_of_the_paths_are_set_again(tmp_path, case):
    breaks, paths, broken = BROKEN_RULES[case]
    fleet = Fleet(tmp_path / "fleet")
    world = fleet.host("web")
    breaks(world)
    assert world.run("--check-config").out.splitlines()[0] == MISMATCH
    play = fleet.play([
        {"name": "info", "tovik_vigil_info": {"events": ["modifying-file"]}},
        {"name": "watched files", "tovik_vigil": {
            "events": ["modifying-file"], "properties": [{"parameter": "paths", "value": paths}]}}])
    check = fleet.run(play, "--check")
    real = fleet.run(play)
    info = check.results("info")["web"]
    assert info["audit"] == [{"event": "modifying-file", "paths": paths, "rules": broken}]
    assert [problem_line(p) for p in info["problems"]] == [MISMATCH]
    for result, how in ((check, "--dry-run"), (real, "--json")):
        task = result.results("watched files")["web"]
        assert (task["changed"], task["changes"]) == (True, [
            {"event": "modifying-file", "setting": "message-audit-rules",
             "before": broken, "after": watch_rules(paths)}]), result
        # The view says which rules the paths make: no dry run to ask.
        assert [c[1:] for c in task["commands"]] == [
            ["-E", "modifying-file", "--show-config", "--json"],
            ["-E", "modifying-file", "--properties", "", "paths", json.dumps(paths),
             *(["--dry-run"] if how == "--dry-run" else []), "--json"]]
    assert real.changes == {"web": [
        ["set_event_param", "modifying-file", "", "paths", json.dumps(paths)],
        ["set_event_param", "modifying-file", "", "message-audit-rules",
         json.dumps(watch_rules(paths))]]}
    assert (check.restarts, real.restarts) == ({"web": []}, {"web": RESTARTS})
    assert world.run("--check-config").out == "No problems found.\n"
    again = fleet.run(play)
    assert (again.hosts_changed(), again.changes) == ([], {"web": []}), again
    assert len(again.results("watched files")["web"]["commands"]) == 1


def test_a_task_that_rebuilds_the_rules_sets_the_paths_after_and_check_mode_says_so(tmp_path):
    fleet = Fleet(tmp_path / "fleet")
    world = fleet.host("web")
    play = fleet.play([{"name": "t", "tovik_vigil": {
        "events": ["modifying-file"], "allow_rules_rebuild": True, "properties": [
            {"parameter": "paths", "value": DEFAULT_PATHS},
            {"section": "message", "parameter": "ignore", "value": ["/tmp"]}]}}])
    check = fleet.run(play, "--check")
    real = fleet.run(play)
    for result in (check, real):
        task = result.results("t")["web"]
        assert task["changes"] == [
            {"event": "modifying-file", "setting": "message/ignore", "before": None,
             "after": ["/tmp"]},
            {"event": "modifying-file", "setting": "message-audit-rules",
             "before": watch_rules(DEFAULT_PATHS), "after": watch_rules(["/tmp"])},
            {"event": "modifying-file", "setting": "message-audit-rules",
             "before": watch_rules(["/tmp"]), "after": watch_rules(DEFAULT_PATHS)},
        ], result
    assert world.run("--check-config").out == "No problems found.\n"
    again = fleet.run(play)
    assert (again.hosts_changed(), again.changes) == ([], {"web": []}), again


def drift(world):
    """A member of the failed logins' message fields that no play names."""
    config = world.current_config()
    config["login-failed"]["message"] = {"fields": {"pid": True}}
    world.current(config)


FIELDS = {"host": True, "user": True}
# The set-up, the wanted fields and whether exact, the fields in effect
# before and after (None: no change).
OBJECTS = {
    "a member changed": (None, {"user": False}, False, FIELDS, {"host": True, "user": False}),
    "a member that drifted, not named": (drift, {"user": True}, False, None, None),
    "a member changed beside one that drifted": (
        drift, {"user": False}, False, {**FIELDS, "pid": True},
        {"host": True, "pid": True, "user": False}),
    "exact drops what drifted": (drift, FIELDS, True, {**FIELDS, "pid": True}, FIELDS),
    "exact, as it is": (None, {"user": True, "host": True}, True, None, None),
}


@pytest.mark.parametrize("case", OBJECTS)
def test_an_object_is_compared_member_by_member_and_its_diff_is_what_is_in_effect(tmp_path, case):
    set_up, wanted, exact, before, after = OBJECTS[case]
    fleet = Fleet(tmp_path / "fleet")
    world = fleet.host("web")
    if set_up:
        set_up(world)
    play = fleet.play([{"name": "t", "tovik_vigil": {"events": ["login-failed"], "properties": [
        {"section": "message", "parameter": "fields", "value": wanted, "exact": exact}]}}])
    check = fleet.run(play, "--check", "--diff")
    real = fleet.run(play, "--diff")
    diff = {"before": {}, "after": {}} if before is None else {
        "before": {"login-failed": {"message/fields": before}},
        "after": {"login-failed": {"message/fields": after}}}
    for result in (check, real):
        task = result.results("t")["web"]
        assert (task["changed"], task["diff"]) == (before is not None, diff), result
    assert real.changes == {"web": [] if before is None else [
        ["set_event_param", "login-failed", "message", "fields", json.dumps(after)]]}
    if after is not None:
        view = json.loads(world.run("-E", "login-failed", "--json").out)
        assert view["events"][0]["config"]["message"]["fields"] == after
    again = fleet.run(play)
    assert (again.hosts_changed(), again.changes) == ([], {"web": []}), again


def test_exact_fails_on_a_member_that_the_defaults_give(tmp_path):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    result = fleet.run(fleet.play([{"name": "t", "tovik_vigil": {
        "events": ["login-failed"], "properties": [{"section": "message", "parameter": "fields",
                                                    "value": {"user": True}, "exact": True}]}}]))
    task = result.results("t")["web"]
    assert task["msg"] == ("event login-failed, parameter message/fields: exact cannot drop "
                           "host, which the event's defaults give; name it in value")
    assert (task["changed"], task["restart_pending"]) == (True, True)
    assert result.restarts == {"web": []}


# A registry call that fails on the way, the task, the message, what
# changed before it, and the registry's changes of the run after the
# registry is mended.
HALF_DONE = {
    "the state of a group": (
        ["disable_event", "user-login"], {"groups": ["accounts"], "state": "disabled"},
        "events login-failed, password-changed, user-login, state: "
        "tovik_events.RegistryError: disable_event('user-login',) failed",
        [{"event": e, "setting": "enabled", "before": True, "after": False}
         for e in ("login-failed", "password-changed")],
        [["disable_event", "user-login"]]),
    "a parameter of two events": (
        ["set_event_param", "user-logout"],
        {"events": ["user-login", "user-logout"], "properties": [
            {"section": "filter", "parameter": "ignore-hosts", "value": ["localhost"]}]},
        "events user-login, user-logout, parameter filter/ignore-hosts: tovik_events."
        "RegistryError: set_event_param('user-logout', 'filter', 'ignore-hosts', "
        "'[\"localhost\"]') failed",
        [{"event": "user-login", "setting": "filter/ignore-hosts", "before": None,
          "after": ["localhost"]}],
        [["set_event_param", "user-logout", "filter", "ignore-hosts", '["localhost"]']]),
    # The rules after the paths: the run after sets the paths again.
    "the rules of the paths": (
        ["set_event_param", "modifying-file", "", "message-audit-rules"],
        POLICY[3]["tovik_vigil"],
        "event modifying-file, parameter paths: tovik_events.RegistryError: set_event_param("
        "'modifying-file', '', 'message-audit-rules', '[\"-w /etc/passwd -p wa -k /etc/passwd"
        "\", \"-w /etc/shadow -p wa -k /etc/shadow\"]') failed",
        [{"event": "modifying-file", "setting": "paths", "before": DEFAULT_PATHS,
          "after": ["/etc/passwd", "/etc/shadow"]}],
        WATCHED_FILES_CALLS),
}


@pytest.mark.parametrize("case", HALF_DONE)
def test_a_run_that_fails_on_the_way_says_what_it_changed(tmp_path, case):
    failing, args, message, changes, mended = HALF_DONE[case]
    fleet = Fleet(tmp_path / "fleet")
    world = fleet.host("web")
    world.registry["fail"] = [failing]
    play = fleet.play([{"name": "t", "tovik_vigil": {**args, "restart": True}}])
    failed = fleet.run(play)
    task = failed.results("t")["web"]
    assert (task["failed"], task["msg"]) == (True, message), failed
    assert (task["changed"], task["changes"], task["restart_pending"]) == (True, changes, True)
    assert "Traceback" not in task["msg"]
    assert failed.restarts == {"web": []}

    del world.registry["fail"]
    again = fleet.run(play)
    assert again.status == 0, again
    assert (again.changes, again.restarts) == ({"web": mended}, {"web": RESTARTS})


@pytest.mark.parametrize("section, parameter, value, message", [
    ("threshold", "window", 300.0,
     "event login-failed, parameter threshold/window: Invalid VALUE: 300.0 (<class 'float'>)"),
    ("", "enabled", 1, "event login-failed, parameter enabled: Invalid VALUE: 1 (<class 'int'>)"),
    ("", "enabled", True,
     "event login-failed, parameter enabled: Invalid VALUE: true (<class 'bool'>)"),
], ids=["real for an integer", "integer for a text", "boolean for a text"])
def test_a_value_of_another_kind_than_the_configured_one_is_set_and_refused(
        tmp_path, section, parameter, value, message):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    result = fleet.run(fleet.play([{"name": "t", "tovik_vigil": {"events": ["login-failed"],
        "properties": [{"section": section, "parameter": parameter, "value": value}]}}]))
    assert result.results("t")["web"]["msg"] == message
    assert (result.changes, result.restarts) == ({"web": []}, {"web": []})


def test_a_failed_restart_fails_the_task_and_the_next_run_restarts(fleet):
    fleet.host_vars["mail"]["systemctl_status"] = 3
    tasks = [{"name": "info", "tovik_vigil_info": {}, "register": "info"},
             {"name": "opened files", "tovik_vigil": {"events": ["file-opened"],
                                                      "priority": "err"}}]
    play = fleet.play(tasks)
    failed = fleet.run(play)
    assert failed.hosts_failed() == ["mail"]
    task = failed.results("opened files")["mail"]
    assert task["msg"] == ("Restart failed: systemctl restart syslog-ng.service (exit status 3)\n"
                           "Restart failed: systemctl restart auditd (exit status 3)")
    assert task["changed"] is True
    assert (task["restart_pending"], task["restart_failed"]) == (True, [
        {"command": "systemctl restart syslog-ng.service", "status": 3},
        {"command": "systemctl restart auditd", "status": 3}])
    # The read, and the change that restarts at its end.
    assert [c[1:] for c in task["commands"]] == [
        ["-E", "file-opened", "--show-config", "--json"],
        ["-E", "file-opened", "--priority", "err", "--json"]]
    # The change is made on every host, and restarted where systemctl works.
    assert {h: len(c) for h, c in failed.changes.items()} == {h: 1 for h in fleet.hosts}
    assert failed.restarts == {h: RESTARTS for h in fleet.hosts}

    fleet.host_vars["mail"]["systemctl_status"] = 0
    rerun = fleet.run(play)
    assert rerun.status == 0, rerun
    assert {h: r["restart_pending"] for h, r in rerun.results("info").items()} == \
        {"web": False, "db": False, "mail": True, "ok": False}
    assert rerun.hosts_changed() == ["mail"]
    assert rerun.results("opened files")["mail"]["changes"] == []
    assert rerun.changes == {h: [] for h in fleet.hosts}
    assert rerun.restarts == {"web": [], "db": [], "mail": RESTARTS, "ok": []}

    quiet = fleet.run(play)
    assert (quiet.status, quiet.hosts_changed()) == (0, []), quiet
    assert quiet.restarts == {h: [] for h in fleet.hosts}


def test_a_later_property_refused_leaves_the_task_failed_with_the_earlier_changes(tmp_path):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    result = fleet.run(fleet.play([{"name": "t", "tovik_vigil": {
        "events": ["login-failed"], "restart": False, "properties": [
            {"section": "filter", "parameter": "ignore-hosts", "value": ["localhost"]},
            {"section": "threshold", "parameter": "attempts", "value": 7}]}}]))
    task = result.results("t")["web"]
    assert task["msg"] == ("event login-failed, parameter threshold/attempts: "
                           "Invalid VALUE: 7 (<class 'int'>)")
    assert (task["changed"], task["restart_pending"], task["restarted"]) == (True, True, False)
    assert task["changes"] == [{"event": "login-failed", "setting": "filter/ignore-hosts",
                                "before": None, "after": ["localhost"]}]
    # Every run of the utility, the refused one too.
    assert [c[1:] for c in task["commands"]] == [
        ["-E", "login-failed", "--show-config", "--json"],
        ["-E", "login-failed", "--properties", "filter", "ignore-hosts", '["localhost"]',
         "--no-restart", "--json"],
        ["-E", "login-failed", "--properties", "threshold", "attempts", "7",
         "--no-restart", "--json"]]


def test_a_restart_left_for_a_handler_that_never_ran_is_done_by_the_next_run(tmp_path):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    # The play stops on the host before its handlers run.
    left = fleet.run(fleet.play([notify("logouts on", events=["user-logout"], state="enabled"),
                                 {"name": "stop", "fail": {"msg": "stopped"}}],
                                POLICY_HANDLERS))
    assert (left.status, left.hosts_failed()) == (2, ["web"]), left
    assert left.results(HANDLER) == {}
    task = left.results("logouts on")["web"]
    assert (task["changed"], task["restarted"], task["restart_pending"]) == (True, False, True)
    assert left.restarts == {"web": []}

    play = fleet.play([{"name": "logouts on", "tovik_vigil": {
        "events": ["user-logout"], "state": "enabled"}}])
    check = fleet.run(play, "--check")
    assert (check.hosts_changed(), check.restarts) == (["web"], {"web": []}), check
    done = fleet.run(play)
    task = done.results("logouts on")["web"]
    assert (task["changed"], task["changes"], task["restarted"], task["restart_pending"]) == \
        (True, [], True, False)
    assert (done.changes, done.restarts) == ({"web": []}, {"web": RESTARTS})


@pytest.mark.parametrize("owed", [False, True], ids=["nothing owed", "a restart owed"])
@pytest.mark.parametrize("check, restarted, restarts", [
    (False, True, RESTARTS),
    # Not done; the real run that check mode predicts leaves no restart
    # owed, whether one was owed before or not.
    (True, False, []),
], ids=["real", "check"])
def test_restart_now_restarts_and_leaves_no_restart_owed(tmp_path, check, restarted, restarts,
                                                          owed):
    fleet = Fleet(tmp_path / "fleet")
    world = fleet.host("web")
    if owed:
        owe_restart(world)
        world.run()
    result = fleet.run(fleet.play(POLICY_HANDLERS), *(["--check"] if check else []))
    assert result.status == 0, result
    task = result.results(HANDLER)["web"]
    assert (task["changed"], task["restarted"], task["restart_pending"], task["restart_failed"]) \
        == (True, restarted, False, [])
    assert [c[1:] for c in task["commands"]] == ([] if check else [["--restart", "--json"]])
    assert result.restarts == {"web": restarts}


def test_info_matches_the_text_listing_and_the_check(fleet):
    # A problem on one host: a priority that syslog-ng does not know.
    fleet.hosts["db"].run("-E", "user-login", "--priority", "warnings")
    play = fleet.play([{"name": "info", "tovik_vigil_info": {}}])
    result = fleet.run(play, "--check")
    assert (result.status, result.hosts_changed()) == (0, []), result
    infos = result.results("info")
    for host, world in fleet.hosts.items():
        info = infos[host]
        listing = world.run()
        assert listing.page == "\n".join(
            header(g["name_en"], g["id"]) + "\n" + block(
                [(e["id"], "1" if e["enabled"] else "0", e["name_en"]) for e in g["events"]]) + "\n"
            for g in info["groups"]), host
        ids = [e["id"] for g in info["groups"] for e in g["events"]]
        assert [e["id"] for e in info["events"]] == ids
        check = world.run("--check-config")
        # What is wrong, after what it is about.
        assert [line.split(": ", 1)[1] for line in check.out.splitlines()[:-1]] == \
            [p["problem"] for p in info["problems"]], host
    assert [len(infos[h]["problems"]) for h in sorted(infos)] == [1, 0, 0, 0]
    assert infos["db"]["problems"][0]["code"] == "unknown-syslog-priority"
    assert result.changes == {h: [] for h in fleet.hosts}


def test_info_of_named_events_is_their_merged_configuration(tmp_path):
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    result = fleet.run(fleet.play([{"name": "info", "tovik_vigil_info": {
        "events": ["login-failed", "user-logout"]}}]))
    info = result.results("info")["web"]
    assert info["events"] == [
        {"id": "login-failed", "group": "accounts", "enabled": True, "state": 1, "config": {
            "enabled": "1",
            "message": {"fields": {"host": True, "user": True},
                        "template": "Failed login of ${user} from ${host}"},
            "message-syslog-facility": "authpriv", "message-syslog-priority": "warning",
            "threshold": {"attempts": 5, "window": 300}}},
        {"id": "user-logout", "group": "accounts", "enabled": False, "state": 0, "config": {
            "enabled": "0",
            "message": {"fields": {"user": True}, "template": "User ${user} logged out"},
            "message-syslog-facility": "authpriv", "message-syslog-priority": "info"}},
    ]
    assert info["changed"] is False


def break_current(world):
    world.config.write_text('{"file-opened": ', encoding="utf-8")


def break_defaults(world):
    (world.settings / "accounts" / "login-failed").write_text("{", encoding="utf-8")


@pytest.mark.parametrize("breaks", [break_current, break_defaults],
                         ids=["the current configuration", "a default settings file"])
@pytest.mark.parametrize("task", [
    {"tovik_vigil_info": {}},
    {"tovik_vigil_info": {"events": ["login-failed"]}},
    {"tovik_vigil": {"events": ["login-failed"], "priority": "err"}},
], ids=["info", "info of an event", "a change"])
def test_a_configuration_that_cannot_be_read_fails_with_the_problems_of_the_check(
        tmp_path, breaks, task):
    fleet = Fleet(tmp_path / "fleet")
    world = fleet.host("web")
    breaks(world)
    check = world.run("--check-config")
    problems = json.loads(world.run("--check-config", "--json").out)["problems"]
    result = fleet.run(fleet.play([{"name": "t", **task}]))
    found = result.results("t")["web"]
    assert (found["failed"], found["msg"], found["problems"]) == (
        True, "\n".join(check.out.splitlines()[:-1]), problems), result
    assert "Traceback" not in found["msg"]
    assert (found["changed"], result.changes, result.restarts) == (False, {"web": []}, {"web": []})


def readme_playbook():
    text = (TOP / "README.md").read_text(encoding="utf-8")
    section = text.split("## Managing many machines", 1)[1]
    return yaml.safe_load(re.search(r"```yaml\n(.*?)```", section, re.S).group(1))


def test_the_readme_playbook_converges_the_fleet(owing_fleet):
    fleet = owing_fleet
    (play,) = readme_playbook()
    playbook = fleet.play(play["tasks"], play["handlers"])
    modules = [t for t in play["tasks"] if "tovik_vigil" in t]
    check = fleet.run(playbook, "--check")
    first = fleet.run(playbook)
    assert (check.status, first.status) == (0, 0), (check, first)
    assert changed(check, modules) == changed(first, modules)
    assert {h: [t["name"] for t in modules if changed(first, modules)[t["name"]][h]]
            for h in ("ok", "ok-owed")} == {
        "ok": [], "ok-owed": ["A restart owed from an earlier run is done"]}
    # The restart owed from before, then the handler's where a task changed.
    assert first.restarts == {"web": RESTARTS, "db": RESTARTS, "mail": RESTARTS, "ok": [],
                              "web-owed": RESTARTS * 2, "ok-owed": RESTARTS}
    # The info task reads after the handler: no host owes a restart.
    infos = first.results("What the events look like now")
    assert {h: (r["restart_pending"], r["problems"]) for h, r in infos.items()} == \
        {h: (False, []) for h in fleet.hosts}
    assert {h: r.get("skipped") for h, r in first.results("Problems of the configuration").items()} \
        == {h: True for h in fleet.hosts}
    again = fleet.run(playbook)
    assert (again.status, again.hosts_changed()) == (0, []), again
    assert again.restarts == {h: [] for h in fleet.hosts}


def ansible_doc(*args):
    return subprocess.run(["ansible-doc", *args],
                          env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", **TREE_PLUGINS},
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("module, options", [
    ("tovik_vigil", ["allow_rules_rebuild", "events", "executable", "facility", "groups",
                     "priority", "properties", "restart", "restart_now", "state"]),
    ("tovik_vigil_info", ["events", "executable"]),
])
def test_ansible_doc_shows_the_modules(module, options):
    shown = ansible_doc(module)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.startswith(f"> {module.upper()}    ({MODULES / module}.py)\n")
    for heading in ("OPTIONS (= is mandatory):", "EXAMPLES:", "RETURN VALUES:"):
        assert f"\n{heading}\n" in shown.stdout
    doc = json.loads(ansible_doc("--json", module).stdout)[module]
    assert sorted(doc["doc"]["options"]) == options
    assert doc["examples"].strip() and doc["return"]


def test_the_documented_examples_run(tmp_path):
    """The EXAMPLES of both modules, as a play (the handler among them as
    the play's handler), on the sample data and on a host that owes a
    restart; run again, they change nothing."""
    docs = json.loads(ansible_doc("--json", "tovik_vigil", "tovik_vigil_info").stdout)
    tasks = [t for m in ("tovik_vigil", "tovik_vigil_info")
             for t in yaml.safe_load(docs[m]["examples"])]
    handlers = [t for t in tasks if t["name"] == HANDLER]
    fleet = Fleet(tmp_path / "fleet")
    fleet.host("web")
    owe_restart(fleet.host("owed"))
    play = fleet.play([t for t in tasks if t not in handlers], handlers)
    result = fleet.run(play)
    assert (result.status, result.hosts_failed()) == (0, []), result
    assert result.restarts["web"].count(RESTARTS[0]) >= 1
    assert sorted(result.results(HANDLER)) == ["owed", "web"]
    again = fleet.run(play)
    assert (again.status, again.hosts_changed()) == (0, []), again
    assert again.restarts == {"web": [], "owed": []}
