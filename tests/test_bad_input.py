"""Bad input of every kind that a user or a machine hands the utility, each
with the outcome it must have.

Three outcomes are right, and nothing else:
- reported and skipped: the documented line on standard output, status 0,
  nothing stored for it and no restart marked by it;
- a usage error of the parser: status 2;
- a failure that nothing catches: status 1 with the interpreter's error
  report on standard error, nothing shown through the pager, no restart,
  and nothing changed but what was changed before the failure.
Never a crash of the process, a hang, an encoding traceback for an
argument the user typed, or a change that was not asked for.

The `machine` world: groups "accounts" ("user-login" with a section "s",
"user-logout", disabled) and "files" ("file-opened", a file event).
"""
import json
import os
import textwrap

import pytest

from world import LAUNCHER, PYTHONPATH, RESTARTS, TOP, block

# Root reads a file whatever its mode; a write-only proc file it cannot.
UNREADABLE = "/proc/sys/vm/drop_caches"

LOGIN_PAGE = "----------user-login----------\na: 1\nenabled: 1\ns:\n    x: 1\n\n\n"


@pytest.fixture
def machine(world):
    world.group("accounts").group("files")
    world.event("accounts", "user-login", {"a": 1, "s": {"x": 1}})
    world.event("accounts", "user-logout", {})
    world.event("files", "file-opened", {"paths": []})
    world.current({"user-logout": {"enabled": "0"}})
    return world


def config_text(world):
    return world.config.read_bytes() if world.config.exists() else None


def assert_failed(r, error):
    """The host's error report ending in `error`; nothing shown or restarted."""
    assert r.status == 1, r
    assert r.stderr.startswith(b"Traceback (most recent call last):\n"), r
    assert r.err.splitlines()[-1].startswith(error), r.err
    assert (r.pager, r.restarts) == (None, []), r


def assert_reported(r, stdout):
    """Reported and skipped: the line, nothing stored, shown or restarted."""
    assert (r.status, r.stdout, r.stderr) == (0, stdout, b""), r
    assert (r.changes, r.restarts, r.pager) == ([], [], None), r


def unreadable():
    try:
        open(UNREADABLE).close()
    except PermissionError:
        return UNREADABLE
    pytest.skip(f"{UNREADABLE} can be read here")


# --- VALUE texts ----------------------------------------------------------

NOT_JSON = "The VALUE should be in JSON format\n"

VALUES = [
    pytest.param("nope", NOT_JSON, id="bare-word"),
    pytest.param("", NOT_JSON, id="empty"),
    pytest.param(" \t ", NOT_JSON, id="blanks-only"),
    pytest.param('"open', NOT_JSON, id="unterminated-string"),
    pytest.param('["/etc/a"', NOT_JSON, id="unterminated-array"),
    pytest.param('{"a": 1', NOT_JSON, id="unterminated-object"),
    pytest.param('{"a": 1,}', NOT_JSON, id="trailing-comma"),
    pytest.param("['/etc/a']", NOT_JSON, id="single-quotes"),
    pytest.param("{a: 1}", NOT_JSON, id="unquoted-name"),
    pytest.param('{"a": 1} {"b": 2}', NOT_JSON, id="two-values"),
    pytest.param('"/etc/a" x', NOT_JSON, id="trailing-text"),
    pytest.param('"line\nbreak"', NOT_JSON, id="raw-control-character"),
    pytest.param(r'"\x41"', NOT_JSON, id="bad-escape"),
    pytest.param("\ufeff[]", NOT_JSON, id="byte-order-mark"),
    pytest.param("// paths\n[]", NOT_JSON, id="comment"),
    pytest.param("[" * 100000, NOT_JSON, id="nested-deeper-than-the-reader"),
    pytest.param("[" + "1" * 5000 + "]", NOT_JSON, id="number-beyond-the-reader"),
    pytest.param("5", "Invalid VALUE: 5 (<class 'int'>)\n", id="integer"),
    pytest.param("2.5e3", "Invalid VALUE: 2.5e3 (<class 'float'>)\n", id="real"),
    pytest.param("NaN", "Invalid VALUE: NaN (<class 'float'>)\n", id="nan"),
    pytest.param("Infinity", "Invalid VALUE: Infinity (<class 'float'>)\n", id="infinity"),
    pytest.param("false", "Invalid VALUE: false (<class 'bool'>)\n", id="boolean"),
    pytest.param("null", "Invalid VALUE: null (<class 'NoneType'>)\n", id="null"),
]


