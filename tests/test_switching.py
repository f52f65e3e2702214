"""Enabling and disabling events and groups: which events reach the
registry, the two status blocks on standard output, and the restart.

The `board` world: groups "net", "files" and "empty" (in the registry's
order); "files" holds "file-opened", "modifying-file" (disabled) and
"modifying-directory"; "net" holds "port" (disabled); "empty" has no member.
"""
import json

import pytest

from world import LAUNCHER, RESTARTS, block

SWITCHING = ("is_event_enabled", "enable_event", "disable_event")


@pytest.fixture
def board(world):
    for group_id in ("net", "files", "empty"):
        world.group(group_id)
    for event_id in ("file-opened", "modifying-file", "modifying-directory"):
        world.event("files", event_id)
    world.event("net", "port")
    world.current({"modifying-file": {"enabled": "0"}, "port": {"enabled": "0"}})
    return world


def rows(*pairs):
    """Block rows of (ID, status) with the default descriptions."""
    return [(i, s, f"{i} en") for i, s in pairs]


def switching_calls(result):
    return [c for c in result.calls if c[0] in SWITCHING]


def states(world):
    return {e: s["enabled"] for e, s in world.current_config().items()}


def test_enable_events_then_groups(board):
    files = board.members("files")
    result = board.run("-E", "modifying-file", "file-opened",
                       "-G", "net", "files", "empty", "--enable")
    assert (result.status, result.stderr) == (0, b""), result
    # Both blocks in the order of the command line, events first; the group
    # lines carry the requested state and the group descriptions.
    assert result.out == (
        block(rows(("modifying-file", "1"), ("file-opened", "1"))) + "\n"
        + block(rows(("net", "1"), ("files", "1"), ("empty", "1"))) + "\n")
    assert switching_calls(result) == [
        ["is_event_enabled", "modifying-file"],
        ["enable_event", "modifying-file"],
        ["is_event_enabled", "file-opened"],
        # The event block reads the states back after the changes.
        ["is_event_enabled", "modifying-file"],
        ["is_event_enabled", "file-opened"],
        ["is_event_enabled", "port"],
        ["enable_event", "port"],
        # modifying-file, named and a member of "files", is enabled already.
        *[["is_event_enabled", e] for e in files],
    ]
    assert result.restarts == RESTARTS
    assert states(board) == {"modifying-file": "1", "port": "1"}


def test_disable_event_named_and_as_group_member(board):
    files = board.members("files")
    result = board.run("-E", "file-opened", "-G", "files", "--disable")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == (block(rows(("file-opened", "0"))) + "\n"
                          + block(rows(("files", "0"))) + "\n")
    group_calls = []
    for event_id in files:
        group_calls.append(["is_event_enabled", event_id])
        if event_id == "modifying-directory":
            group_calls.append(["disable_event", event_id])
    assert switching_calls(result) == [
        ["is_event_enabled", "file-opened"],
        ["disable_event", "file-opened"],
        ["is_event_enabled", "file-opened"],
        *group_calls,
    ]
    assert result.restarts == RESTARTS
    assert states(board) == {"modifying-file": "0", "port": "0",
                             "file-opened": "0", "modifying-directory": "0"}


@pytest.mark.parametrize("args, stdout", [
    pytest.param(["-E", "modifying-file", "-G", "net", "--enable"],
                 "modifying-file          1 modifying-file en\n"
                 "net          1 net en\n", id="enable"),
    pytest.param(["-E", "file-opened", "-G", "files", "--disable"],
                 "file-opened          0 file-opened en\n"
                 "files          0 files en\n", id="disable"),
])
def test_no_color_blocks_are_plain(board, args, stdout):
    result = board.run(*args, NO_COLOR="1")
    assert (result.status, result.out, result.stderr) == (0, stdout, b""), result
    assert result.restarts == RESTARTS


