"""Bad input from the command line, the settings tree, the files the
utility reads, the registry and the configuration manager, each with the
outcome it must have.

A bad identifier or VALUE is reported and skipped and the run goes on; a
command line that does not parse is a usage error, status 2; every other
failure ends the run with status 1 and the error on standard error. In no
case does anything change in the registry that the run did not change
before the failure, does a daemon restart after a failure, or does the
pager get a text that was not built whole. Never a crash of the process, a
hang, or an encoding traceback for an argument the user typed.

Two worlds: `files` (one group, two events) and `machine`: groups
"accounts" ("user-login" with a section "s", and "user-logout", disabled)
and "files" ("file-opened", a file event).
"""
import json
import os
import textwrap

import pytest

from world import BUILD, LAUNCHER, PYTHONPATH, RESTARTS, TOP, PrivateFile, block, header

# Root reads a file whatever its mode; a write-only proc file it cannot.
UNREADABLE = "/proc/sys/vm/drop_caches"

FILES = "files"


@pytest.fixture
def files(world):
    """One registered group with two events."""
    return (world.group(FILES, en="Files")
            .event(FILES, "file-opened", en="Opened")
            .event(FILES, "modifying-file", en="Modified"))


FILES_LISTING = (header("Files", FILES) + "\n"
                 + block([("file-opened", "1", "Opened"),
                          ("modifying-file", "1", "Modified")]) + "\n")


def assert_nothing_done(result):
    assert result.changes == [] and result.restarts == [], result


def assert_failed(result, error):
    """Status 1, the error on standard error, nothing shown or done."""
    assert result.status == 1, result
    assert error in result.err, result
    assert result.stdout == b"" and result.pager is None, result
    assert_nothing_done(result)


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


def assert_host_error(result, error):
    """The host's error report, its last lines beginning with the lines of
    `error` (the error, then its notes); nothing shown, nothing restarted."""
    assert result.status == 1, result
    assert result.stderr.startswith(b"Traceback (most recent call last):\n"), result
    expected = error.split("\n")
    last = result.err.splitlines()[-len(expected):]
    assert [line[:len(e)] for line, e in zip(last, expected)] == expected, result.err
    assert (result.pager, result.restarts) == (None, []), result


def assert_reported(result, stdout):
    """Reported and skipped: the line, nothing stored, shown or restarted."""
    assert (result.status, result.stdout, result.stderr) == (0, stdout, b""), result
    assert (result.changes, result.restarts, result.pager) == ([], [], None), result


def unreadable():
    try:
        open(UNREADABLE).close()
    except PermissionError:
        return UNREADABLE
    pytest.skip(f"{UNREADABLE} can be read here")


# --- identifiers -------------------------------------------------------------

# Never joined into a path or a command: an identifier the registry does not
# know is reported as given and dropped before anything is done with it.
BAD_IDS = {
    "dotdot": b"../files",
    "absolute": b"/etc",
    "slash": b"files/..",
    "space": b"fi les",
    "empty": b"",
    "glob": b"*",
    "command-substitution": b"$(touch pwned)",
    "backticks": b"`touch pwned`",
    "semicolon": b"files; touch pwned",
    "newline": b"files\ntouch pwned",
    "not-utf-8": b"\xff",
    "truncated-utf-8": b"files\xc3",
    "latin-1": "café".encode("latin-1"),
}


@pytest.mark.parametrize("bad", BAD_IDS.values(), ids=BAD_IDS)
@pytest.mark.parametrize("args, kind", [
    pytest.param(["-G"], b"group", id="group"),
    pytest.param(["-E", "--enable"], b"event", id="event"),
])
def test_unknown_id_is_reported_and_dropped(files, args, kind, bad):
    result = files.run(args[0], bad, *args[1:])
    assert result.status == 0, result
    assert result.stdout == b"Unknown " + kind + b" ID: " + bad + b"\n"
    assert result.pager is None  # no identifier left: nothing to show
    assert_nothing_done(result)
    assert not (files.root / "pwned").exists()


def test_known_and_unknown_group_ids_mixed(files):
    result = files.run("-G", b"\xff", FILES, "..", FILES)
    assert result.status == 0, result
    assert result.stdout == b"Unknown group ID: \xff\nUnknown group ID: ..\n"
    assert result.page == FILES_LISTING  # the group given twice, listed once


@pytest.mark.parametrize("args", [
    pytest.param([b"-E", *BAD_IDS.values(), b"--properties", b"", b"paths", b'"/etc/x"'],
                 id="properties"),
    pytest.param([b"-G", *BAD_IDS.values(), b"--disable"], id="disable"),
    pytest.param([b"-G", *BAD_IDS.values(), b"--priority", b"info"], id="priority"),
])
def test_unknown_ids_all_at_once_reach_no_operation(files, args):
    kind = b"event" if args[0] == b"-E" else b"group"
    result = files.run(*args)
    assert result.status == 0, result
    assert result.stdout == b"".join(b"Unknown " + kind + b" ID: " + bad + b"\n"
                                     for bad in BAD_IDS.values())
    assert result.pager is None
    assert_nothing_done(result)
    assert not (files.root / "pwned").exists()


@pytest.fixture
def outside(machine):
    """A directory beside the settings tree, holding the settings file of
    the registered event "secret"."""
    (machine.root / "outside").mkdir()
    (machine.root / "outside" / "secret").write_text('{"password": "hunter2"}')
    machine.registry["events"]["secret"] = {"en": "secret en", "ru": "secret ru"}
    return machine


