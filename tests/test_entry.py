"""The command-line entry: help, the version, the superuser refusal, usage
errors, the option cross-checks, and which operations a command line runs,
in order."""
import ast
import fcntl
import json
import os
import pty
import struct
import subprocess
import termios
import textwrap

import pytest

from world import LAUNCHER, RESTARTS, TOP

NOBODY = 65534
ANYONE = [pytest.param(None, id="root"), pytest.param(NOBODY, id="nobody")]

SUPERUSER = "Run the utility as superuser.\n"
PROPERTIES_REFUSED = "Cannot use --properties argument to modify event groups.\n"

BOTH_SWITCHES = "Cannot use --enable and --disable arguments at the same time."
BOTH_LISTS = ("Cannot simultaneously use --event-id and --group-id without "
              "additional arguments.")
NO_IDS = ("EVENT_ID or GROUP_ID not specified. Specify EVENT_ID using -E "
          "(or GROUP_ID using -G) to modify its configuration.")
IDS_AND_FILE = ("Cannot import or export configuration while using --event-id "
                "or --group-id argument.")
BOTH_FILES = "Cannot use --import and --export arguments at the same time."
CHECK_ALONE = "Cannot use --check-config with other arguments."
RESTART_ALONE = "Cannot use --restart with other arguments."
DRY_RUN_ALONE = ("Cannot use --dry-run without --enable, --disable, --properties, "
                 "--priority, --facility or --import.")
NO_RESTART_ALONE = ("Cannot use --no-restart without --enable, --disable, --properties, "
                    "--priority, --facility or --import.")
JSON_EXPORT = ("Cannot use --json with --export: use --export - to read the "
               "configuration.")
RULES_ALONE = "Cannot use --audit-rules with other arguments than --event-id and --json."
RULES_OF_FILE_EVENTS = ("Cannot use --audit-rules with other events than the file events "
                        "modifying-file, modifying-directory and file-opened.")
SHOW_ALONE = ("Cannot use --show-config with other arguments than --event-id, --group-id and "
              "--json.")
SHOW_NOTHING = "Cannot use --show-config without --event-id or --group-id."


@pytest.fixture
def world(world):
    world.group("files").event("files", "file-opened").event("files", "modifying-file")
    world.group("network").event("network", "port-listening")
    return world


