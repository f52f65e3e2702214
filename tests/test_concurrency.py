"""Runs at once and runs cut short by a signal.

The runs that change something take turns: each holds the lock of the run
directory from before it reads the configuration to after its restart, so
no change is lost and no restart overlaps another. A run that waits says so
once on standard error and gives up after the lock timeout. SIGINT,
SIGTERM or SIGHUP ends a run with one line on what stays changed, status
130, 143 or 129, and the restart-pending mark when anything may have
changed; the runs that only read end quietly, and so does a run cut short
before it has started.
"""
import fcntl
import json
import os
import re
import signal
import stat
import subprocess
import time

import pytest

from world import RESTARTS

# A user that is not root (the uid of "nobody", which has no group of its
# own here).
NOBODY = 65534

WAITING = re.compile(rb"Another tovik-vigil run (\(process \d+\) )?is changing the configuration;"
                     rb" waiting for it to end\.\n")
WAITING_TEXT = (b"Another tovik-vigil run is changing the configuration; waiting for it to"
                b" end.\n")
NOTHING_CHANGED = b"Interrupted: nothing was changed.\n"
NOT_RESTARTED = b"syslog-ng and auditd were not restarted."

# A systemctl that logs when each restart begins and ends, with a pause
# between, so that two restarts at once would show interleaved.
LOGGING_SYSTEMCTL = """\
#!/bin/sh
printf 'start %s\\n' "$*" >> "$TOVIK_WORLD/systemctl.log"
sleep 0.05
printf 'end %s\\n' "$*" >> "$TOVIK_WORLD/systemctl.log"
"""

# A systemctl whose restart of DAEMON does not end before a signal.
HANGING_SYSTEMCTL = """\
#!/bin/sh
printf 'systemctl %s\\n' "$*" >> "$TOVIK_WORLD/systemctl.log"
case "$*" in *DAEMON*) : > "$TOVIK_WORLD/blocked"; exec sleep 600;; esac
"""

EVENTS = [f"event-{n:02}" for n in range(12)]

# What a run on event-00 asks the registry before it takes the lock:
# nothing, not even its lists of identifiers (a registry may read its whole
# state at its first call, and write all of it back at a change).
BEFORE_THE_LOCK = []


@pytest.fixture
def many(world):
    """One group of twelve enabled events."""
    world.group("many")
    for event_id in EVENTS:
        world.event("many", event_id, {"enabled": "1"})
    world.current({})
    return world


def replace_systemctl(world, text):
    path = world.root / "bin" / "systemctl"
    path.write_text(text)
    path.chmod(0o755)


def lock_path(world):
    run_dir = world.root / "run"
    run_dir.mkdir(mode=0o700, exist_ok=True)
    return run_dir / "lock"