@pytest.mark.parametrize("value, line", VALUES)
def test_value(machine, value, line):
    # An ordinary event and a file event: neither gets anything.
    before = config_text(machine)
    r = machine.run("-E", "user-login", "file-opened", "--properties", "", "paths", value)
    assert_reported(r, line.encode())
    assert config_text(machine) == before


# --- arguments that are not valid UTF-8 --------------------------------------

ENABLED_LOGOUT = block([("user-logout", "1", "user-logout en")]).encode() + b"\n"

NOT_UTF8_ARGUMENTS = [
    pytest.param([b"-E", b"\xff"], b"Unknown event ID: \xff\n", [], id="event-id"),
    pytest.param([b"-G", b"accounts\xff", b"--enable"], b"Unknown group ID: accounts\xff\n", [],
                 id="group-id"),
    pytest.param([b"-E", b"user-login", b"--properties", b"", b"p", b'"\xff"'],
                 b'Not valid UTF-8: "\xff"\n', [], id="properties-value"),
    pytest.param([b"-E", b"user-login", b"--properties", b"s\xff", b"p", b'"v"'],
                 b"Not valid UTF-8: s\xff\n", [], id="properties-section"),
    pytest.param([b"-E", b"user-login", b"--properties", b"", b"p\xff", b'"v"'],
                 b"Not valid UTF-8: p\xff\n", [], id="properties-parameter"),
    pytest.param([b"-E", b"user-login", b"--priority", b"info\xff"],
                 b"Not valid UTF-8: info\xff\n", [], id="priority"),
    pytest.param([b"-G", b"accounts", b"--facility", b"\xfeauth"],
                 b"Not valid UTF-8: \xfeauth\n", [], id="facility"),
    # Refused and skipped: the options after it still run.
    pytest.param([b"-E", b"user-logout", b"--priority", b"\xff", b"--enable"],
                 b"Not valid UTF-8: \xff\n" + ENABLED_LOGOUT,
                 [["enable_event", "user-logout"]], id="priority-then-enable"),
]


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
@pytest.mark.parametrize("args, stdout, changes", NOT_UTF8_ARGUMENTS)
def test_argument_not_utf8(machine, locale, args, stdout, changes):
    r = machine.run(*args, locale=locale)
    assert (r.status, r.stdout, r.stderr, r.pager) == (0, stdout, b"", None), r
    assert r.changes == changes
    assert r.restarts == (RESTARTS if changes else [])


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_option_not_utf8_is_a_usage_error(machine, locale):
    r = machine.run(b"--enable\xff", locale=locale)
    assert (r.status, r.stdout) == (2, b""), r
    assert b"error: unrecognized arguments: --enable" in r.stderr, r
    assert (r.calls, r.restarts) == ([], [])


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_import_and_export_paths_not_utf8_are_file_names(machine, locale):
    # On Linux such a name is a file name like any other: it reaches the
    # configuration manager unchanged, and the manager finds the file.
    name = os.fsdecode(b"saved-\xff.json")
    r = machine.run(b"--export", os.fsencode(name), locale=locale)
    assert (r.status, r.stdout, r.stderr, r.restarts) == (0, b"", b"", []), r
    assert json.loads((machine.root / name).read_text()) == machine.current_config()

    (machine.root / name).write_text('{"user-login": {"enabled": "0"}}')
    r = machine.run(b"--import", os.fsencode(name), locale=locale)
    assert (r.status, r.stdout, r.stderr, r.restarts) == (0, b"", b"", RESTARTS), r
    assert r.changes == [["TovikConfigManager.import_config", name]]
    assert machine.current_config() == {"user-login": {"enabled": "0"}}


def test_import_from_a_missing_path_not_utf8(machine):
    before = config_text(machine)
    r = machine.run(b"--import", b"missing-\xff.json")
    assert_failed(r, "FileNotFoundError: [Errno 2] No such file or directory: 'missing-\\udcff.json'")
    assert config_text(machine) == before