# The help as a user sees it, 80 columns wide (no terminal: argparse's
# default width).
HELP = """\
usage: tovik-vigil [-h] [-V] [-E EVENT_ID [EVENT_ID ...]]
                   [-G GROUP_ID [GROUP_ID ...]] [--enable] [--disable]
                   [--properties SECTION PARAMETER VALUE]
                   [--priority PRIORITY] [--facility FACILITY] [--import FILE]
                   [--export FILE] [--show-config] [--check-config]
                   [--audit-rules] [--json] [--dry-run] [--no-restart]
                   [--restart]

Administer the security events of the syslog-ng module: list groups and
events, show an event's configuration, enable and disable events and groups,
set their syslog priority, facility and other parameters, import and export
the configuration.

options:
  -h, --help            show this help message and exit
  -V, --version         show the version and exit
  -E EVENT_ID [EVENT_ID ...], --event-id EVENT_ID [EVENT_ID ...]
                        events to show or change, for example: -E file-opened
                        modifying-file; may be repeated
  -G GROUP_ID [GROUP_ID ...], --group-id GROUP_ID [GROUP_ID ...]
                        groups to show or change, for example: -G files; may
                        be repeated
  --enable              enable the given events and every event of the given
                        groups, for example: -G files --enable
  --disable             disable the given events and every event of the given
                        groups, for example: -E file-opened --disable
  --properties SECTION PARAMETER VALUE
                        set PARAMETER of SECTION ('' for the top level) of the
                        given events to VALUE, a JSON text, for example: -E
                        modifying-file --properties '' paths '["/etc/passwd"]'
  --priority PRIORITY   set the syslog priority of the given events and
                        groups, for example: -G files --priority warning
  --facility FACILITY   set the syslog facility of the given events and
                        groups, for example: -E file-opened --facility auth
  --import FILE         import the whole event configuration from FILE (- for
                        standard input), for example: --import
                        /root/events.conf
  --export FILE         export the whole event configuration to FILE (- for
                        standard output), for example: --export
                        /root/events.conf
  --show-config         show the configuration of the given events and of
                        every event of the given groups, each once, changing
                        nothing; goes with no other option but -E, -G and
                        --json, for example: -G files --show-config
  --check-config        check the whole event configuration and report every
                        problem, changing nothing; goes with no other option
                        but --json, for example: --check-config
  --audit-rules         print the audit rules stored for the file events (with
                        -E: for those) as the rules file that auditd loads,
                        changing nothing; goes with no other option but -E and
                        --json, for example: -E file-opened --audit-rules
  --json                print the result as one JSON document (for scripts),
                        for example: -G files --enable --json
  --dry-run             check a change and say what it would change, changing
                        and restarting nothing, for example: -G files --enable
                        --dry-run
  --no-restart          make a change without restarting syslog-ng and auditd;
                        the restart is owed until one succeeds, for example:
                        -G files --enable --no-restart
  --restart             restart syslog-ng and auditd, as a change does, and
                        nothing else, for example: --restart

Started with no argument, it lists every group with the state of each event.
Examples:
  tovik-vigil -G files                  show the group's events
  tovik-vigil -E file-opened            show an event's configuration
  tovik-vigil -G files --enable         enable every event of a group
  tovik-vigil -E file-opened --priority notice
  tovik-vigil -E file-opened --properties '' paths '["/etc/passwd"]'
  tovik-vigil --export /root/events.conf
  tovik-vigil --import /root/events.conf
  tovik-vigil --export - | diff /root/events.conf -
  tovik-vigil -G files --enable --dry-run --json
"""


def assert_usage_error(result, message=None):
    assert (result.status, result.stdout) == (2, b""), result
    assert result.err.startswith("usage: tovik-vigil "), result
    if message is None:
        assert "\ntovik-vigil: error: " in result.err, result
    else:
        assert result.err.endswith(f"\ntovik-vigil: error: {message}\n"), result
    # Nothing was built, asked or restarted.
    assert (result.calls, result.pager, result.restarts) == ([], None, [])


VERSION = "tovik-vigil 1.0.0\n"


@pytest.mark.parametrize("user", ANYONE)
@pytest.mark.parametrize("args, out", [
    (["-h"], HELP),
    (["--help"], HELP),
    (["-h", "--enable", "--disable"], HELP),
    (["--help", "-E", "file-opened", "-G", "files"], HELP),
    (["-h", "--import", "a.json", "--export", "b.json"], HELP),
    (["-G", "files", "--properties", "", "p", "1", "-h"], HELP),
    (["-V", "-h"], HELP),
    (["--version", "--help"], HELP),
    (["-V"], VERSION),
    (["--version"], VERSION),
    (["-V", "--enable", "--disable"], VERSION),
    (["--version", "-E", "file-opened", "-G", "files"], VERSION),
    (["-V", "--import", "a.json", "--export", "b.json"], VERSION),
    (["-G", "files", "--properties", "", "p", "1", "-V"], VERSION),
    (["-E", "file-opened", "--enable", "--version"], VERSION),
    (["-G", "files", "-V"], VERSION),
], ids=lambda v: " ".join(v) if isinstance(v, list) else ("help" if v is HELP else "version"))
def test_help_and_version_for_anyone_before_every_check(world, args, out, user):
    # The help wins over the version; both come before every other check.
    result = world.run(*args, user=user)
    assert (result.status, result.out, result.stderr) == (0, out, b"")
    assert (result.calls, result.pager, result.restarts) == ([], None, [])