@pytest.mark.parametrize("args, raw_states, stdout", [
    pytest.param(["-E", "file-opened", "--enable"], {},
                 block(rows(("file-opened", "1"))) + "\n", id="already-enabled"),
    pytest.param(["-G", "net", "--disable"], {},
                 block(rows(("net", "0"))) + "\n", id="group-all-disabled"),
    pytest.param(["-G", "empty", "--enable"], {},
                 block(rows(("empty", "1"))) + "\n", id="empty-group-enable"),
    pytest.param(["-G", "empty", "--disable"], {},
                 block(rows(("empty", "0"))) + "\n", id="empty-group-disable"),
    pytest.param(["-E", "nope", "--enable"], {}, "Unknown event ID: nope\n",
                 id="nothing-left-named"),
    # A state that is neither 0 nor 1 is left alone, and shown as it is.
    pytest.param(["-E", "file-opened", "--enable"], {"file-opened": 2},
                 block(rows(("file-opened", "2"))) + "\n", id="state-2-enable"),
    pytest.param(["-E", "file-opened", "--disable"], {"file-opened": -1},
                 block(rows(("file-opened", "-1"))) + "\n", id="state-minus-1-disable"),
    pytest.param(["-E", "port", "--enable"], {"port": "0"},
                 block(rows(("port", "0"))) + "\n", id="state-text-0-enable"),
    pytest.param(["-G", "files", "--disable"],
                 {"file-opened": "1", "modifying-directory": 7},
                 block(rows(("files", "0"))) + "\n", id="group-odd-states-disable"),
])
def test_nothing_to_change(board, args, raw_states, stdout):
    board.registry["states"] = raw_states
    result = board.run(*args)
    assert (result.status, result.out, result.stderr) == (0, stdout, b""), result
    assert result.changes == []
    assert result.restarts == []


@pytest.mark.parametrize("args, stdout, changes", [
    # Validation leaves one list empty: it gets no block, not even an empty
    # line.
    pytest.param(["-E", "modifying-file", "-G", "gone", "--enable"],
                 "Unknown group ID: gone\n" + block(rows(("modifying-file", "1"))) + "\n",
                 [["enable_event", "modifying-file"]], id="group-list-emptied"),
    pytest.param(["-E", "gone", "-G", "net", "--enable"],
                 "Unknown event ID: gone\n" + block(rows(("net", "1"))) + "\n",
                 [["enable_event", "port"]], id="event-list-emptied"),
])
def test_list_emptied_by_validation_prints_no_block(board, args, stdout, changes):
    result = board.run(*args)
    assert (result.status, result.out, result.stderr) == (0, stdout, b""), result
    assert result.changes == changes
    assert result.restarts == RESTARTS


@pytest.mark.parametrize("args, stdout", [
    pytest.param(["-E", "modifying-file", "port"], "", id="events-only"),
    pytest.param(["-E", "modifying-file", "port", "-G", "files"], "",
                 id="in-event-block"),
    pytest.param(["-E", "modifying-file", "-G", "files", "net"],
                 block(rows(("modifying-file", "1"))) + "\n", id="in-group-block"),
])
def test_registry_failure_midway(board, args, stdout):
    board.registry["fail"] = [["enable_event", "port"]]
    result = board.run(*args, "--enable")
    # The block being processed is not printed; the finished one is.
    assert (result.status, result.out) == (1, stdout), result
    assert result.err.startswith("Traceback (most recent call last):\n"), result
    assert result.err.splitlines()[-1] == \
        "tovik_events.RegistryError: enable_event('port',) failed", result
    assert result.changes == [["enable_event", "modifying-file"],
                              ["enable_event", "port"]]
    # The change made before the failure stays; nothing is restarted.
    assert states(board) == {"modifying-file": "1", "port": "0"}
    assert result.restarts == []


@pytest.mark.parametrize("operation, event_id", [
    ("enable", "modifying-file"), ("disable", "file-opened")])