# --- identifiers with path and shell characters ------------------------------

ODD_IDS = ["", "../accounts", "/etc", "accounts/user-login", ".", "..", "a b", "*",
           "$(touch pwned)", "`touch pwned`", "x; touch pwned", "x' \"y"]


@pytest.mark.parametrize("args", [
    pytest.param(["-E", *ODD_IDS], id="show-events"),
    pytest.param(["-E", *ODD_IDS, "--enable"], id="enable-events"),
    pytest.param(["-E", *ODD_IDS, "--properties", "", "paths", '"/etc/x"'], id="properties"),
    pytest.param(["-G", *ODD_IDS, "--disable"], id="disable-groups"),
    pytest.param(["-G", *ODD_IDS, "--priority", "info"], id="priority-of-groups"),
])
def test_unknown_ids_with_path_and_shell_characters(machine, args):
    kind = "event" if args[0] == "-E" else "group"
    r = machine.run(*args)
    # Dropped by the registry's lists before anything uses them: never a
    # path nor a part of a command.
    assert_reported(r, "".join(f"Unknown {kind} ID: {i}\n" for i in ODD_IDS).encode())
    assert not (machine.root / "pwned").exists()


@pytest.fixture
def outside(machine):
    """A directory beside the settings tree, holding the settings file of
    the registered event "secret"."""
    (machine.root / "outside").mkdir()
    (machine.root / "outside" / "secret").write_text('{"password": "hunter2"}')
    machine.registry["events"]["secret"] = {"en": "secret en", "ru": "secret ru"}
    return machine


@pytest.mark.parametrize("group_id", ["../outside", "{root}/outside"],
                         ids=["relative", "absolute"])
@pytest.mark.parametrize("args", [
    pytest.param([], id="listing"),
    pytest.param(["-G", "{group}"], id="show-group"),
    pytest.param(["-G", "{group}", "--disable"], id="disable-group"),
    pytest.param(["-E", "secret"], id="show-member"),
])
def test_registered_group_id_leading_out_of_the_settings(outside, group_id, args):
    # A registry that lists such a group is broken; the group is refused
    # like one whose directory is missing, and the directory it points to
    # is neither listed nor read.
    group_id = group_id.format(root=outside.root)
    outside.registry["groups"][group_id] = {"en": "out en", "ru": "out ru"}
    r = outside.run(*[a.format(group=group_id) for a in args])
    assert_failed(r, f"ValueError: {outside.settings}: the group ID {group_id!r} "
                     "is not the name of a directory in it")
    assert (r.stdout, r.changes) == (b"", [])
    assert b"hunter2" not in r.stderr


def test_registered_ids_with_spaces_and_shell_characters(machine):
    # Names of directories and files like any other; no command is ever
    # built from them.
    group_id, event_id = "$(touch pwned) g", "a b; `touch pwned`"
    machine.group(group_id).event(group_id, event_id, {"p": "v"})
    r = machine.run("-G", group_id, "--disable")
    assert (r.status, r.stdout, r.stderr) == (
        0, block([(group_id, "0", f"{group_id} en")]).encode() + b"\n", b""), r
    assert (r.changes, r.restarts) == ([["disable_event", event_id]], RESTARTS)
    r = machine.run("-E", event_id)
    assert (r.status, r.page) == (0, f"----------{event_id}----------\nenabled: 0\np: v\n\n"), r
    assert not (machine.root / "pwned").exists()


def test_registered_event_id_with_a_path(machine):
    # An event's settings file is found as an entry of a group directory,
    # whose names hold no "/": the ID is never joined into a path.
    (machine.settings / "x").write_text('{"password": "hunter2"}')
    machine.registry["events"]["../x"] = {"en": "x en", "ru": "x ru"}
    r = machine.run("-E", "../x")
    assert_failed(r, f"LookupError: {machine.settings}: no group directory holds the "
                     "default settings of ../x")
    assert b"hunter2" not in r.stderr
    # The registry knows the ID: what it does with it is its own business.
    r = machine.run("-E", "../x", "--disable")
    assert (r.status, r.changes, r.restarts) == (0, [["disable_event", "../x"]], RESTARTS), r


# --- settings files, the current configuration, the events dictionary --------