# Each option of the help with the example its entry gives.
OPTION_EXAMPLES = {
    "-E EVENT_ID [EVENT_ID ...], --event-id EVENT_ID [EVENT_ID ...]":
        "-E file-opened modifying-file",
    "-G GROUP_ID [GROUP_ID ...], --group-id GROUP_ID [GROUP_ID ...]": "-G files",
    "--enable": "-G files --enable",
    "--disable": "-E file-opened --disable",
    "--properties SECTION PARAMETER VALUE":
        "-E modifying-file --properties '' paths '[\"/etc/passwd\"]'",
    "--priority PRIORITY": "-G files --priority warning",
    "--facility FACILITY": "-E file-opened --facility auth",
    "--import FILE": "--import /root/events.conf",
    "--export FILE": "--export /root/events.conf",
    "--show-config": "-G files --show-config",
    "--check-config": "--check-config",
    "--audit-rules": "-E file-opened --audit-rules",
    "--json": "-G files --enable --json",
    "--dry-run": "-G files --enable --dry-run",
    "--no-restart": "-G files --enable --no-restart",
    "--restart": "--restart",
}


def test_help_names_every_option_with_an_example(world):
    result = world.run("--help")
    assert result.status == 0, result
    options = result.out.split("\noptions:\n")[1].split("\n\n")[0]
    # One entry per option: its line, then its text, indented further.
    entries = {}
    for line in options.splitlines():
        if line.startswith("  -"):
            name, _, text = line[2:].partition("  ")
            entries[name] = [text]
        else:
            entries[name].append(line)
    assert list(entries) == ["-h, --help", "-V, --version", *OPTION_EXAMPLES]
    for name, example in OPTION_EXAMPLES.items():
        text = " ".join(" ".join(entries[name]).split())
        assert f", for example: {example}" in text, name


@pytest.mark.parametrize("user", ANYONE)
@pytest.mark.parametrize("args", [
    ["--bogus"],
    ["stray"],
    ["-E"],
    ["-G", "--enable"],
    ["--properties", "section", "parameter"],
    ["--priority"],
    ["--import"],
    ["-h", "--bogus"],
    ["-E", "-h"],
    ["-V", "--bogus"],
    ["--version=1"],
], ids=" ".join)
def test_unparsable_command_line_is_a_usage_error_for_anyone(world, args, user):
    assert_usage_error(world.run(*args, user=user))


@pytest.mark.parametrize("args", [
    [],
    ["-G", "files"],
    ["-E", "file-opened", "--enable"],
    ["--enable", "--disable"],
    ["--import", "a.json", "--export", "b.json"],
    ["--check-config"],
], ids=lambda a: " ".join(a) or "no-argument")
def test_superuser_refusal(world, args):
    result = world.run(*args, user=NOBODY)
    assert (result.status, result.out, result.stderr) == (1, SUPERUSER, b"")
    assert (result.calls, result.pager, result.restarts) == ([], None, [])