@pytest.mark.parametrize("group_id", ["../outside", "{root}/outside", "..", ".", ""],
                         ids=["relative", "absolute", "parent", "itself", "empty"])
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
    result = outside.run(*[a.format(group=group_id) for a in args])
    assert_failed(result, f"ValueError: {outside.settings}: the group ID {group_id!r} "
                          "is not the name of a directory in it")
    assert b"hunter2" not in result.stderr


def test_registered_ids_with_spaces_and_shell_characters(machine):
    # Names of directories and files like any other; no command is ever
    # built from them.
    group_id, event_id = "$(touch pwned) g", "a b; `touch pwned`"
    machine.group(group_id).event(group_id, event_id, {"p": "v"})
    result = machine.run("-G", group_id, "--disable")
    assert (result.status, result.stdout, result.stderr) == (
        0, block([(group_id, "0", f"{group_id} en")]).encode() + b"\n", b""), result
    assert (result.changes, result.restarts) == ([["disable_event", event_id]], RESTARTS)
    result = machine.run("-E", event_id)
    assert (result.status, result.page) == (
        0, f"----------{event_id}----------\nenabled: 0\np: v\n\n"), result
    assert not (machine.root / "pwned").exists()


def test_registered_event_id_with_a_path(machine):
    # An event's settings file is found as an entry of a group directory,
    # whose names hold no "/": the ID is never joined into a path.
    (machine.settings / "x").write_text('{"password": "hunter2"}')
    machine.registry["events"]["../x"] = {"en": "x en", "ru": "x ru"}
    result = machine.run("-E", "../x")
    assert_failed(result, f"LookupError: {machine.settings}: no group directory holds the "
                          "default settings of ../x")
    assert b"hunter2" not in result.stderr
    # The registry knows the ID: what it does with it is its own business.
    result = machine.run("-E", "../x", "--disable")
    assert (result.status, result.changes, result.restarts) == (
        0, [["disable_event", "../x"]], RESTARTS), result


# --- VALUE texts -------------------------------------------------------------

NOT_JSON = "The VALUE should be in JSON format\n"

VALUES = [
    pytest.param("nope", NOT_JSON, id="bare-word"),
    pytest.param("", NOT_JSON, id="empty"),
    pytest.param(" \t ", NOT_JSON, id="blanks-only"),
    pytest.param('"open', NOT_JSON, id="unterminated-string"),
    pytest.param('["/etc/a"', NOT_JSON, id="unterminated-array"),
    pytest.param('["/etc/a",', NOT_JSON, id="truncated-after-comma"),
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
    pytest.param("1.5", "Invalid VALUE: 1.5 (<class 'float'>)\n", id="real-fraction"),
    pytest.param("1e3", "Invalid VALUE: 1e3 (<class 'float'>)\n", id="real-exponent"),
    pytest.param("NaN", "Invalid VALUE: NaN (<class 'float'>)\n", id="nan"),
    pytest.param("Infinity", "Invalid VALUE: Infinity (<class 'float'>)\n", id="infinity"),
    pytest.param("false", "Invalid VALUE: false (<class 'bool'>)\n", id="boolean"),
    pytest.param("true", "Invalid VALUE: true (<class 'bool'>)\n", id="boolean-true"),
    pytest.param("null", "Invalid VALUE: null (<class 'NoneType'>)\n", id="null"),
    # Shown as typed, blanks and all.
    pytest.param(" null ", "Invalid VALUE:  null  (<class 'NoneType'>)\n", id="null-as-typed"),
]


@pytest.mark.parametrize("value, line", VALUES)
def test_value(machine, value, line):
    # An ordinary event and a file event: neither gets anything.
    before = config_text(machine)
    result = machine.run("-E", "user-login", "file-opened", "--properties", "", "paths", value)
    assert_reported(result, line.encode())
    assert config_text(machine) == before


NOT_A_NUMBER = "NaN and Infinity are not JSON numbers"
TOO_DEEP = "arrays and objects nested deeper than 100 levels"
NO_STATE = 'the state "enabled" is the text "0" or "1"'
NOT_TEXT = "a text holds a lone surrogate, which is not valid UTF-8"


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


# (section, parameter, VALUE, the reason given) for VALUEs that are JSON to
# Python's reader but no data that the configuration can hold.
REFUSED_VALUES = {
    "nan-in-array": ("", "p", "[NaN]", NOT_A_NUMBER),
    "infinity-in-object": ("s", "p", '{"a": Infinity}', NOT_A_NUMBER),
    "minus-infinity-deep-inside": ("", "p", '{"a": [1, {"b": -Infinity}]}', NOT_A_NUMBER),
    "nan-beside-paths": ("", "paths", '["/etc/a", NaN]', NOT_A_NUMBER),
    "101-arrays": ("", "p", nested(101), TOO_DEEP),
    "101-objects": ("", "p", '{"a": ' * 101 + "1" + "}" * 101, TOO_DEEP),
    "101-mixed": ("", "p", '[{"a": ' * 50 + "[1]" + "}]" * 50, TOO_DEEP),
    # Stored, it broke every later read of the configuration.
    "990-arrays": ("", "p", nested(990), TOO_DEEP),
    "enabled-yes": ("", "enabled", '"yes"', NO_STATE),
    "enabled-2": ("", "enabled", '"2"', NO_STATE),
    "enabled-padded": ("", "enabled", '" 1"', NO_STATE),
    "enabled-empty": ("", "enabled", '""', NO_STATE),
    "enabled-array": ("", "enabled", '["1"]', NO_STATE),
    "enabled-object": ("", "enabled", '{"1": 1}', NO_STATE),
    # A number is refused as it always was, for its kind.
    "enabled-number": ("", "enabled", "1", "<class 'int'>"),
    "lone-low-surrogate": ("", "p", '"\\udc80"', NOT_TEXT),
    "lone-high-surrogate": ("", "p", '"\\ud800x"', NOT_TEXT),
    "surrogate-in-array": ("", "p", '["ok", "\\udfff"]', NOT_TEXT),
    "surrogate-in-member-name": ("s", "p", '{"\\ud83d": 1}', NOT_TEXT),
}