def make(path, state):
    """Puts the file at `path` into `state`."""
    if state == "empty":
        path.write_text("")
    elif state == "not-utf8":
        path.write_bytes(b'{"a": "\xff"}')
    elif state == "not-json":
        path.write_text('{"a": 1')
    elif state == "not-object":
        path.write_text('["a", 1]')
    elif state == "too-deep":
        path.write_text('{"a": ' * 100000 + "1" + "}" * 100000)
    elif state == "unreadable":
        path.symlink_to(unreadable())
    elif state == "symlink-loop":
        path.symlink_to(path.name)
    elif state == "dangling-link":
        path.symlink_to(path.with_name("nowhere"))
    elif state == "directory":
        path.mkdir()
    elif state == "fifo":
        os.mkfifo(path)
    else:
        raise AssertionError(state)


def remove(path):
    if path.is_dir() and not path.is_symlink():
        path.rmdir()
    elif path.exists() or path.is_symlink():
        path.unlink()


def by_state(rows):
    """Table rows of (state, outcome), named by the state."""
    return [pytest.param(*row, id=row[0]) for row in rows]


NO_HOME = "LookupError: {settings}: no group directory holds the default settings of user-login"


@pytest.mark.parametrize("state, error", by_state([
    ("empty", "json.decoder.JSONDecodeError: Expecting value"),
    ("not-utf8", "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff"),
    ("not-json", "json.decoder.JSONDecodeError: Expecting ',' delimiter"),
    ("not-object", "ValueError: {path}: the default settings of user-login are not a JSON object"),
    ("too-deep", "RecursionError: maximum recursion depth exceeded"),
    ("unreadable", "PermissionError: [Errno 13] Permission denied: '{path}'"),
    # Not a regular file: no member event, so the event has no home.
    ("symlink-loop", NO_HOME),
    ("directory", NO_HOME),
    ("fifo", NO_HOME),
]))
def test_default_settings_file(machine, state, error):
    path = machine.settings / "accounts" / "user-login"
    remove(path)
    make(path, state)
    # A good event first: its block is built, and still nothing is shown.
    r = machine.run("-E", "user-logout", "user-login", timeout=30)
    assert_failed(r, error.format(path=path, settings=machine.settings))
    assert r.stdout == b""


def test_entries_of_no_kind_leave_the_group_listed(machine):
    # Named like registered events, but neither is a regular file: the
    # group's other members are listed, and nothing waits on the FIFO.
    for event_id, state in (("loop", "symlink-loop"), ("pipe", "fifo")):
        machine.registry["events"][event_id] = {"en": "x", "ru": "x"}
        make(machine.settings / "accounts" / event_id, state)
    r = machine.run("-G", "accounts", timeout=30)
    assert (r.status, r.stderr) == (0, b""), r
    assert r.page.splitlines()[1:] == block(
        [("user-login", "1", "user-login en"), ("user-logout", "0", "user-logout en")]).splitlines()


def test_very_large_default_settings_file(machine):
    big = "x" * (16 << 20)
    machine.event("accounts", "user-login", {"big": big})
    r = machine.run("-E", "user-login")
    assert (r.status, r.stderr) == (0, b""), r
    assert r.page == f"----------user-login----------\nbig: {big}\nenabled: 1\n\n"


@pytest.mark.parametrize("state, error", by_state([
    ("empty", "json.decoder.JSONDecodeError: Expecting value"),
    ("not-utf8", "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff"),
    ("not-json", "json.decoder.JSONDecodeError: Expecting ',' delimiter"),
    ("not-object", "ValueError: {path}: the current configuration is not a JSON object"),
    ("too-deep", "RecursionError: maximum recursion depth exceeded"),
    ("unreadable", "PermissionError: [Errno 13] Permission denied: '{path}'"),
    ("symlink-loop", "OSError: [Errno 40] Too many levels of symbolic links: '{path}'"),
    ("directory", "IsADirectoryError: [Errno 21] Is a directory: '{path}'"),
]))
def test_current_configuration_file(machine, state, error):
    remove(machine.config)
    make(machine.config, state)
    r = machine.run("-E", "user-login")
    assert_failed(r, error.format(path=machine.config))
    assert (r.stdout, r.changes) == (b"", [])