# The first check that holds wins; the lists are checked as parsed, before
# the unknown identifiers are dropped.
CROSS_CHECKS = [
    (["--enable", "--disable"], BOTH_SWITCHES),
    (["-E", "file-opened", "--enable", "--disable"], BOTH_SWITCHES),
    (["--enable", "--disable", "--import", "a.json", "--export", "b.json"], BOTH_SWITCHES),
    (["-E", "file-opened", "-G", "files"], BOTH_LISTS),
    (["-E", "file-opened", "-G", "gone"], BOTH_LISTS),
    (["-E", "file-opened", "-G", "files", "--import", "a.json"], BOTH_LISTS),
    (["-E", "file-opened", "-G", "files", "--import", "a.json", "--export", "b.json"],
     BOTH_LISTS),
    (["-E", "file-opened", "-G", "files", "--priority", ""], BOTH_LISTS),
    (["--enable"], NO_IDS),
    (["--disable"], NO_IDS),
    (["--priority", "notice"], NO_IDS),
    (["--facility", "auth"], NO_IDS),
    (["--properties", "", "p", "1"], NO_IDS),
    (["--enable", "--import", "a.json"], NO_IDS),
    (["--facility", "auth", "--import", "a.json", "--export", "b.json"], NO_IDS),
    (["-E", "file-opened", "--export", "b.json"], IDS_AND_FILE),
    (["-G", "files", "--import", "a.json"], IDS_AND_FILE),
    (["-G", "gone", "--import", "a.json"], IDS_AND_FILE),
    (["-E", "file-opened", "--enable", "--import", "a.json"], IDS_AND_FILE),
    (["-E", "file-opened", "--import", "a.json", "--export", "b.json"], IDS_AND_FILE),
    (["--import", "a.json", "--export", "b.json"], BOTH_FILES),
    # The check goes alone, and its message comes first.
    *((["--check-config", *other], CHECK_ALONE) for other in (
        ["-E", "file-opened"], ["-G", "gone"], ["--enable"], ["--disable"],
        ["--properties", "", "p", "1"], ["--priority", "notice"], ["--facility", "auth"],
        ["--import", "a.json"], ["--export", "b.json"], ["--enable", "--disable"],
        ["-E", "file-opened", "-G", "files"], ["--import", "a.json", "--export", "b.json"])),
    # The restart goes alone (but for --json), and before the other checks.
    *((["--restart", *other], RESTART_ALONE) for other in (
        ["-E", "file-opened"], ["-G", "files", "--enable"], ["--import", "a.json"],
        ["--export", "b.json"], ["--check-config"], ["--dry-run"], ["--no-restart"],
        ["--enable", "--disable"], ["--audit-rules"])),
    (["--check-config", "--audit-rules"], CHECK_ALONE),
    # The rules file goes with events and the output format only, and only
    # with file events, named as they are known by the class (before the
    # registry is asked).
    *((["--audit-rules", *other], RULES_ALONE) for other in (
        ["-G", "files"], ["-E", "file-opened", "-G", "files"], ["--enable"],
        ["-E", "file-opened", "--disable"], ["--properties", "", "p", "1"],
        ["--priority", "notice"], ["--facility", "auth"], ["--import", "a.json"],
        ["--export", "b.json"], ["--dry-run"], ["--no-restart"],
        ["-E", "file-opened", "--no-restart", "--json"])),
    *((["--audit-rules", "-E", *events], RULES_OF_FILE_EVENTS) for events in (
        ["port-listening"], ["file-opened", "port-listening"], ["gone"], ["File-opened"])),
    # The configuration view of events and groups goes with them and the
    # output format only, and needs one of them; beside the check, the
    # restart and the rules file their messages come first.
    *((["--show-config", *other], SHOW_ALONE) for other in (
        ["-E", "file-opened", "--enable"], ["-G", "files", "--disable"],
        ["-E", "file-opened", "--properties", "", "p", "1"], ["-G", "files", "--priority", "notice"],
        ["-E", "file-opened", "-G", "files", "--facility", "auth"], ["--import", "a.json"],
        ["--export", "b.json"], ["-G", "files", "--dry-run"], ["-E", "gone", "--no-restart"],
        ["--enable", "--disable"])),
    (["--show-config"], SHOW_NOTHING),
    (["--show-config", "--json"], SHOW_NOTHING),
    (["--show-config", "-E", "file-opened", "--check-config"], CHECK_ALONE),
    (["--show-config", "-G", "files", "--restart"], RESTART_ALONE),
    (["--show-config", "-E", "file-opened", "--audit-rules"], RULES_ALONE),
    # A dry run and a change left unrestarted need a change.
    *((["--dry-run", *other], DRY_RUN_ALONE) for other in (
        [], ["-E", "file-opened"], ["-G", "files", "--json"], ["--export", "b.json"],
        ["--check-config"], ["-E", "file-opened", "--priority", ""], ["--no-restart"])),
    *((["--no-restart", *other], NO_RESTART_ALONE) for other in (
        [], ["-G", "files"], ["--export", "b.json"], ["--check-config"])),
    (["--json", "--export", "b.json"], JSON_EXPORT),
    (["--json", "--export", "-"], JSON_EXPORT),
    # Otherwise the checks of a change as without them.
    (["--dry-run", "--enable"], NO_IDS),
    (["--no-restart", "-E", "file-opened", "--enable", "--import", "a.json"], IDS_AND_FILE),
    (["--json", "-E", "file-opened", "-G", "files"], BOTH_LISTS),
]