# Ordinary events; and one of them beside a file event, whose VALUE also
# makes paths: the refusals come before those of the paths.
ORDINARY = ["user-login", "user-logout"]
WITH_A_FILE_EVENT = ["user-login", "file-opened"]
REFUSALS = [
    *(pytest.param(ORDINARY, *row, id=name) for name, row in REFUSED_VALUES.items()),
    *(pytest.param(WITH_A_FILE_EVENT, *REFUSED_VALUES[name], id=f"file-event-{name}")
      for name in ("nan-beside-paths", "101-arrays", "enabled-yes")),
    pytest.param(WITH_A_FILE_EVENT, "", "paths", '{"/etc/a": [Infinity]}', NOT_A_NUMBER,
                 id="file-event-infinity-in-object"),
]


@pytest.mark.parametrize("event_ids, section, parameter, value, reason", REFUSALS)
def test_refused_value(machine, event_ids, section, parameter, value, reason):
    before = config_text(machine)
    result = machine.run("-E", *event_ids, "--properties", section, parameter, value)
    assert_reported(result, f"Invalid VALUE: {value} ({reason})\n".encode())
    assert config_text(machine) == before


# (section, parameter, VALUE) on the edge of a refusal, stored as typed.
TAKEN_VALUES = {
    "100-arrays": ("", "p", nested(100)),
    "brackets-inside-a-text": ("", "p", json.dumps(["[" * 200 + "{" * 200])),
    "escaped-quote-before-brackets": ("", "p", json.dumps(['\\"' + "[" * 200])),
    "large-real": ("", "p", "[1e308, -1.5e-300]"),
    "text-nan": ("", "p", '["NaN", "Infinity"]'),
    "enabled-0": ("", "enabled", '"0"'),
    "enabled-1": ("", "enabled", '"1"'),
    "enabled-1-escaped": ("", "enabled", '"\\u0031"'),
    "enabled-of-a-section": ("s", "enabled", '"yes"'),
    "surrogate-pair": ("", "p", '"\\ud83d\\ude00"'),
}


@pytest.mark.parametrize("section, parameter, value", TAKEN_VALUES.values(),
                         ids=TAKEN_VALUES.keys())
def test_value_on_the_edge_is_stored(machine, section, parameter, value):
    result = machine.run("-E", "user-login", "--properties", section, parameter, value)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert result.changes == [["set_event_param", "user-login", section, parameter, value]]
    assert result.restarts == RESTARTS
    # What was stored reads back: the view shows it.
    result = machine.run("-E", "user-login")
    assert (result.status, result.stderr) == (0, b""), result


# --- arguments that are not valid UTF-8 --------------------------------------

# The description in the run's language: "{lang}" is "ru" or "en".
ENABLED_LOGOUT = block([("user-logout", "1", "user-logout {lang}")]).encode() + b"\n"
ENABLED_ACCOUNTS = block([("accounts", "1", "accounts en")]).encode() + b"\n"