def test_restart_mark_set_before_a_change_that_fails(board, operation, event_id):
    # The registry may have changed the event before it failed: the mark is
    # set before the call and stays set.
    board.registry["fail"] = [[f"{operation}_event", event_id]]
    result = board.python(f"""
        import tovik_events
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=[{event_id!r}], group_id_list=None)
        print(vigil._TovikVigil__need_daemon_restart)
        try:
            vigil.{operation}()
        except tovik_events.RegistryError:
            print("failed", vigil._TovikVigil__need_daemon_restart)
    """)
    assert (result.status, result.out, result.stderr) == (0, "False\nfailed True\n", b""), result
    assert result.changes == [[f"{operation}_event", event_id]]


ACTION_RUN = """
    import json
    import tovik_events
    from tovik_vigil.vigil import TovikVigil

    class Recorder:
        \"\"\"An action that records its calls and compares equal to the
        registry's enable operation when `like_enable` is set.\"\"\"
        def __init__(self, like_enable):
            self.like_enable, self.called = like_enable, []
        def __eq__(self, other):
            return self.like_enable and other is tovik_events.enable_event
        __hash__ = None
        def __call__(self, event_id):
            self.called.append(event_id)

    vigil = TovikVigil(event_id_list=["modifying-file", "file-opened"],
                       group_id_list=["net"])
    {how}
    print(json.dumps(action.called))
"""


@pytest.mark.parametrize("how, called, group_status", [
    # Rich equality with enable_event decides: equal means enabling.
    pytest.param("action = Recorder(True); vigil._TovikVigil__process_ids(action)",
                 ["modifying-file", "port"], "1", id="equal-to-enable"),
    pytest.param("action = Recorder(False); vigil._TovikVigil__process_ids(action)",
                 ["file-opened"], "0", id="any-other-action-disables"),
    # enable() takes the registry's operation as it stands when called.
    pytest.param("action = tovik_events.enable_event = Recorder(False); vigil.enable()",
                 ["modifying-file", "port"], "1", id="looked-up-at-call-time"),
])
def test_action_told_apart_by_equality(board, how, called, group_status):
    result = board.python(ACTION_RUN.format(how=how))
    assert (result.status, result.stderr) == (0, b""), result
    # The recorder changes nothing, so the event lines show the old states.
    assert result.out == (
        block(rows(("modifying-file", "0"), ("file-opened", "1"))) + "\n"
        + block(rows(("net", group_status))) + "\n"
        + json.dumps(called) + "\n")
    assert result.changes == []


# Runs the launcher with every path of the class turned into a pathlib.Path
# (the world gives them as a str or an os.PathLike of its own).
PATHLIB_LAUNCHER = f"""\
#!/usr/bin/python3
import pathlib, runpy, sys
from tovik_vigil.vigil import TovikVigil
for name in ("default_config_dir", "current_config_file",
             "param_ru_translations_file", "run_dir", "syslog_socket"):
    name = "_TovikVigil__" + name
    setattr(TovikVigil, name, pathlib.Path(getattr(TovikVigil, name)))
sys.argv[0] = {str(LAUNCHER)!r}
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def test_class_paths_given_as_pathlib_paths(board):
    launcher = board.root / "pathlib-launcher"
    launcher.write_text(PATHLIB_LAUNCHER)
    launcher.chmod(0o755)
    for args in (["-E", "port"], ["-G", "files"], ["--check-config"]):
        given, world_paths = board.run(*args, launcher=launcher), board.run(*args)
        assert (given.status, given.stderr) == (0, b""), given
        assert (given.stdout, given.pager_runs) == (world_paths.stdout, world_paths.pager_runs)
        assert given.stdout or given.pager_runs, given
    result = board.run("-E", "modifying-file", "-G", "net", "--enable", launcher=launcher)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == (block(rows(("modifying-file", "1"))) + "\n"
                          + block(rows(("net", "1"))) + "\n")
    assert result.restarts == RESTARTS
    assert states(board) == {"modifying-file": "1", "port": "1"}
    assert (board.root / "run" / "lock").exists()