@pytest.mark.parametrize("args, message", CROSS_CHECKS,
                         ids=[" ".join(a) for a, _ in CROSS_CHECKS])
def test_cross_checks(world, args, message):
    assert_usage_error(world.run(*args), message)


# Stands in for TovikVigil and records what main does with it. Like the real
# class it keeps the caller's lists and drops, in place, the identifiers that
# the registry does not know: here those that begin with "gone".
RECORDER = """
    import json, os, sys
    import tovik_vigil.main

    calls = []

    class Recorder:
        def __init__(self, *, event_id_list, group_id_list):
            calls.append(["TovikVigil", event_id_list, group_id_list])
            calls[-1] = json.loads(json.dumps(calls[-1]))
            for ids in (event_id_list or [], group_id_list or []):
                for gone in [i for i in ids if i.startswith("gone")]:
                    ids.remove(gone)

        def __getattr__(self, name):
            return lambda *args, **kwargs: calls.append([name, *args, kwargs])

    tovik_vigil.main.TovikVigil = Recorder
    sys.argv = ["tovik-vigil", *json.loads(os.environ["ARGS"])]
    try:
        tovik_vigil.main.main()
    finally:
        with open("recorded.json", "w") as f:
            json.dump(calls, f)
"""


def record(world, args):
    result = world.python(RECORDER, ARGS=json.dumps(args))
    calls = json.loads((world.root / "recorded.json").read_text())
    # The operations are called with positional arguments only.
    assert all(c[-1] == {} for c in calls[1:]), calls
    return result, [calls[0]] + [c[:-1] for c in calls[1:]] if calls else []