NOT_UTF8_ARGUMENTS = [
    pytest.param([b"-E", b"\xff"], b"Unknown event ID: \xff\n", [], id="event-id"),
    # 0x80, the lowest byte that is no UTF-8 on its own.
    pytest.param([b"-E", b"\x80x"], b"Unknown event ID: \x80x\n", [], id="event-id-0x80"),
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


RUSSIAN_MESSAGES = {"Unknown event ID": "Неизвестный идентификатор события",
                    "Unknown group ID": "Неизвестный идентификатор группы",
                    "Not valid UTF-8": "Текст не в кодировке UTF-8"}


# Under C and C.UTF-8 standard output takes the bytes as they are; under the
# other locales its encoder refuses them and the utility writes the bytes
# itself.
@pytest.mark.parametrize("locale", ["C", "C.UTF-8", "en_US.UTF-8", "ru_RU.UTF-8"])
@pytest.mark.parametrize("args, stdout, changes", NOT_UTF8_ARGUMENTS)
def test_argument_not_utf8(machine, locale, args, stdout, changes):
    result = machine.run(*args, locale=locale)
    if locale == "ru_RU.UTF-8":
        # The messages and the description in Russian, the bytes as given.
        for key, russian in RUSSIAN_MESSAGES.items():
            stdout = stdout.replace(key.encode(), russian.encode())
    assert (result.status, result.stdout, result.stderr, result.pager) == (
        0, stdout.replace(b"{lang}", b"ru" if locale == "ru_RU.UTF-8" else b"en"), b"",
        None), result
    assert result.changes == changes
    assert result.restarts == (RESTARTS if changes else [])


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_option_not_utf8_is_a_usage_error(machine, locale):
    result = machine.run(b"--enable\xff", locale=locale)
    assert (result.status, result.stdout) == (2, b""), result
    assert b"error: unrecognized arguments: --enable" in result.stderr, result
    assert (result.calls, result.restarts) == ([], [])


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_import_and_export_paths_not_utf8_are_file_names(machine, locale):
    # On Linux such a name is a file name like any other: the file is read
    # and written, and the manager's own file bears the same name.
    name = os.fsdecode(b"saved-\xff.json")
    result = machine.run(b"--export", os.fsencode(name), locale=locale)
    assert (result.status, result.stdout, result.stderr, result.restarts) == (
        0, b"", b"", []), result
    assert json.loads((machine.root / name).read_text()) == machine.current_config()

    (machine.root / name).write_text('{"user-login": {"enabled": "0"}}')
    result = machine.run(b"--import", os.fsencode(name), locale=locale)
    assert (result.status, result.stdout, result.stderr, result.restarts) == (
        0, b"", b"", RESTARTS), result
    assert result.changes == [["TovikConfigManager.import_config", PrivateFile(name)]]
    assert machine.current_config() == {"user-login": {"enabled": "0"}}


def test_import_from_a_missing_path_not_utf8(machine):
    # The name as given, its byte written back as it came.
    before = config_text(machine)
    result = machine.run(b"--import", b"missing-\xff.json")
    assert (result.status, result.stdout, result.stderr) == (
        1, b"Cannot import missing-\xff.json: No such file or directory\n", b""), result
    assert (result.changes, result.restarts) == ([], [])
    assert config_text(machine) == before


# --- the registry's answers --------------------------------------------------

def test_duplicate_group_ids_are_listed_once(files):
    files.registry["group_ids"] = [FILES, FILES]
    result = files.run()
    assert result.status == 0, result
    assert result.page == FILES_LISTING


def test_state_other_than_0_and_1_is_shown_as_given(files):
    files.registry["states"] = {"file-opened": 2, "modifying-file": 0}
    result = files.run()
    assert result.status == 0, result
    assert result.page == (header("Files", FILES) + "\n"
                           + block([("file-opened", "2", "Opened"),
                                    ("modifying-file", "0", "Modified")]) + "\n")


@pytest.mark.parametrize("failing", [
    ["get_group_ids"],
    ["get_event_ids"],
    ["get_event_ids_ex"],
    ["get_group_ids_ex"],
    ["is_event_enabled", "modifying-file"],
], ids=lambda f: f[0] if len(f) == 1 else f"{f[0]}-{f[1]}")
def test_registry_that_raises_ends_the_listing_before_the_pager(files, failing):
    files.registry["fail"] = [failing]
    assert_failed(files.run(), "RegistryError")


# Failing calls in the other operations, with what each run did before the
# failure: that stays done.
FAILING_CALLS = [
    pytest.param(["-G", "accounts", "--enable"], ["get_group_ids"], b"", [], id="group-check"),
    pytest.param(["-E", "user-login"], ["get_group_ids"], b"", [], id="view"),
    pytest.param(["--import", "saved.json"], ["TovikConfigManager.import_config"], b"",
                 [["TovikConfigManager.import_config", PrivateFile("saved.json")]],
                 id="import"),
    pytest.param(["--export", "saved.json"], ["TovikConfigManager.export_config"], b"", [],
                 id="export"),
]


@pytest.mark.parametrize("args, failing, stdout, changes", FAILING_CALLS)
def test_registry_or_manager_that_raises(machine, args, failing, stdout, changes):
    (machine.root / "saved.json").write_text('{"user-login": {"enabled": "0"}}')
    machine.registry["fail"] = [failing]
    result = machine.run(*args)
    assert_host_error(result, "tovik_events.RegistryError: ")
    assert (result.stdout, result.changes) == (stdout, changes)


# --- stand-ins that answer what the file-backed registry cannot --------------

STANDIN = TOP / "standins" / "tovik_events.py"


def modules(world, sources):
    """Writes test-local modules in front of the stand-ins; `sources` maps
    a module path to its code. "tovik_events.py" is the stand-in registry
    with the given code run after it."""
    directory = world.root.parent / "modules"
    directory.mkdir()
    for name, code in sources.items():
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


@pytest.mark.parametrize("sources, args, error", STANDIN_FAILURES)
def test_registry_answers_of_other_kinds(machine, sources, args, error):
    result = machine.run(*args, env=modules(machine, sources))
    assert_host_error(result, error)
    assert (result.stdout, result.changes) == (b"", [])


def test_event_ids_as_an_iterator_still_serve(machine):
    # Only membership is asked of them.
    expected = machine.run().page
    result = machine.run(env=modules(machine, registry(
        "def get_event_ids():\n    return iter(list(_registry()['events']))\n")))
    assert (result.status, result.stderr, result.page) == (0, b"", expected), result


@pytest.mark.parametrize("sources, error", [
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
def test_outside_module_that_cannot_be_loaded(machine, sources, error, args):
    # The utility stops before main runs: even help is not given.
    result = machine.run(*args, env=modules(machine, sources))
    assert (result.status, result.stdout, result.pager, result.calls, result.restarts) == (
        1, b"", None, [], []), result
    assert error in result.err, result.err
    assert result.err.splitlines()[-1] == "ImportError: initialization failed", result.err


def test_a_world_that_cannot_be_set_up_stops_the_run(machine):
    # The stand-ins never let a run go on with the machine's own paths.
    result = machine.run("-E", "user-login", "--disable", TOVIK_LOCK_TIMEOUT="soon")
    assert (result.status, result.stdout, result.calls) == (1, b"", []), result
    assert result.err.startswith(f"sitecustomize: the world {machine.root} cannot be set up:\n"
                                 "Traceback (most recent call last):\n"), result
    assert result.err.endswith("ValueError: could not convert string to float: 'soon'\n")


# --- the settings tree and the files the utility reads -----------------------

def test_group_directory_that_is_a_file(files):
    files.group("flat", directory=False)
    (files.settings / "flat").write_text("{}")
    assert_failed(files.run("-G", "flat"), "NotADirectoryError")


def test_entries_that_are_no_regular_file_are_no_members(files):
    # Every name below is a registered event: only the two real files count.
    group = files.settings / FILES
    for name in ("loop-a", "loop-b", "dangling", "subdir", "fifo"):
        files.registry["events"][name] = {"en": name, "ru": name}
    os.symlink("loop-b", group / "loop-a")
    os.symlink("loop-a", group / "loop-b")
    os.symlink("missing", group / "dangling")
    (group / "subdir").mkdir()
    os.mkfifo(group / "fifo")
    (group / os.fsdecode(b"bad-\xff-name")).write_text("{}")
    result = files.run("-G", FILES)
    assert result.status == 0, result
    assert result.page == FILES_LISTING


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
    elif state == "link-to-device":
        # /dev/zero would read without end; /dev/null shows the same
        # refusal without a run that fills the memory when it fails.
        path.symlink_to("/dev/null")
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
# The note that names the file whose text the reader refused.
NOTE = "\nwhile reading {path}"


@pytest.mark.parametrize("state, error", by_state([
    ("empty", "json.decoder.JSONDecodeError: Expecting value" + NOTE),
    ("not-utf8", "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff" + NOTE),
    ("not-json", "json.decoder.JSONDecodeError: Expecting ',' delimiter" + NOTE),
    ("not-object", "ValueError: {path}: the default settings of user-login are not a JSON object"),
    ("too-deep", "RecursionError: maximum recursion depth exceeded" + NOTE),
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
    result = machine.run("-E", "user-logout", "user-login", timeout=30)
    assert_host_error(result, error.format(path=path, settings=machine.settings))
    assert result.stdout == b""


def test_very_large_default_settings_file(machine):
    big = "x" * (16 << 20)
    machine.event("accounts", "user-login", {"big": big})
    result = machine.run("-E", "user-login")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.page == f"----------user-login----------\nbig: {big}\nenabled: 1\n\n"


NOT_REGULAR = "ValueError: {path}: the current configuration is not a regular file"


@pytest.mark.parametrize("state, error", by_state([
    ("empty", "json.decoder.JSONDecodeError: Expecting value" + NOTE),
    ("not-utf8", "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff" + NOTE),
    ("not-json", "json.decoder.JSONDecodeError: Expecting ',' delimiter" + NOTE),
    ("not-object", "ValueError: {path}: the current configuration is not a JSON object"),
    ("too-deep", "RecursionError: maximum recursion depth exceeded" + NOTE),
    ("unreadable", "PermissionError: [Errno 13] Permission denied: '{path}'"),
    ("symlink-loop", "OSError: [Errno 40] Too many levels of symbolic links: '{path}'"),
    # Opened only when it is a regular file: a FIFO would block the run.
    ("directory", NOT_REGULAR),
    ("fifo", NOT_REGULAR),
    ("link-to-device", NOT_REGULAR),
]))
def test_current_configuration_file(machine, state, error):
    remove(machine.config)
    make(machine.config, state)
    result = machine.run("-E", "user-login", timeout=30)
    assert_host_error(result, error.format(path=machine.config))
    assert (result.stdout, result.changes) == (b"", [])


def test_current_configuration_member_not_an_object(machine):
    machine.current({"user-login": ["enabled"]})
    result = machine.run("-E", "user-login")
    assert_host_error(result, f"ValueError: {machine.config}: the current settings of "
                              "user-login are not a JSON object")


def test_current_configuration_dangling_link_is_absent(machine):
    remove(machine.config)
    make(machine.config, "dangling-link")
    result = machine.run("-E", "user-login")
    assert (result.status, result.stderr, result.page) == (0, b"", LOGIN_PAGE), result


def test_very_large_current_configuration_file(machine):
    others = {f"event-{n}": {"enabled": "0", "note": "y" * 100} for n in range(100000)}
    machine.current({**others, "user-login": {"a": 2}})
    result = machine.run("-E", "user-login")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.page == LOGIN_PAGE.replace("a: 1", "a: 2")


NAMED = LOGIN_PAGE.replace("s:", "s(Раздел):")


@pytest.mark.parametrize("state, outcome", by_state([
    # Not JSON to the reader: no section names, nothing reported.
    ("empty", LOGIN_PAGE),
    ("not-json", LOGIN_PAGE),
    ("not-object", LOGIN_PAGE),
    ("too-deep", LOGIN_PAGE),
    ("dangling-link", LOGIN_PAGE),
    # Opened only when it is a regular file.
    ("directory", LOGIN_PAGE),
    ("fifo", LOGIN_PAGE),
    # Failures to read it end the command.
    ("not-utf8", "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff" + NOTE),
    ("unreadable", "PermissionError: [Errno 13] Permission denied: '{path}'"),
    ("symlink-loop", "OSError: [Errno 40] Too many levels of symbolic links: '{path}'"),
]))
def test_events_dictionary(machine, state, outcome):
    make(machine.dictionary, state)
    result = machine.run("-E", "user-login", locale="ru_RU.UTF-8", timeout=30)
    if outcome.startswith("-"):
        assert (result.status, result.stdout, result.stderr, result.page) == (
            0, b"", b"", outcome), result
    else:
        assert_host_error(result, outcome.format(path=machine.dictionary))
        assert result.stdout == b""


def test_very_large_events_dictionary(machine):
    entries = {f"section-{n}": {"ru": "Раздел", "en": "z" * 100} for n in range(100000)}
    machine.events_dictionary({**entries, "s": {"ru": "Раздел"}})
    result = machine.run("-E", "user-login", locale="ru_RU.UTF-8")
    assert (result.status, result.stderr, result.page) == (0, b"", NAMED), result


# --- import and export -------------------------------------------------------

# (content, the error that ends the run). A file that is missing or no
# regular file is refused before the manager sees it: see the import table
# of test_import_export.py.
IMPORT_FILES = {
    "empty": (b"", "ValueError"),
    "not-json": (b"enabled = 1\n", "ValueError"),
    "array": (b"[]", "ValueError"),
    "string": (b'"text"', "ValueError"),
    "member-not-object": (b'{"file-opened": 1}', "ValueError"),
    "not-utf-8": (b'{"file-opened": {"x": "\xff"}}', "ValueError"),
}


@pytest.mark.parametrize("content, error", IMPORT_FILES.values(), ids=IMPORT_FILES)
def test_import_of_a_bad_file_changes_nothing(files, content, error):
    files.current({"file-opened": {"enabled": "0"}})
    before = files.config.read_bytes()
    source = files.root / "import.conf"
    source.write_bytes(content)
    result = files.run("--import", str(source))
    assert result.status == 1, result
    # The manager names the copy it was given, which bears the file's name.
    last = result.err.splitlines()[-1]
    assert last.startswith(f"{error}: ") and "/import.conf" in last, result
    assert result.stdout == b"" and result.pager is None and result.restarts == []
    assert result.changes == [["TovikConfigManager.import_config", PrivateFile("import.conf")]]
    assert files.config.read_bytes() == before


@pytest.mark.parametrize("target, error", [
    ("missing-dir/out.conf", "FileNotFoundError"),
    (".", "IsADirectoryError"),
], ids=["missing-directory", "directory"])
def test_export_to_a_path_that_cannot_be_written(files, target, error):
    files.current({"file-opened": {"enabled": "0"}})
    result = files.run("--export", str(files.root / target))
    assert result.status == 1, result
    assert result.err.splitlines()[-1].startswith(f"{error}: "), result
    assert result.stdout == b"" and result.pager is None
    assert_nothing_done(result)
    assert json.loads(files.config.read_text()) == {"file-opened": {"enabled": "0"}}



# --- standard output closed --------------------------------------------------

def run_with_standard_output_closed(world, *args, **kwargs):
    launcher = world.root / "closed-stdout"
    launcher.write_text('#!/bin/sh\nexec "$REAL_LAUNCHER" "$@" >&-\n')
    launcher.chmod(0o755)
    # Named relative to the world, the run's working directory: the
    # directories above it are closed to other users.
    return world.run(*args, launcher="./closed-stdout",
                     REAL_LAUNCHER=str(world.launcher_for(kwargs.get("user"))), **kwargs)


def test_standard_output_closed(machine):
    # Messages go nowhere, as print() sends them then; the change is made
    # and the daemons are restarted after it.
    result = run_with_standard_output_closed(machine, "-E", "user-logout", "nope", "--enable")
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert (result.changes, result.restarts) == ([["enable_event", "user-logout"]], RESTARTS)


# --- standard output that fails ----------------------------------------------

# Runs whose lines are written before, during or after a change, and the
# status each has when its output is read.
OUTPUT_RUNS = [
    pytest.param(["-G", "accounts", "--enable"], [["enable_event", "user-logout"]], 0,
                 id="enable"),
    pytest.param(["-E", "user-login", "user-logout", "--priority", "info"],
                 [["set_event_param", e, "", "message-syslog-priority", '"info"']
                  for e in ("user-login", "user-logout")], 0, id="priority"),
    pytest.param(["-E", "nope", "user-logout", "--enable"], [["enable_event", "user-logout"]],
                 0, id="report-before-the-change"),
    pytest.param(["-G", "accounts", "--properties", "", "p", '"v"'], [], 1,
                 id="properties-refused"),
    pytest.param(["--help"], [], 0, id="help"),
    pytest.param(["--version"], [], 0, id="version"),
]


@pytest.fixture
def gone_reader():
    """A pipe whose reader has gone before the run starts."""
    read, write = os.pipe()
    os.close(read)
    yield write
    os.close(write)


@pytest.mark.parametrize("args, changes, status", OUTPUT_RUNS)
def test_reader_gone(machine, gone_reader, args, changes, status):
    # Nothing more is written, and the run ends as it would have: no
    # traceback, no report at exit, the change made and the daemons told.
    result = machine.run(*args, stdout=gone_reader)
    assert (result.status, result.stderr) == (status, b""), result
    assert (result.changes, result.restarts) == (changes, RESTARTS if changes else [])


def test_reader_gone_leaves_the_children_dev_null(machine, gone_reader):
    (machine.root / "bin" / "systemctl").write_text(
        '#!/bin/sh\nprintf "systemctl %s\\n" "$*" >> "$TOVIK_WORLD/systemctl.log"\n'
        'target=$(readlink /proc/$$/fd/1)\n'
        'printf "%s\\n" "$target" >> "$TOVIK_WORLD/systemctl-stdout"\n'
        'echo "restarted $*"\n')
    result = machine.run("-G", "accounts", "--enable", stdout=gone_reader)
    assert (result.status, result.stderr, result.restarts) == (0, b"", RESTARTS), result
    assert (machine.root / "systemctl-stdout").read_text() == "/dev/null\n" * 2


def test_reader_gone_before_a_failure(machine, gone_reader):
    # The host's report of the failure, and no second one at exit.
    machine.registry["fail"] = [["set_event_param", "user-logout"]]
    result = machine.run("-E", "user-login", "user-logout", "--facility", "auth",
                         stdout=gone_reader)
    assert_host_error(result, "tovik_events.RegistryError: ")
    assert "Exception ignored" not in result.err, result.err


@pytest.mark.parametrize("args, changes, status", OUTPUT_RUNS)
def test_disk_full(machine, args, changes, status):
    # The change and the restart complete; then one line says what became
    # of the output, and the run fails.
    with open("/dev/full", "wb") as full:
        result = machine.run(*args, stdout=full)
    assert (result.status, result.err) == (
        1, "Cannot write to standard output: No space left on device\n"), result
    assert (result.changes, result.restarts) == (changes, RESTARTS if changes else [])


# Written at once rather than at the end (unbuffered, or a text longer than
# the buffer): the help and the version too fail at the write itself, also
# where they are answered without the platform modules.
@pytest.mark.parametrize("args", [["--help"], ["--version"]], ids=["help", "version"])
# Without the stand-ins, a run of the build tree finds no catalogue.
@pytest.mark.parametrize("locale, platform", [
    ("C.UTF-8", True), ("ru_RU.UTF-8", True), ("C.UTF-8", False),
], ids=["platform", "platform-ru", "no-platform"])
def test_help_and_version_written_at_once(machine, gone_reader, args, locale, platform):
    env = {} if platform else {"PYTHONPATH": platform_modules(machine, {})}
    with open("/dev/full", "wb") as full:
        result = machine.run(*args, stdout=full, locale=locale, env=env, PYTHONUNBUFFERED="1")
    line = {"C.UTF-8": "Cannot write to standard output",
            "ru_RU.UTF-8": "Не удаётся писать в стандартный вывод"}[locale]
    assert (result.status, result.err) == (1, f"{line}: No space left on device\n"), result
    result = machine.run(*args, stdout=gone_reader, locale=locale, env=env,
                         PYTHONUNBUFFERED="1")
    assert (result.status, result.stderr) == (0, b""), result


@pytest.mark.parametrize("locale, language", [("ru_RU.KOI8-R", "ru"), ("en_US.ISO-8859-1", "en")])
def test_text_the_charset_cannot_take_is_escaped(machine, locpath, locale, language):
    charset = locale.split(".")[1]
    event, group = "Выход é ☕ 𝄞", "Учётные записи € é"
    machine.registry["events"]["user-logout"][language] = event
    machine.registry["groups"]["accounts"][language] = group
    result = machine.run("-E", "user-logout", "-G", "accounts", "--enable", locale=locale,
                         LOCPATH=locpath)
    text = (block([("user-logout", "1", event)]) + "\n"
            + block([("accounts", "1", group)]) + "\n")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.stdout == text.encode(charset, "backslashreplace")
    assert (result.changes, result.restarts) == ([["enable_event", "user-logout"]], RESTARTS)


# --- restarts that fail ------------------------------------------------------

FAILING_SYSTEMCTL = """\
#!/bin/sh
printf 'systemctl %s\\n' "$*" >> "$TOVIK_WORLD/systemctl.log"
case "$2" in {unit}) {fail};; esac
"""


@pytest.mark.parametrize("unit, fail, reported", [
    ("syslog-ng.service", "exit 4", [(RESTARTS[0], 4)]),
    ("auditd", "exit 5", [(RESTARTS[1], 5)]),
    ("*", "exit 1", [(RESTARTS[0], 1), (RESTARTS[1], 1)]),
    # The command dies of SIGKILL; the shell that ran it reports 128 + the
    # signal as its own exit status.
    ("syslog-ng.service", "kill -9 $$", [(RESTARTS[0], 137)]),
    # The shell itself dies of SIGKILL: the utility reports 128 + the signal
    # for it, as a shell would.
    ("syslog-ng.service", '[ "$(cat /proc/$PPID/comm)" = sh ] && kill -9 $PPID',
     [(RESTARTS[0], 137)]),
], ids=["first", "second", "both", "command-killed", "shell-killed"])
def test_restart_that_fails(machine, unit, fail, reported):
    # Both commands run, in order, whatever became of the first; each that
    # failed is reported, and the run fails. The change stays made.
    (machine.root / "bin" / "systemctl").write_text(FAILING_SYSTEMCTL.format(unit=unit, fail=fail))
    result = machine.run("-G", "accounts", "--enable")
    assert (result.status, result.stdout) == (1, ENABLED_ACCOUNTS), result
    assert not_the_shells(result.err) == [f"Restart failed: {c} (exit status {s})"
                                          for c, s in reported], result.err
    assert (result.changes, result.restarts) == ([["enable_event", "user-logout"]], RESTARTS)


def not_the_shells(err):
    """The lines of `err` but the shell's own ("sh: 1: ...", "Killed")."""
    return [line for line in err.splitlines() if not line.startswith("sh: ") and line != "Killed"]


def test_restart_command_not_found(machine):
    no_systemctl = machine.root / "no-systemctl"
    no_systemctl.mkdir()
    result = machine.run("-G", "accounts", "--enable", PATH=str(no_systemctl))
    assert (result.status, result.stdout) == (1, ENABLED_ACCOUNTS), result
    assert not_the_shells(result.err) == [f"Restart failed: {c} (exit status 127)"
                                          for c in RESTARTS], result.err
    assert result.changes == [["enable_event", "user-logout"]]


# --- platform modules that are not installed ---------------------------------

def platform_modules(world, sources):
    """A module path with the build tree and only the modules of `sources`
    (path -> code), none of the stand-ins."""
    directory = world.root.parent / "platform"
    for name, code in sources.items():
        path = directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(code)
    return f"{BUILD / 'python'}:{directory}"


MANAGER = {"tovik_event_config_manager/__init__.py": "",
           "tovik_event_config_manager/config_manager.py": "class TovikConfigManager:\n    pass\n"}


@pytest.mark.parametrize("sources, module", [
    pytest.param({}, "tovik_event_config_manager.config_manager", id="none"),
    pytest.param({"tovik_event_config_manager/__init__.py": "",
                  "tovik_events.py": ""},
                 "tovik_event_config_manager.config_manager", id="manager-module"),
    pytest.param(MANAGER, "tovik_events", id="registry"),
])
@pytest.mark.parametrize("start", [
    pytest.param([], id="launcher"),
    pytest.param(["-G", "accounts", "--enable"], id="launcher-change"),
    pytest.param(["-m", "tovik_vigil", "-E", "user-login"], id="python-m"),
    # A help that does not parse is no help: what the run lacks is said.
    pytest.param(["--help", "--nosuch"], id="help-not-parsed"),
])
def test_platform_module_missing(machine, sources, module, start):
    launcher = "/usr/bin/python3" if start[:1] == ["-m"] else LAUNCHER
    result = machine.run(*start, launcher=launcher,
                         env={"PYTHONPATH": platform_modules(machine, sources)})
    assert (result.status, result.stdout, result.calls) == (1, b"", []), result
    assert result.err == (f"Module {module} not found: it is provided by the package "
                          "syslog-ng-mod-tovik.\n")


@pytest.mark.parametrize("sources", [
    pytest.param({}, id="none"),
    pytest.param(MANAGER, id="registry"),
])
@pytest.mark.parametrize("start, env", [
    pytest.param(["--help"], {}, id="help"),
    pytest.param(["-h", "--enable", "--disable"], {}, id="help-before-the-checks"),
    pytest.param(["--help"], {"COLUMNS": "52"}, id="help-of-the-width"),
    pytest.param(["-V", "-h"], {}, id="help-wins"),
    pytest.param(["--version"], {}, id="version"),
    pytest.param(["-G", "accounts", "-V"], {}, id="version-before-the-checks"),
    pytest.param(["-m", "tovik_vigil", "--help"], {}, id="python-m-help"),
    pytest.param(["-m", "tovik_vigil", "-V"], {}, id="python-m-version"),
])
def test_help_and_version_without_the_platform_modules(machine, sources, start, env):
    # The bytes of a run with them.
    launcher = "/usr/bin/python3" if start[:1] == ["-m"] else LAUNCHER
    expected = machine.run(*start, launcher=launcher, **env)
    assert (expected.status, expected.stderr) == (0, b""), expected
    result = machine.run(*start, launcher=launcher,
                         env={"PYTHONPATH": platform_modules(machine, sources), **env})
    assert (result.status, result.stdout, result.stderr) == (0, expected.stdout, b""), result
    assert (result.calls, result.pager, result.restarts) == ([], None, [])


# --- locales whose charset is not UTF-8 --------------------------------------

@pytest.mark.parametrize("locale", ["ru_RU.KOI8-R", "ru_RU.ISO-8859-5"])
def test_json_files_are_utf8_whatever_the_locale(machine, locpath, locale):
    # The three files the utility reads; the view reaches the pager in the
    # locale's charset.
    machine.event("accounts", "user-login", {"a": "Привет", "s": {"x": "ё"}})
    machine.current({"user-login": {"b": "Пока"}})
    machine.events_dictionary({"s": {"ru": "Раздел"}})
    result = machine.run("-E", "user-login", locale=locale, LOCPATH=locpath)
    page = ("----------user-login----------\na: Привет\nb: Пока\nenabled: 1\n"
            "s(Раздел):\n    x: ё\n\n\n")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.pager == page.encode(locale.split(".")[1])


@pytest.mark.parametrize("value", [b'"/etc/caf\xe9"', b'["/etc/passwd", "/etc/caf\xe9"]',
                                   b'{"/etc/caf\xe9": 1}'], ids=["string", "array", "object"])
def test_path_value_not_utf8_under_a_latin1_locale(machine, locpath, value):
    # The interpreter reads the byte E9 as "é": stored, the rule would watch
    # /etc/caf\xc3\xa9, another file than the one named.
    result = machine.run("-E", "file-opened", "--properties", "", "paths", value,
                         locale="en_US.ISO-8859-1", LOCPATH=locpath)
    assert_reported(result, b"Invalid VALUE: " + value + b" (path is not valid UTF-8)\n")


def test_path_value_in_ascii_under_a_latin1_locale(machine, locpath):
    result = machine.run("-E", "file-opened", "--properties", "", "paths", '"/etc/caf\\u00e9"',
                         locale="en_US.ISO-8859-1", LOCPATH=locpath)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert result.changes[0] == ["set_event_param", "file-opened", "", "paths",
                                 '"/etc/caf\\u00e9"']
    assert result.restarts == RESTARTS


@pytest.mark.parametrize("args, user", [
    pytest.param(["-G", "files", "--properties", "", "p", "1"], None, id="properties-for-groups"),
    pytest.param(["-G", "files"], 65534, id="not-superuser"),
])
def test_refusal_with_standard_output_closed(machine, args, user):
    # The command line's own refusals go nowhere too: status 1 all the same.
    result = run_with_standard_output_closed(machine, *args, user=user)
    assert (result.status, result.stdout, result.stderr) == (1, b"", b""), result
    assert (result.changes, result.restarts) == ([], []), result