@pytest.fixture
def held_lock(many):
    """The lock of the changing runs, held by the test."""
    fd = os.open(lock_path(many), os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    yield many
    os.close(fd)


def config_text(world):
    return world.config.read_bytes()


def wait_for(predicate, what):
    deadline = time.monotonic() + 30
    while not predicate():
        assert time.monotonic() < deadline, f"no {what} after 30 s"
        time.sleep(0.01)


def waiting_line(proc):
    """The first line on the run's standard error: that it waits."""
    line = proc.stderr.readline()
    assert WAITING.fullmatch(line), line
    return line


def run_all(world, commands):
    """Starts every command at once and waits for all: (status, stdout,
    stderr) of each, in order."""
    procs = [world.start(*args) for args in commands]
    outputs = [p.communicate(timeout=120) for p in procs]
    return [(p.returncode, *output) for p, output in zip(procs, outputs)]


def assert_restart_pending(world):
    """The mark of the restart owed, which --check-config reports."""
    assert (world.root / "run" / "restart-pending").exists()
    world.registry.pop("block", None)
    r = world.run("--check-config")
    assert r.out.endswith("syslog-ng and auditd: not restarted since the event configuration"
                          " changed; run tovik-vigil --restart\n1 problem found.\n"), r


def restart_log(world):
    return (world.root / "systemctl.log").read_text().splitlines()


def assert_restarts_in_turn(world, runs):
    """Each run's two restarts ran whole, one after the other, and no
    restart of another run came between."""
    one_run = [f"{edge} {command.removeprefix('systemctl ')}"
               for command in RESTARTS for edge in ("start", "end")]
    assert restart_log(world) == one_run * runs


def assert_each_waited_at_most_once(results):
    for status, _, stderr in results:
        assert status == 0, stderr
        assert stderr == b"" or WAITING.fullmatch(stderr), stderr


# --- runs at once ------------------------------------------------------------

# The registry reads the current configuration at each call, or once, at
# its first call, writing all of it back at each change: then a run that
# called it before the lock would write back what another run changed
# since, undoing it.
REGISTRIES = {"file": False, "snapshot": True}


@pytest.mark.parametrize("snapshot", REGISTRIES.values(), ids=REGISTRIES.keys())
def test_runs_on_distinct_events_lose_no_change(many, snapshot):
    many.registry["snapshot"] = snapshot
    replace_systemctl(many, LOGGING_SYSTEMCTL)
    # Restarts alone among them take their turn too.
    commands = [["-E", event_id, "--disable"] for event_id in EVENTS]
    for at in (3, 9):
        commands.insert(at, ["--restart"])
    results = run_all(many, commands)
    assert_each_waited_at_most_once(results)
    assert many.current_config() == {event_id: {"enabled": "0"} for event_id in EVENTS}
    assert_restarts_in_turn(many, len(commands))


def test_runs_on_the_same_event_lose_no_change(many):
    replace_systemctl(many, LOGGING_SYSTEMCTL)
    commands = [["-E", "event-00", "--properties", "", f"p{n}", f'"{n}"'] for n in range(10)]
    commands.append(["-E", "event-00", "--disable"])
    commands.append(["-E", "event-00", "--priority", "info"])
    results = run_all(many, commands)
    assert_each_waited_at_most_once(results)
    expected = {f"p{n}": str(n) for n in range(10)}
    expected.update({"enabled": "0", "message-syslog-priority": "info"})
    assert many.current_config() == {"event-00": expected}
    assert_restarts_in_turn(many, len(commands))


def test_import_waits_for_the_runs_before_it(many):
    # An import beside switches: whatever the order, each change was made
    # on the configuration that the run before it left, and the last run's
    # view of the configuration is the end state.
    replace_systemctl(many, LOGGING_SYSTEMCTL)
    (many.root / "in.json").write_text('{"event-05": {"enabled": "0", "x": 1}}')
    commands = [["-E", event_id, "--disable"] for event_id in EVENTS[:4]]
    commands.append(["--import", "in.json"])
    results = run_all(many, commands)
    assert_each_waited_at_most_once(results)
    config = many.current_config()
    assert config["event-05"] == {"enabled": "0", "x": 1}
    # A switch made before the import was replaced by it; one made after
    # stays: each is either absent or disabled, never half-written.
    assert set(config) <= {"event-05", *EVENTS[:4]}
    assert all(config[e] == {"enabled": "0"} for e in set(config) - {"event-05"})
    assert_restarts_in_turn(many, len(commands))


# --- the lock held by another ------------------------------------------------

GAVE_UP = {
    "C.UTF-8": WAITING_TEXT + (b"Gave up after 0.3 s: another tovik-vigil run is still changing"
                               b" the configuration. Nothing was changed.\n"),
    "ru_RU.UTF-8": ("Другой запуск tovik-vigil изменяет конфигурацию; ожидание его завершения.\n"
                    "Ожидание прекращено через 0.3 с: другой запуск tovik-vigil всё ещё изменяет"
                    " конфигурацию. Ничего не изменено.\n").encode(),
}


def gone_pid():
    """The process ID of a process that has ended."""
    proc = subprocess.Popen(["true"])
    proc.wait()
    return proc.pid


# What the lock file of the holder says: nothing, or the ID of a process
# that is gone (which the wait message does not name).
HOLDERS_UNNAMED = {"empty": lambda: b"", "holder-gone": lambda: str(gone_pid()).encode()}


@pytest.mark.parametrize("holder", HOLDERS_UNNAMED.values(), ids=HOLDERS_UNNAMED.keys())
@pytest.mark.parametrize("locale", GAVE_UP)
def test_waiting_run_gives_up_after_the_timeout(held_lock, locale, holder):
    lock_path(held_lock).write_bytes(holder())
    before = config_text(held_lock)
    r = held_lock.run("-E", "event-00", "--disable", locale=locale, TOVIK_LOCK_TIMEOUT="0.3")
    assert (r.status, r.stdout) == (1, b""), r
    assert r.stderr == GAVE_UP[locale]
    assert (r.calls, r.restarts) == (BEFORE_THE_LOCK, [])
    assert config_text(held_lock) == before
    assert not (held_lock.root / "run" / "restart-pending").exists()


@pytest.mark.parametrize("args", [["-E", "event-00", "--disable"], ["--restart"]],
                         ids=["change", "restart"])
def test_json_report_of_a_run_that_gave_up_says_why(held_lock, args):
    r = held_lock.run(*args, "--json", TOVIK_LOCK_TIMEOUT="0.3")
    assert (r.status, r.stderr, r.restarts) == (1, GAVE_UP["C.UTF-8"], []), r
    report = json.loads(r.stdout)
    assert (report["changed"], report["refused"]) == (
        False, GAVE_UP["C.UTF-8"].decode().splitlines()[1])


def test_waiting_run_names_the_holder_and_goes_on_once_it_ends(many):
    many.registry["block"] = [["disable_event", "event-01"]]
    holder = many.start("-E", "event-01", "--disable")
    wait_for((many.root / "blocked").exists, "blocked registry call")
    many.registry["block"] = []
    waiting = many.start("-E", "event-00", "--disable")
    assert waiting.stderr.readline() == (
        f"Another tovik-vigil run (process {holder.pid}) is changing the configuration;"
        " waiting for it to end.\n".encode())
    os.killpg(holder.pid, signal.SIGTERM)
    holder.communicate(timeout=60)
    assert holder.returncode == 143
    r = many.finish(waiting)
    assert (r.status, r.stderr) == (0, b""), r
    assert r.restarts == RESTARTS
    assert many.current_config()["event-00"] == {"enabled": "0"}


# What an earlier run may have left in the lock file: no file at all,
# nothing, a shorter or a longer process ID, or text that names no process.
@pytest.mark.parametrize("left", [None, b"", b"7", b"123456789", b"4194304\n",
                                  b"no process ID at all"],
                         ids=["no-file", "empty", "shorter", "longer", "longer-with-newline",
                              "no-process-id"])
def test_lock_file_holds_the_process_id_of_the_run(many, left):
    if left is not None:
        lock_path(many).write_bytes(left)
    proc = many.start("-E", "event-00", "--disable")
    r = many.finish(proc)
    assert (r.status, r.stderr) == (0, b""), r
    assert lock_path(many).read_bytes() == str(proc.pid).encode()
    if left is None:
        # Made by the run: only root may read who holds it.
        assert stat.S_IMODE(lock_path(many).stat().st_mode) == 0o600


READ_ONLY_RUNS = {
    "listing": ["-G", "many"],
    "view": ["-E", "event-00"],
    "all-groups": [],
    "export": ["--export", "out.json"],
    "check-config": ["--check-config"],
    "audit-rules": ["--audit-rules"],
    "dry-run": ["-E", "event-00", "--disable", "--dry-run"],
    "json-listing": ["--json"],
}


@pytest.mark.parametrize("args", READ_ONLY_RUNS.values(), ids=READ_ONLY_RUNS.keys())
def test_runs_that_only_read_take_no_lock(held_lock, args):
    r = held_lock.run(*args, TOVIK_LOCK_TIMEOUT="0")
    assert (r.status, r.stderr, r.changes, r.restarts) == (0, b"", [], []), r


REFUSED_FIRST = {
    "usage-error": (["-E", "event-00", "--enable", "--disable"], 2, b""),
    "properties-of-a-group": (["-G", "many", "--properties", "", "p", '"v"'], 1,
                              b"Cannot use --properties argument to modify event groups.\n"),
}


@pytest.mark.parametrize("args, status, stdout", REFUSED_FIRST.values(),
                         ids=REFUSED_FIRST.keys())
def test_refusals_of_the_command_line_do_not_wait(held_lock, args, status, stdout):
    r = held_lock.run(*args, TOVIK_LOCK_TIMEOUT="30")
    assert (r.status, r.stdout) == (status, stdout), r
    assert not WAITING.search(r.stderr), r
    assert r.changes == [] and r.restarts == []


def test_restart_alone_waits_for_the_lock(held_lock):
    r = held_lock.run("--restart", TOVIK_LOCK_TIMEOUT="0.3")
    assert (r.status, r.restarts) == (1, []), r
    assert r.stderr.startswith(WAITING_TEXT)


def test_unknown_identifiers_wait_for_the_lock_too(held_lock):
    # Which identifiers the registry knows, only the registry can say: the
    # run asks it under the lock.
    r = held_lock.run("-E", "no-such-event", "--disable", TOVIK_LOCK_TIMEOUT="0.3")
    assert (r.status, r.stdout, r.stderr) == (1, b"", GAVE_UP["C.UTF-8"]), r
    assert (r.calls, r.changes, r.restarts) == (BEFORE_THE_LOCK, [], [])


def test_unknown_identifiers_only_change_nothing(many):
    r = many.run("-E", "no-such-event", "--disable")
    assert (r.status, r.stdout, r.stderr) == (0, b"Unknown event ID: no-such-event\n", b""), r
    assert r.changes == [] and r.restarts == []


def test_superuser_check_comes_before_the_lock(held_lock):
    r = held_lock.run("-E", "event-00", "--disable", user=NOBODY, TOVIK_LOCK_TIMEOUT="30")
    assert (r.status, r.stdout, r.stderr) == (1, b"Run the utility as superuser.\n", b"")


# --- signals -----------------------------------------------------------------

SIGNALS = {"sigint": (signal.SIGINT, 130), "sigterm": (signal.SIGTERM, 143),
           # What a terminal that went away sends (a dropped SSH session).
           "sighup": (signal.SIGHUP, 129)}


@pytest.mark.parametrize("signum, status", SIGNALS.values(), ids=SIGNALS.keys())
def test_signal_while_waiting_for_the_lock_changes_nothing(held_lock, signum, status):
    before = config_text(held_lock)
    proc = held_lock.start("-E", "event-00", "--disable")
    waiting = waiting_line(proc)
    os.killpg(proc.pid, signum)
    r = held_lock.finish(proc)
    assert (r.status, r.stdout) == (status, b""), r
    assert waiting + r.stderr == waiting + NOTHING_CHANGED
    assert (r.calls, r.restarts) == (BEFORE_THE_LOCK, [])
    assert config_text(held_lock) == before
    assert not (held_lock.root / "run" / "restart-pending").exists()


CHANGED_TWO = (b"Interrupted: the changes made to event-00, event-01 stay, the last one"
               b" perhaps only in part; " + NOT_RESTARTED + b"\n")

# (arguments, the call that blocks, standard output, standard error, the
# configuration left): a signal after the first change, while the second is
# under way.
CUT_SHORT_CHANGES = {
    "disable": (["-E", "event-00", "event-01", "--disable"], ["disable_event", "event-01"],
                b"", CHANGED_TWO, {"event-00": {"enabled": "0"}}),
    # The confirmation of the first change came before.
    "priority": (["-E", "event-00", "event-01", "--priority", "info"],
                 ["set_event_param", "event-01"], b"event-00\tpriority: info\n", CHANGED_TWO,
                 {"event-00": {"message-syslog-priority": "info"}}),
    "properties": (["-E", "event-00", "event-01", "--properties", "", "p", '"v"'],
                   ["set_event_param", "event-01"], b"", CHANGED_TWO,
                   {"event-00": {"p": "v"}}),
    "import": (["--import", "in.json"], ["TovikConfigManager.import_config"], b"",
               b"Interrupted during the import of in.json: what it changed stays; "
               + NOT_RESTARTED + b"\n", {}),
}


@pytest.mark.parametrize("signum, status", SIGNALS.values(), ids=SIGNALS.keys())
@pytest.mark.parametrize("args, blocking, stdout, stderr, config",
                         CUT_SHORT_CHANGES.values(), ids=CUT_SHORT_CHANGES.keys())
def test_signal_after_the_first_change(many, args, blocking, stdout, stderr, config,
                                       signum, status):
    (many.root / "in.json").write_text('{"event-03": {"enabled": "0"}}')
    many.registry["block"] = [blocking]
    proc = many.start(*args)
    wait_for((many.root / "blocked").exists, "blocked registry call")
    os.killpg(proc.pid, signum)
    r = many.finish(proc)
    assert (r.status, r.stdout, r.stderr) == (status, stdout, stderr), r
    assert r.changes[-1][:len(blocking)] == blocking
    assert r.restarts == []
    assert many.current_config() == config
    assert_restart_pending(many)


CUT_SHORT_RESTARTS = {
    "syslog-ng": ("syslog-ng", 1, b'Interrupted: "systemctl restart syslog-ng.service" was cut'
                  b" short and auditd was not restarted; the changes stay.\n"),
    "auditd": ("auditd", 2, b'Interrupted: "systemctl restart auditd" was cut short;'
               b" syslog-ng was restarted; the changes stay.\n"),
}


# A change, and the restart alone, which changes nothing itself.
RESTARTING_RUNS = {"change": (["-E", "event-00", "--disable"], {"event-00": {"enabled": "0"}}),
                   "restart-alone": (["--restart"], {})}


@pytest.mark.parametrize("signum, status", SIGNALS.values(), ids=SIGNALS.keys())
@pytest.mark.parametrize("daemon, begun, stderr", CUT_SHORT_RESTARTS.values(),
                         ids=CUT_SHORT_RESTARTS.keys())
@pytest.mark.parametrize("args, config", RESTARTING_RUNS.values(), ids=RESTARTING_RUNS.keys())
def test_signal_during_the_restart_names_the_restart_cut_short(many, args, config, daemon, begun,
                                                               stderr, signum, status):
    replace_systemctl(many, HANGING_SYSTEMCTL.replace("DAEMON", daemon))
    proc = many.start(*args)
    wait_for((many.root / "blocked").exists, "restart under way")
    os.killpg(proc.pid, signum)
    r = many.finish(proc)
    assert (r.status, r.stderr) == (status, stderr), r
    assert r.restarts == RESTARTS[:begun]
    assert many.current_config() == config
    assert_restart_pending(many)


# Runs that only read, each blocked in a registry or manager call.
QUIET_RUNS = {
    "all-groups": ([], "is_event_enabled"),
    "listing": (["-G", "many"], "is_event_enabled"),
    "view": (["-E", "event-00"], "get_event_ids_ex"),
    "check-config": (["--check-config"], "get_event_ids"),
    "audit-rules": (["--audit-rules"], "get_event_ids"),
    "export": (["--export", "out.json"], "TovikConfigManager.export_config"),
}


@pytest.mark.parametrize("signum, status", SIGNALS.values(), ids=SIGNALS.keys())
@pytest.mark.parametrize("args, blocking", QUIET_RUNS.values(), ids=QUIET_RUNS.keys())
def test_runs_that_only_read_end_quietly(many, args, blocking, signum, status, tmp_path):
    (many.root / "out.json").write_text("the old export\n")
    many.registry["block"] = [[blocking]]
    private = tmp_path / "tmp"
    private.mkdir()
    proc = many.start(*args, TMPDIR=str(private))
    wait_for((many.root / "blocked").exists, "blocked registry call")
    os.killpg(proc.pid, signum)
    r = many.finish(proc)
    assert (r.status, r.stdout, r.stderr, r.pager) == (status, b"", b"", None), r
    # An export cut short leaves the old file, no file of its own beside
    # it, and no directory of the run's own where the manager wrote.
    assert (many.root / "out.json").read_text() == "the old export\n"
    assert sorted(p.name for p in many.root.iterdir() if p.name.startswith(".")) == []
    assert list(private.iterdir()) == []
    assert not (many.root / "run" / "restart-pending").exists()


# Sent at once, the first is handled first (the lower number, whichever
# came first), and the second while the run ends.
@pytest.mark.parametrize("first, second, status", [
    (signal.SIGINT, signal.SIGTERM, 130),
    (signal.SIGHUP, signal.SIGTERM, 129),
], ids=["ctrl-c-then-sigterm", "hangup-then-sigterm"])
def test_a_second_signal_does_not_cut_the_end_short(many, first, second, status):
    many.registry["block"] = [["disable_event", "event-01"]]
    proc = many.start("-E", "event-00", "event-01", "--disable")
    wait_for((many.root / "blocked").exists, "blocked registry call")
    os.killpg(proc.pid, first)
    os.killpg(proc.pid, second)
    r = many.finish(proc)
    assert (r.status, r.stdout, r.stderr) == (status, b"", CHANGED_TWO), r
    assert_restart_pending(many)


def test_sighup_ignored_by_nohup_leaves_the_run_going(many):
    # Started with SIGHUP ignored (nohup), the run is to go on when its
    # terminal goes: only the SIGTERM that follows the SIGHUP ends it.
    nohup = many.root / "nohup"
    nohup.write_text("#!/bin/sh\ntrap '' HUP\nexec \"$REAL_LAUNCHER\" \"$@\"\n")
    nohup.chmod(0o755)
    many.registry["block"] = [["disable_event", "event-01"]]
    proc = many.start("-E", "event-00", "event-01", "--disable", launcher=nohup,
                      REAL_LAUNCHER=str(many.launcher_for(None)))
    wait_for((many.root / "blocked").exists, "blocked registry call")
    os.killpg(proc.pid, signal.SIGHUP)
    os.killpg(proc.pid, signal.SIGTERM)
    r = many.finish(proc)
    assert (r.status, r.stderr) == (143, CHANGED_TWO), r


def test_json_report_of_a_change_cut_short_owes_the_restart(many):
    many.registry["block"] = [["disable_event", "event-01"]]
    proc = many.start("-E", "event-00", "event-01", "--disable", "--json")
    wait_for((many.root / "blocked").exists, "blocked registry call")
    os.killpg(proc.pid, signal.SIGTERM)
    r = many.finish(proc)
    assert (r.status, r.stderr) == (143, CHANGED_TWO), r
    report = json.loads(r.stdout)
    assert report["changed"] and report["changes"][0]["event"] == "event-00", report
    assert report["restart"] == {"needed": True, "done": False, "failed": [], "pending": True}
    assert r.restarts == []


# What a change may have come to when a signal cuts it short at any time
# after its start: the status, and the line on standard error.
CUT_SHORT_ANYWHERE = {
    (130, b""),  # before it did anything: quiet
    (130, NOTHING_CHANGED),
    (130, b"Interrupted: the changes made to event-00 stay, the last one perhaps only in"
          b" part; " + NOT_RESTARTED + b"\n"),
    (130, CUT_SHORT_RESTARTS["syslog-ng"][2]),
    (130, CUT_SHORT_RESTARTS["auditd"][2]),
    (0, b""),  # done before the signal came
}


def the_interpreters_start(stderr):
    """What the interpreter itself made of a signal that came while it was
    starting, before the first line of the utility: "stopped" when it could
    not start, "went on" when its import machinery dropped the
    KeyboardInterrupt in a callback of its own and went on; else None."""
    if stderr.startswith(b"Fatal Python error: "):
        return "stopped"
    lines = stderr.decode("utf-8", "replace").splitlines()
    if (len(lines) >= 3 and lines[0].startswith("Exception ignored in: ")
            and lines[1] == "Traceback (most recent call last):"
            and all(line.startswith('  File "<frozen ') for line in lines[2:-1])
            and lines[-1].startswith("KeyboardInterrupt")):
        return "went on"
    return None


@pytest.mark.parametrize("delay", [0.005, 0.02, 0.05], ids=["5ms", "20ms", "50ms"])
def test_ctrl_c_just_after_the_start(many, delay):
    # From the launcher's first line on (and the stand-ins' sitecustomize
    # before it), Ctrl-C ends the run with status 130 and at most the one
    # line; never a traceback, never a run that goes on, with the
    # machine's own paths, when its world could not be set up. Earlier the
    # interpreter itself is starting: the signal kills it, or it reports
    # that it could not start, or what it dropped.
    for _ in range(5):
        many.current({})
        for name in ("restart-pending", "lock"):
            (many.root / "run" / name).unlink(missing_ok=True)
        proc = many.start("-E", "event-00", "--disable")
        time.sleep(delay)
        os.killpg(proc.pid, signal.SIGINT)
        r = many.finish(proc)
        done = r.changes == [["disable_event", "event-00"]]
        start = the_interpreters_start(r.stderr)
        if r.status == -signal.SIGINT or (r.status == 1 and start == "stopped"):
            assert (r.calls, r.stdout) == ([], b""), r
            continue
        if start == "went on":
            # The signal is gone: the run is as if it had not come.
            assert (r.status, done, r.restarts) == (0, True, RESTARTS), r
            assert (many.root / "run" / "lock").exists(), r
            continue
        assert (r.status, r.stderr) in CUT_SHORT_ANYWHERE, r
        if r.status == 0:
            assert (done, r.restarts) == (True, RESTARTS), r
        # The world's own lock: its paths were the world's.
        if r.calls[3:]:
            assert (many.root / "run" / "lock").exists(), r
        if r.status == 130 and b"stay" in r.stderr:
            assert (many.root / "run" / "restart-pending").exists(), r
        if r.status == 130 and r.stderr == NOTHING_CHANGED:
            assert r.changes == [] and many.current_config() == {}, r
        # Quiet: before the run began, or once its restarts had ended.
        if r.status == 130 and r.stderr == b"":
            assert r.changes == [] or r.restarts == RESTARTS, r