E, G = ["file-opened", "modifying-file"], ["files"]
RESTART = ["restart_daemons"]
DISPATCH = [
    ("no-argument", [], None, None, [["show_all_groups"]]),
    ("events", ["-E", *E], E, None, [["show_events"], RESTART]),
    ("events-repeated", ["-E", E[0], "--event-id", E[1]], E, None,
     [["show_events"], RESTART]),
    ("groups", ["-G", "files", "network"], None, ["files", "network"],
     [["show_groups"], RESTART]),
    ("groups-repeated", ["-G", "files", "-G", "files"], None, ["files", "files"],
     [["show_groups"], RESTART]),
    ("every-change", ["-E", *E, "--enable", "--facility", "auth", "--priority", "notice",
                      "--properties", "sec", "par", "val"], E, None,
     [["set_properties", "sec", "par", "val"], ["set_priority", "notice"],
      ["set_facility", "auth"], ["enable"], RESTART]),
    ("disable", ["-E", *E, "--disable"], E, None, [["disable"], RESTART]),
    ("groups-enable", ["-G", *G, "--enable"], None, G, [["enable"], RESTART]),
    ("both-lists-enable", ["-E", *E, "-G", *G, "--enable"], E, G, [["enable"], RESTART]),
    ("both-lists-priority", ["-G", *G, "-E", *E, "--priority", "err"], E, G,
     [["set_priority", "err"], RESTART]),
    ("groups-facility-disable", ["-G", *G, "--disable", "--facility", "daemon"], None, G,
     [["set_facility", "daemon"], ["disable"], RESTART]),
    ("empty-properties-value", ["-E", *E, "--properties", "", "", ""], E, None,
     [["set_properties", "", "", ""], RESTART]),
    ("import", ["--import", "in.json"], None, None, [["import_config", "in.json"], RESTART]),
    ("export", ["--export", "out.json"], None, None, [["export_config", "out.json"]]),
    # An empty text is not given.
    ("empty-priority-shows", ["-E", *E, "--priority", ""], E, None,
     [["show_events"], RESTART]),
    ("empty-facility-shows", ["-G", *G, "--facility", ""], None, G,
     [["show_groups"], RESTART]),
    ("only-empty-priority", ["--priority", ""], None, None, [RESTART]),
    ("only-empty-import", ["--import", ""], None, None, [RESTART]),
    ("only-empty-export", ["--export", ""], None, None, [RESTART]),
    # After the constructor dropped the unknown identifiers.
    ("unknown-events", ["-E", "gone", "gone2"], ["gone", "gone2"], None, [RESTART]),
    ("unknown-events-enable", ["-E", "gone", "--enable"], ["gone"], None, [RESTART]),
    ("unknown-groups-priority", ["-G", "gone", "--priority", "err"], None, ["gone"],
     [RESTART]),
    ("some-unknown-events", ["-E", "gone", E[0]], ["gone", E[0]], None,
     [["show_events"], RESTART]),
    ("unknown-events-known-groups", ["-E", "gone", "-G", *G, "--enable"], ["gone"], G,
     [["enable"], RESTART]),
    ("unknown-groups-properties", ["-E", *E, "-G", "gone", "--properties", "s", "p", "v"],
     E, ["gone"], [["set_properties", "s", "p", "v"], RESTART]),
    # A dry run calls what the real run calls: the recorder keeps it from
    # changing anything.
    ("dry-run", ["-E", *E, "--disable", "--dry-run"], E, None, [["disable"], RESTART]),
    ("dry-run-import", ["--import", "in.json", "--dry-run"], None, None,
     [["import_config", "in.json"], RESTART]),
    ("no-restart", ["-G", *G, "--enable", "--no-restart"], None, G,
     [["enable"], ["restart_daemons", False]]),
    # The rules file and the configuration view of events and groups read
    # only: nothing to restart. Unknown identifiers count as not given.
    ("audit-rules", ["--audit-rules"], None, None, [["show_audit_rules"]]),
    ("show-config", ["-E", *E, "-G", *G, "--show-config"], E, G, [["show_config"]]),
    ("show-config-groups", ["-G", *G, "--show-config"], None, G, [["show_config"]]),
    ("show-config-some-unknown", ["-G", "gone", "-E", E[0], "--show-config"], [E[0]], ["gone"],
     [["show_config"]]),
    ("show-config-unknown", ["-E", "gone", "-G", "gone2", "--show-config"], ["gone"], ["gone2"],
     []),
    ("audit-rules-of-events", ["-E", *E, "--audit-rules"], E, None,
     [["show_audit_rules"]]),
]


@pytest.mark.parametrize("args, events, groups, calls",
                         [d[1:] for d in DISPATCH], ids=[d[0] for d in DISPATCH])
def test_dispatch(world, args, events, groups, calls):
    result, recorded = record(world, args)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert recorded == [["TovikVigil", events, groups], *calls]


@pytest.mark.parametrize("args", [
    ["-G", *G, "--properties", "s", "p", "v", "--priority", "err"],
    ["-E", *E, "-G", *G, "--properties", "s", "p", "v", "--enable"],
], ids=["groups", "events-and-groups"])
def test_properties_refused_for_groups_before_any_change(world, args):
    result, recorded = record(world, args)
    assert (result.status, result.out, result.stderr) == (1, PROPERTIES_REFUSED, b"")
    assert [c[0] for c in recorded] == ["TovikVigil"]