def test_current_configuration_member_not_an_object(machine):
    machine.current({"user-login": ["enabled"]})
    r = machine.run("-E", "user-login")
    assert_failed(r, f"ValueError: {machine.config}: the current settings of user-login "
                     "are not a JSON object")


def test_current_configuration_dangling_link_is_absent(machine):
    remove(machine.config)
    make(machine.config, "dangling-link")
    r = machine.run("-E", "user-login")
    assert (r.status, r.stderr, r.page) == (0, b"", LOGIN_PAGE), r


def test_very_large_current_configuration_file(machine):
    others = {f"event-{n}": {"enabled": "0", "note": "y" * 100} for n in range(100000)}
    machine.current({**others, "user-login": {"a": 2}})
    r = machine.run("-E", "user-login")
    assert (r.status, r.stderr) == (0, b""), r
    assert r.page == LOGIN_PAGE.replace("a: 1", "a: 2")


NAMED = LOGIN_PAGE.replace("s:", "s(Раздел):")


@pytest.mark.parametrize("state, outcome", by_state([
    # Not JSON to the reader: no section names, nothing reported.
    ("empty", LOGIN_PAGE),
    ("not-json", LOGIN_PAGE),
    ("not-object", LOGIN_PAGE),
    ("too-deep", LOGIN_PAGE),
    ("dangling-link", LOGIN_PAGE),
    # Failures to read it end the command.
    ("not-utf8", "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff"),
    ("unreadable", "PermissionError: [Errno 13] Permission denied: '{path}'"),
    ("symlink-loop", "OSError: [Errno 40] Too many levels of symbolic links: '{path}'"),
    ("directory", "IsADirectoryError: [Errno 21] Is a directory: '{path}'"),
]))
def test_events_dictionary(machine, state, outcome):
    make(machine.dictionary, state)
    r = machine.run("-E", "user-login", locale="ru_RU.UTF-8")
    if outcome.startswith("-"):
        assert (r.status, r.stdout, r.stderr, r.page) == (0, b"", b"", outcome), r
    else:
        assert_failed(r, outcome.format(path=machine.dictionary))
        assert r.stdout == b""


def test_very_large_events_dictionary(machine):
    entries = {f"section-{n}": {"ru": "Раздел", "en": "z" * 100} for n in range(100000)}
    machine.events_dictionary({**entries, "s": {"ru": "Раздел"}})
    r = machine.run("-E", "user-login", locale="ru_RU.UTF-8")
    assert (r.status, r.stderr, r.page) == (0, b"", NAMED), r


# --- what the registry answers -------------------------------------------------

@pytest.mark.parametrize("answers, error", [
    ({"event_ids_ex": ['user-login,"user-login en"']},
     "ValueError: description entry from tovik_events.get_event_ids_ex(2) has fewer than "
     "three pieces: 'user-login,\"user-login en\"'"),
    ({"group_ids_ex": [""]},
     "ValueError: description entry from tovik_events.get_group_ids_ex(2) has fewer than "
     "three pieces: ''"),
], ids=["event-entry-two-pieces", "group-entry-empty"])
@pytest.mark.parametrize("args", [[], ["-E", "user-logout", "--enable"]],
                         ids=["listing", "enable"])
def test_description_entry_with_fewer_than_three_pieces(machine, answers, error, args):
    # The construction fails before any operation of the run.
    machine.registry.update(answers)
    r = machine.run(*args)
    assert_failed(r, error)
    assert (r.stdout, r.changes) == (b"", [])


def test_descriptions_short_and_given_twice(machine):
    machine.registry["event_ids_ex"] = [
        'user-login,"first en","first ru"', "user-logout,x,", 'file-opened,"en","ru"',
        'user-login,"second en","second ru",extra']
    r = machine.run("-G", "accounts")
    assert (r.status, r.stderr) == (0, b""), r
    # A piece of fewer than two characters is an empty description, and
    # the later entry of an ID wins.
    assert r.page.splitlines()[1:] == block(
        [("user-login", "1", "second en"), ("user-logout", "0", "")]).splitlines()


