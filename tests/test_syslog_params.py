"""The syslog priority and facility: the registry calls, one confirmation
line per event, and the restart.

The `logs` world: groups "files" (with "file-opened", "modifying-file" and
"modifying-directory") and "net" (with "port"); "file-opened" already has a
priority and a facility.
"""

import json

import pytest

from world import FACILITIES, PRIORITIES, RESTARTS

BEFORE = {"message-syslog-priority": "info", "message-syslog-facility": "auth"}


@pytest.fixture
def logs(world):
    world.group("files").group("net")
    for event_id in ("file-opened", "modifying-file", "modifying-directory"):
        world.event("files", event_id)
    world.event("net", "port")
    world.current({"file-opened": dict(BEFORE)})
    return world


def param_call(event_id, kind, value):
    return ["set_event_param", event_id, "", f"message-syslog-{kind}", value]


def warning(kind, shown):
    """The warning line for a value that syslog-ng does not know, `shown` as
    a JSON string."""
    names = ", ".join(PRIORITIES if kind == "priority" else FACILITIES)
    return (f"Warning: the syslog {kind} {shown} is not a name that syslog-ng knows "
            f"({names})\n")


@pytest.mark.parametrize("kind, value", [("priority", "notice"), ("facility", "local0")])
def test_events_then_group_members_in_the_query_order(logs, kind, value):
    files = logs.members("files")
    result = logs.run("-E", "port", "file-opened", "-G", "files",
                      f"--{kind}", value)
    assert (result.status, result.stderr) == (0, b""), result
    # file-opened, named and a member of "files", is set and shown twice.
    order = ["port", "file-opened", *files]
    assert result.changes == [param_call(e, kind, f'"{value}"') for e in order]
    assert result.out == "".join(f"{e}\t{kind}: {value}\n" for e in order)
    assert result.restarts == RESTARTS


@pytest.mark.parametrize("kind, other, value", [("priority", "facility", "debug"),
                                                ("facility", "priority", "daemon")])
def test_one_kind_leaves_the_other_alone(logs, kind, other, value):
    result = logs.run("-E", "file-opened", f"--{kind}", value)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.changes == [param_call("file-opened", kind, f'"{value}"')]
    assert logs.current_config()["file-opened"] == {
        f"message-syslog-{kind}": value,
        f"message-syslog-{other}": BEFORE[f"message-syslog-{other}"]}


@pytest.mark.parametrize("value, registry_value", [
    pytest.param("warning", '"warning"', id="plain"),
    pytest.param("предупреждение", '"предупреждение"', id="non-ascii-kept"),
    pytest.param('no"ti\\ce', '"no\\"ti\\\\ce"', id="quote-and-backslash"),
    pytest.param("a\tb", '"a\\tb"', id="control-character"),
])
def test_value_reaches_registry_as_json_string(logs, value, registry_value):
    result = logs.run("-E", "port", "--priority", value)
    # No syslog name but the first: each is warned of, shown as it is stored.
    warned = "" if value == "warning" else warning("priority", registry_value)
    assert (result.status, result.err) == (0, warned), result
    assert result.changes == [param_call("port", "priority", registry_value)]
    # The line shows the value as given, the stored one reads back as it.
    assert result.out == f"port\tpriority: {value}\n"
    assert logs.current_config()["port"] == {"message-syslog-priority": value}


def test_restart_marked_with_nothing_named(logs):
    # The command line calls nothing when all its IDs are dropped, so the
    # object is driven directly.
    result = logs.python("""
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=["nope"], group_id_list=[])
        vigil.set_facility("auth")
        print(vigil._TovikVigil__need_daemon_restart)
        vigil.restart_daemons()
        """)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == "Unknown event ID: nope\nTrue\n"
    assert result.changes == []
    assert result.restarts == RESTARTS


@pytest.mark.parametrize("kind, value", [("priority", "crit"), ("facility", "cron")])
def test_registry_failure_midway(logs, kind, value):
    logs.registry["fail"] = [["set_event_param", "file-opened"]]
    result = logs.run("-E", "port", "file-opened", "modifying-file",
                      f"--{kind}", value)
    assert (result.status, result.out) == (1, f"port\t{kind}: {value}\n"), result
    assert result.err.startswith("Traceback (most recent call last):\n"), result
    assert result.err.splitlines()[-1].startswith(
        "tovik_events.RegistryError: set_event_param("), result
    assert result.changes == [param_call("port", kind, f'"{value}"'),
                              param_call("file-opened", kind, f'"{value}"')]
    # The event handled before the failure keeps its new value.
    assert logs.current_config() == {
        "file-opened": BEFORE, "port": {f"message-syslog-{kind}": value}}
    assert result.restarts == []


# Values as syslog-ng takes them (any letter case, the aliases of the
# priorities) and values it does not know.
SYSLOG_VALUES = {
    "priority": ("priority", "notice", None),
    "priority-upper-case": ("priority", "NOTICE", None),
    "priority-alias": ("priority", "Warn", None),
    "priority-alias-panic": ("priority", "panic", None),
    "priority-typo": ("priority", "warnings", '"warnings"'),
    "priority-a-facility": ("priority", "local0", '"local0"'),
    "priority-number": ("priority", "4", '"4"'),
    "priority-escape": ("priority", "err\x1b[2J", '"err\\u001b[2J"'),
    "facility": ("facility", "local7", None),
    "facility-mixed-case": ("facility", "AuthPriv", None),
    "facility-with-dash": ("facility", "solaris-cron", None),
    "facility-local8": ("facility", "local9", '"local9"'),
    "facility-space": ("facility", "auth priv", '"auth priv"'),
    "facility-a-priority": ("facility", "warning", '"warning"'),
    "facility-non-ascii": ("facility", "аuth", '"аuth"'),  # a Cyrillic а
}


@pytest.mark.parametrize("kind, value, shown", SYSLOG_VALUES.values(), ids=SYSLOG_VALUES.keys())
def test_a_name_that_syslog_ng_does_not_know_is_set_with_a_warning(logs, kind, value, shown):
    # One line for the option, not one per event; the rest is as for any
    # name, and --check-config then reports the very values warned of.
    files = logs.members("files")
    result = logs.run("-G", "files", f"--{kind}", value)
    assert (result.status, result.err) == (0, "" if shown is None else warning(kind, shown)), \
        result
    assert result.out == "".join(f"{e}\t{kind}: {value}\n" for e in files)
    assert result.changes == [param_call(e, kind, json.dumps(value, ensure_ascii=False))
                              for e in files]
    assert result.restarts == RESTARTS
    check = logs.run("--check-config")
    problems = [line for line in check.out.splitlines() if f"the syslog {kind} " in line]
    assert sorted(problems) == ([] if shown is None else [
        f"event {e}: the syslog {kind} {shown} is not a name that syslog-ng knows"
        for e in sorted(files)]), check


@pytest.mark.parametrize("options", [["--json"], ["--dry-run"], ["--dry-run", "--json"]],
                         ids=" ".join)
def test_the_warning_is_on_standard_error_in_every_mode(logs, options):
    plain = logs.run("-E", "port", "--priority", "warning", "--facility", "auth", *options)
    logs.current({"file-opened": dict(BEFORE)})
    warned = logs.run("-E", "port", "--priority", "warnings", "--facility", "local9", *options)
    assert (warned.status, warned.err) == (
        plain.status, warning("priority", '"warnings"') + warning("facility", '"local9"'))
    assert plain.stderr == b""
    # Standard output says what it says of any value.
    assert warned.out == plain.out.replace('"warning"', '"warnings"').replace(
        '"auth"', '"local9"'), (plain, warned)