# The same paths through the real class and the stand-in registry.

def test_every_change_in_order_then_restart(world):
    world.event("network", "port-listening", {"note": "a"})
    world.current({"port-listening": {"enabled": "0"}})
    result = world.run("-E", "port-listening", "--enable", "--facility", "auth",
                       "--priority", "notice", "--properties", "", "note", '"b"')
    assert (result.status, result.stderr, result.pager) == (0, b"", None), result
    assert result.changes == [
        ["set_event_param", "port-listening", "", "note", '"b"'],
        ["set_event_param", "port-listening", "", "message-syslog-priority", '"notice"'],
        ["set_event_param", "port-listening", "", "message-syslog-facility", '"auth"'],
        ["enable_event", "port-listening"]]
    assert result.restarts == RESTARTS


def test_properties_refusal_after_the_reports(world):
    result = world.run("-G", "gone", "files", "--properties", "", "p", "1",
                       "--priority", "err")
    assert result.status == 1, result
    assert result.out == "Unknown group ID: gone\n" + PROPERTIES_REFUSED
    assert (result.changes, result.pager, result.restarts) == ([], None, [])


def test_completion_is_answered_for_anyone(world):
    # Relative to the world, which is the run's working directory: the
    # directories above it are closed to other users.
    answers = world.root / "answers"
    answers.mkdir()
    answers.chmod(0o777)
    line = "tovik-vigil -E file-opened --dis"
    result = world.run(user=NOBODY, _ARGCOMPLETE="1", COMP_LINE=line,
                       COMP_POINT=str(len(line)),
                       _ARGCOMPLETE_STDOUT_FILENAME="answers/out")
    assert (result.status, result.stdout, result.calls) == (0, b"", []), result
    assert (answers / "out").read_text().split() == ["--disable"]


def help_lines(world, columns=None, terminal=None):
    """The help's lines with $COLUMNS set to `columns`, on a pseudo-terminal
    `terminal` columns wide when given (else on a pipe)."""
    env = world.env(COLUMNS=columns)
    if terminal is None:
        proc = subprocess.run([str(LAUNCHER), "--help"], env=env, capture_output=True,
                              timeout=60)
        assert proc.returncode == 0, proc
        return proc.stdout.decode().splitlines()
    main, secondary = pty.openpty()
    try:
        fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, terminal, 0, 0))
        proc = subprocess.Popen([str(LAUNCHER), "--help"], env=env, stdout=secondary,
                                stderr=subprocess.PIPE)
        os.close(secondary)
        out = b""
        while True:
            try:
                chunk = os.read(main, 65536)
            except OSError:  # EIO: the terminal's last writer has gone
                break
            if not chunk:
                break
            out += chunk
        assert proc.wait(timeout=60) == 0, proc.stderr.read()
        proc.stderr.close()
    finally:
        os.close(main)
    return out.decode().replace("\r\n", "\n").splitlines()


@pytest.mark.parametrize("columns, terminal, width", [
    pytest.param(None, None, 78, id="pipe"),
    pytest.param("50", None, 48, id="COLUMNS"),
    pytest.param("0", None, 78, id="COLUMNS-zero"),
    pytest.param("x", None, 78, id="COLUMNS-not-a-number"),
    pytest.param(None, 120, 118, id="terminal"),
    pytest.param("60", 120, 58, id="COLUMNS-before-terminal"),
])
def test_help_fills_the_width_of_the_terminal(world, columns, terminal, width):
    # As wide as argparse makes it: the terminal's width (or $COLUMNS) less 2.
    # The description, the paragraph after the usage, is wrapped to it.
    lines = help_lines(world, columns, terminal)
    start = lines.index("") + 1
    lines = lines[start:lines.index("", start)]
    assert max(len(line) for line in lines) <= width
    assert max(len(line) for line in lines) > width - 12, lines