@pytest.mark.parametrize("option", ["--enable", "--disable"])
def test_states_other_than_0_and_1(machine, option):
    states = {"user-login": 2, "user-logout": "0", "file-opened": None}
    machine.registry["states"] = states
    rows = [(e, str(s), f"{e} en") for e, s in states.items()]
    r = machine.run("-G", "accounts", "files")
    assert (r.status, r.stderr) == (0, b""), r
    assert block(rows[:2]) in r.page and block(rows[2:]) in r.page
    # None of them is the state that the option changes.
    r = machine.run("-E", *states, option)
    assert (r.status, r.stdout, r.stderr) == (0, block(rows).encode() + b"\n", b""), r
    assert (r.changes, r.restarts) == ([], [])


# Failing calls, as the registry file lists them, with what each run did
# before the failure: that stays done.
FAILING_CALLS = [
    pytest.param([], ["get_group_ids_ex"], b"", [], id="construction"),
    pytest.param(["-G", "accounts", "--enable"], ["get_group_ids"], b"", [], id="group-check"),
    pytest.param(["-G", "accounts"], ["is_event_enabled", "user-logout"], b"", [],
                 id="listing"),
    pytest.param(["-E", "user-login"], ["get_group_ids"], b"", [], id="view"),
    pytest.param(["-E", "user-login", "user-logout", "--facility", "auth"],
                 ["set_event_param", "user-logout"], b"user-login\tfacility: auth\n",
                 [["set_event_param", "user-login", "", "message-syslog-facility", '"auth"'],
                  ["set_event_param", "user-logout", "", "message-syslog-facility", '"auth"']],
                 id="facility"),
    pytest.param(["--import", "saved.json"], ["TovikConfigManager.import_config"], b"",
                 [["TovikConfigManager.import_config", "saved.json"]], id="import"),
    pytest.param(["--export", "saved.json"], ["TovikConfigManager.export_config"], b"", [],
                 id="export"),
]


@pytest.mark.parametrize("args, failing, stdout, changes", FAILING_CALLS)
def test_registry_or_manager_that_raises(machine, args, failing, stdout, changes):
    (machine.root / "saved.json").write_text('{"user-login": {"enabled": "0"}}')
    machine.registry["fail"] = [failing]
    r = machine.run(*args)
    assert_failed(r, "tovik_events.RegistryError: ")
    assert (r.stdout, r.changes) == (stdout, changes)


def test_registry_failure_after_a_change_keeps_the_change(machine):
    machine.current({"user-logout": {"enabled": "0"}, "user-login": {"enabled": "0"}})
    machine.registry["fail"] = [["enable_event", "user-logout"]]
    r = machine.run("-E", "user-login", "user-logout", "--enable")
    assert_failed(r, "tovik_events.RegistryError: ")
    # The event block was not complete: nothing is printed.
    assert r.stdout == b""
    assert r.changes == [["enable_event", "user-login"], ["enable_event", "user-logout"]]
    assert machine.current_config()["user-login"] == {"enabled": "1"}


# --- stand-ins that answer what the file-backed registry cannot ---------------

STANDIN = TOP / "standins" / "tovik_events.py"


def modules(world, files):
    """Writes test-local modules in front of the stand-ins; `files` maps a
    module path to its code. "tovik_events.py" is the stand-in registry
    with the given code run after it."""
    directory = world.root.parent / "modules"
    directory.mkdir()
    for name, code in files.items():
        if name == "tovik_events.py":
            code = f"exec(compile(open({str(STANDIN)!r}).read(), {str(STANDIN)!r}, 'exec'))\n" \
                   + code
        path = directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(code))
    return {"PYTHONPATH": f"{directory}:{PYTHONPATH}"}


def registry(code):
    return {"tovik_events.py": code}


