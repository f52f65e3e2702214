"""The syslog priority and facility: the registry calls, one confirmation
line per event, and the restart.

The `logs` world: groups "files" (with "file-opened", "modifying-file" and
"modifying-directory") and "net" (with "port"); "file-opened" already has a
priority and a facility.
"""

import pytest

from world import RESTARTS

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


@pytest.mark.parametrize("kind", ["priority", "facility"])
def test_events_then_group_members_in_the_query_order(logs, kind):
    files = logs.members("files")
    result = logs.run("-E", "port", "file-opened", "-G", "files",
                      f"--{kind}", "local0")
    assert (result.status, result.stderr) == (0, b""), result
    # file-opened, named and a member of "files", is set and shown twice.
    order = ["port", "file-opened", *files]
    assert result.changes == [param_call(e, kind, '"local0"') for e in order]
    assert result.out == "".join(f"{e}\t{kind}: local0\n" for e in order)
    assert result.restarts == RESTARTS


@pytest.mark.parametrize("kind, other", [("priority", "facility"),
                                         ("facility", "priority")])
def test_one_kind_leaves_the_other_alone(logs, kind, other):
    result = logs.run("-E", "file-opened", f"--{kind}", "debug")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.changes == [param_call("file-opened", kind, '"debug"')]
    assert logs.current_config()["file-opened"] == {
        f"message-syslog-{kind}": "debug",
        f"message-syslog-{other}": BEFORE[f"message-syslog-{other}"]}


@pytest.mark.parametrize("value, registry_value", [
    pytest.param("warning", '"warning"', id="plain"),
    pytest.param("предупреждение", '"предупреждение"', id="non-ascii-kept"),
    pytest.param('no"ti\\ce', '"no\\"ti\\\\ce"', id="quote-and-backslash"),
    pytest.param("a\tb", '"a\\tb"', id="control-character"),
])
def test_value_reaches_registry_as_json_string(logs, value, registry_value):
    result = logs.run("-E", "port", "--priority", value)
    assert (result.status, result.stderr) == (0, b""), result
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


@pytest.mark.parametrize("kind", ["priority", "facility"])
def test_registry_failure_midway(logs, kind):
    logs.registry["fail"] = [["set_event_param", "file-opened"]]
    result = logs.run("-E", "port", "file-opened", "modifying-file",
                      f"--{kind}", "crit")
    assert (result.status, result.out) == (1, f"port\t{kind}: crit\n"), result
    assert result.err.startswith("Traceback (most recent call last):\n"), result
    assert result.err.splitlines()[-1].startswith(
        "tovik_events.RegistryError: set_event_param("), result
    assert result.changes == [param_call("port", kind, '"crit"'),
                              param_call("file-opened", kind, '"crit"')]
    # The event handled before the failure keeps its new value.
    assert logs.current_config() == {
        "file-opened": BEFORE, "port": {f"message-syslog-{kind}": "crit"}}
    assert result.restarts == []