# Modules that no ordinary run needs, each of which would cost every run its
# imports: pydoc (for a pipe pager), platform (for the machine name), shutil
# (argparse's terminal width), inspect; argcomplete and the subprocess module
# that it loads, which only a TAB of the shell needs; signal, whose enums
# the signal handlers of a run do without; pathlib (with urllib.parse and
# ipaddress), whose Path objects the class makes only when its paths are
# read from Python.
UNNEEDED = ("pydoc", "platform", "shutil", "inspect", "argcomplete", "subprocess",
            "signal", "pathlib", "urllib.parse", "ipaddress", "tovik_vigil.completion")


def imported(result):
    """The modules that a run imported, as the interpreter's -X importtime
    reports them on standard error (also for a process that ends with
    os._exit, as a completion does)."""
    lines = [line for line in result.err.splitlines() if line.startswith("import time:")]
    return {line.rsplit("|", 1)[1].strip() for line in lines[1:]}


@pytest.mark.parametrize("args", [
    [], ["--help"], ["--version"], ["-G", "files"], ["-E", "file-opened"],
    ["-E", "file-opened", "--disable"], ["--check-config"], ["--audit-rules"],
], ids=lambda a: " ".join(a) or "listing")
def test_a_run_imports_nothing_it_does_not_need(world, args):
    world.group("files").event("files", "file-opened")
    result = world.run(*args, PYTHONPROFILEIMPORTTIME="1")
    assert result.status == 0, result
    assert "tovik_vigil.main" in imported(result), result
    assert sorted(imported(result) & set(UNNEEDED)) == []


def test_the_parser_module_imports_nothing_of_the_package():
    # The completion module reads the option rules of the parser's module;
    # the parser's module needs nothing back, not even inside a function.
    tree = ast.parse((TOP / "tovik_vigil" / "arg_parser.py").read_text(encoding="utf-8"))
    imported = {alias.name for node in ast.walk(tree) if isinstance(node, ast.Import)
                for alias in node.names}
    imported |= {node.module for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)}
    assert sorted(m for m in imported if m.split(".")[0] == "tovik_vigil") == []


def test_a_tab_loads_the_completion_machinery(world):
    world.group("files").event("files", "file-opened")
    answer = world.root / "completion.out"
    line = "tovik-vigil -E file-"
    result = world.run(_ARGCOMPLETE="1", COMP_LINE=line, COMP_POINT=str(len(line)),
                       _ARGCOMPLETE_STDOUT_FILENAME=str(answer), PYTHONPROFILEIMPORTTIME="1")
    assert result.status == 0, result
    assert answer.read_text() == "file-opened "
    assert {"argcomplete", "subprocess"} <= imported(result)


# The launcher ends the process without the interpreter's teardown, but as
# its exit would: exit handlers run, buffered output comes out, a thread
# still running is waited for.
RUN_LAUNCHER = f"""
    import runpy, sys
    sys.argv = [{str(LAUNCHER)!r}, "--version"]
    runpy.run_path(sys.argv[0], run_name="__main__")
"""


@pytest.mark.parametrize("before, out", [
    pytest.param("""
        import atexit
        atexit.register(lambda: print("exit handler"))
        sys.stdout.write("buffered, ")
    """, "buffered, tovik-vigil 1.0.0\nexit handler\n", id="exit-handler-and-buffer"),
    pytest.param("""
        import threading, time
        def later():
            time.sleep(0.3)
            print("thread done")
        threading.Thread(target=later).start()
    """, "tovik-vigil 1.0.0\nthread done\n", id="thread-waited-for"),
])
def test_the_end_of_a_run_is_the_interpreters(world, before, out):
    result = world.python("import sys\n" + textwrap.dedent(before) + textwrap.dedent(RUN_LAUNCHER))
    assert (result.status, result.out, result.stderr) == (0, out, b""), result