STANDIN_FAILURES = [
    pytest.param(registry("def get_event_ids_ex(detail):\n    return [5]\n"), [],
                 "AttributeError: 'int' object has no attribute 'split'", id="entry-not-text"),
    pytest.param(registry("def get_event_ids_ex(detail):\n    return [b'a,\"b\",\"c\"']\n"), [],
                 "TypeError: a bytes-like object is required, not 'str'", id="entry-bytes"),
    pytest.param(registry("def get_group_ids_ex(detail):\n    return None\n"), [],
                 "TypeError: 'NoneType' object is not iterable", id="entries-none"),
    pytest.param(registry("def get_group_ids():\n    return None\n"), [],
                 "TypeError: tovik_events.get_group_ids() answered NoneType, not a list of "
                 "group IDs", id="group-ids-none"),
    pytest.param(registry("def get_group_ids():\n    return ('accounts', 'files')\n"), [],
                 "TypeError: tovik_events.get_group_ids() answered tuple, not a list of "
                 "group IDs", id="group-ids-tuple"),
    pytest.param(registry("def get_group_ids():\n    return ['accounts', 5]\n"), [],
                 "TypeError: '<' not supported between instances of 'int' and 'str'",
                 id="group-id-not-text"),
    pytest.param(registry("def get_event_ids():\n    return None\n"), ["-G", "accounts"],
                 "TypeError: argument of type 'NoneType' is not iterable", id="event-ids-none"),
    pytest.param(registry("class State:\n"
                          "    def __eq__(self, other):\n"
                          "        raise RuntimeError('state unknown')\n"
                          "def is_event_enabled(event_id):\n    return State()\n"),
                 ["-E", "user-logout", "--enable"], "RuntimeError: state unknown",
                 id="state-that-cannot-compare"),
]


@pytest.mark.parametrize("files, args, error", STANDIN_FAILURES)
def test_registry_answers_of_other_kinds(machine, files, args, error):
    r = machine.run(*args, env=modules(machine, files))
    assert_failed(r, error)
    assert (r.stdout, r.changes) == (b"", [])


@pytest.mark.parametrize("code", [
    "def get_event_ids():\n    return iter(list(_registry()['events']))\n",
    "def get_group_ids():\n    return list(_registry()['groups']) * 2\n",
], ids=["event-ids-iterator", "group-ids-twice"])
def test_registry_answers_that_still_serve(machine, code):
    # Only membership is asked of the event IDs; a group the registry lists
    # twice is listed once.
    expected = machine.run().page
    r = machine.run(env=modules(machine, registry(code)))
    assert (r.status, r.stderr, r.page) == (0, b"", expected), r


@pytest.mark.parametrize("files, error", [
    pytest.param(registry("raise RuntimeError('registry down')\n"),
                 "RuntimeError: registry down", id="registry-raises"),
    pytest.param(registry("import no_such_module_of_the_registry\n"),
                 "ModuleNotFoundError: No module named 'no_such_module_of_the_registry'",
                 id="registry-import-fails"),
    pytest.param({"tovik_event_config_manager/__init__.py": "",
                  "tovik_event_config_manager/config_manager.py": "raise OSError('no manager')\n"},
                 "OSError: no manager", id="manager-raises"),
    pytest.param({"tovik_event_config_manager/__init__.py": "",
                  "tovik_event_config_manager/config_manager.py": "import tovik_events\n"},
                 "AttributeError: module 'tovik_event_config_manager.config_manager' has no "
                 "attribute 'TovikConfigManager'", id="manager-without-class"),
])
@pytest.mark.parametrize("args", [[], ["--help"]], ids=["listing", "help"])
def test_outside_module_that_cannot_be_loaded(machine, files, error, args):
    # The utility stops before main runs: even help is not given.
    r = machine.run(*args, env=modules(machine, files))
    assert (r.status, r.stdout, r.pager, r.calls, r.restarts) == (1, b"", None, [], []), r
    assert error in r.err, r.err
    assert r.err.splitlines()[-1] == "ImportError: initialization failed", r.err


# --- standard output closed --------------------------------------------------

def test_standard_output_closed(machine):
    # Messages go nowhere, as print() sends them then; the change is made
    # and the daemons are restarted after it.
    launcher = machine.root / "closed-stdout"
    launcher.write_text('#!/bin/sh\nexec "$REAL_LAUNCHER" "$@" >&-\n')
    launcher.chmod(0o755)
    r = machine.run("-E", "user-logout", "nope", "--enable", launcher=launcher,
                    REAL_LAUNCHER=str(LAUNCHER))
    assert (r.status, r.stdout, r.stderr) == (0, b"", b""), r
    assert (r.changes, r.restarts) == ([["enable_event", "user-logout"]], RESTARTS)
