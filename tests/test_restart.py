"""--no-restart, --restart and the mark of a restart still owed: left in
the run directory by a failed restart, by --no-restart and by a change cut
short, cleared by the next restart that succeeds, and reported by
--check-config and the JSON documents; the signals that the restart
commands and the pager start with."""
import json
import os
import stat
import subprocess

import pytest

from conftest import FLEET_CONFIG
from world import LAUNCHER, RESTARTS, Result

NOBODY = 65534
OWED = ("syslog-ng and auditd must be restarted for the change to take effect: "
        "tovik-vigil --restart\n")
PENDING_PROBLEM = ("syslog-ng and auditd: not restarted since the event configuration "
                   "changed; run tovik-vigil --restart")


def mark(world):
    return world.root / "run" / "restart-pending"


def pending(world):
    return json.loads(world.run("--json").stdout)["restart_pending"]


# (arguments, whether the registry is changed)
NO_RESTART = {
    "enable": (["-E", "user-logout", "--enable"], True),
    "priority": (["-E", "file-opened", "--priority", "notice"], True),
    "import": (["--import", "in.json"], True),
    # A priority owes the restart even where it reaches no event: the mark
    # is then the one that the end of the run leaves, no change left one.
    "priority-of-an-empty-group": (["-G", "empty", "--priority", "notice"], False),
}


@pytest.mark.parametrize("args, changed", NO_RESTART.values(), ids=NO_RESTART.keys())
def test_no_restart_changes_and_says_once_that_the_restart_is_owed(fleet, args, changed):
    (fleet.root / "in.json").write_text("{}")
    fleet.group("empty")
    text = fleet.run(*args)
    assert text.restarts == RESTARTS, text
    fleet.current(FLEET_CONFIG)
    result = fleet.run(*args, "--no-restart")
    assert (result.status, result.out, result.err) == (0, text.out, OWED), result
    assert result.restarts == []
    assert (result.changes != []) is changed
    assert mark(fleet).exists()
    # The run directory is root's alone.
    run_dir = mark(fleet).parent.stat()
    assert (stat.S_IMODE(run_dir.st_mode), run_dir.st_uid) == (0o700, 0)


def test_no_restart_of_no_change_says_nothing(fleet):
    result = fleet.run("-E", "login-failed", "--enable", "--no-restart")
    assert (result.status, result.stderr, result.restarts) == (0, b"", []), result
    assert not mark(fleet).exists()


def test_no_restart_in_the_report(fleet):
    result = fleet.run("-E", "user-logout", "--enable", "--no-restart", "--json")
    assert (result.status, result.stderr) == (0, b""), result
    assert json.loads(result.stdout)["restart"] == {
        "needed": True, "done": False, "failed": [], "pending": True}


# The run whose restart fails, on a machine where no restart is owed yet: a
# change, or the restart alone; then a run that changes nothing.
FAILED_RESTARTS = {
    "change": (["-E", "user-logout", "--enable"], ["-E", "user-logout", "--enable"]),
    "restart-alone": (["--restart"], ["-E", "login-failed", "--enable"]),
}


@pytest.mark.parametrize("failing, rerun", FAILED_RESTARTS.values(), ids=FAILED_RESTARTS.keys())
def test_the_mark_across_a_failed_restart_and_the_reruns(fleet, failing, rerun):
    assert pending(fleet) is False
    failed = fleet.run(*failing, FAKE_SYSTEMCTL_STATUS="1")
    assert (failed.status, failed.restarts) == (1, RESTARTS), failed
    assert mark(fleet).exists() and pending(fleet) is True

    # The rerun changes nothing, restarts nothing, and still knows.
    rerun = fleet.run(*rerun, "--json")
    assert rerun.status == 0, rerun
    report = json.loads(rerun.stdout)
    assert (report["changed"], report["restart"]) == (
        False, {"needed": False, "done": False, "failed": [], "pending": True})
    assert rerun.restarts == []

    check = fleet.run("--check-config")
    assert (check.status, check.out) == (1, PENDING_PROBLEM + "\n1 problem found.\n")
    check = fleet.run("--check-config", "--json")
    assert (check.status, json.loads(check.stdout)) == (1, {"problems": [{
        "subject": str(mark(fleet)), "code": "restart-pending",
        "problem": PENDING_PROBLEM.split(": ", 1)[1], "text": PENDING_PROBLEM}]})

    # Only a restart that succeeds clears it.
    again = fleet.run("--restart", FAKE_SYSTEMCTL_STATUS="1")
    assert (again.status, again.restarts) == (1, RESTARTS)
    assert mark(fleet).exists()
    restart = fleet.run("--restart")
    assert (restart.status, restart.stdout, restart.stderr) == (0, b"", b""), restart
    assert restart.restarts == RESTARTS
    assert not mark(fleet).exists() and pending(fleet) is False
    assert fleet.run("--check-config").out == "No problems found.\n"


# The registry fails on the first event (which it may have changed before
# it failed) or on the second (the first has changed).
@pytest.mark.parametrize("failing", ["login-failed", "user-logout"], ids=["first", "second"])
def test_a_change_cut_short_leaves_the_mark(fleet, failing):
    fleet.registry["fail"] = [["enable_event", failing]]
    fleet.current({"login-failed": {"enabled": "0"}, "user-logout": {"enabled": "0"}})
    result = fleet.run("-E", "login-failed", "user-logout", "--enable")
    assert (result.status, result.restarts) == (1, []), result
    assert mark(fleet).exists()


def test_a_change_that_restarts_clears_an_earlier_mark(fleet):
    fleet.run("-E", "user-logout", "--enable", "--no-restart")
    assert mark(fleet).exists()
    result = fleet.run("-E", "user-logout", "--disable")
    assert (result.status, result.restarts) == (0, RESTARTS), result
    assert not mark(fleet).exists()


def test_restart_alone_reads_and_changes_nothing(fleet):
    result = fleet.run("--restart", "--json")
    assert (result.status, result.stderr) == (0, b""), result
    assert json.loads(result.stdout) == {
        "changed": False, "dry_run": False, "changes": [],
        "unknown": {"events": [], "groups": []}, "refused": None, "error": None,
        "restart": {"needed": True, "done": True, "failed": [], "pending": False}}
    assert (result.calls, result.restarts) == ([], RESTARTS)


def test_restart_is_for_the_superuser(fleet):
    result = fleet.run("--restart", user=NOBODY)
    assert (result.status, result.out, result.restarts) == (
        1, "Run the utility as superuser.\n", [])


def others_may_enter(path):
    path.mkdir(mode=0o755)


def group_may_enter(path):
    path.mkdir(mode=0o750)


def of_another_user(path):
    path.mkdir(mode=0o700)
    os.chown(path, NOBODY, NOBODY)


def link_to_a_directory(path):
    path.with_name("elsewhere").mkdir(mode=0o700)
    path.symlink_to("elsewhere")


@pytest.mark.parametrize("make", [others_may_enter, group_may_enter, of_another_user,
                                  link_to_a_directory],
                         ids=lambda make: make.__name__.replace("_", "-"))
def test_a_run_directory_that_others_may_enter_is_refused(fleet, make):
    make(fleet.root / "run")
    result = fleet.run("-E", "user-logout", "--enable")
    assert result.status == 1 and b"not a directory of the superuser" in result.stderr
    # Refused before the change.
    assert (result.changes, result.restarts) == ([], [])


# Ctrl-\\ at the terminal during a restart: the utility, the leader of the
# process group, gets SIGQUIT too, and leaves it to the command, as the C
# library's system() does.
QUITTING_SYSTEMCTL = """\
#!/bin/sh
printf 'systemctl %s\\n' "$*" >> "$TOVIK_WORLD/systemctl.log"
kill -QUIT "$(cut -d' ' -f5 /proc/$$/stat)"
sleep 0.1
"""


def test_sigquit_during_a_restart_is_the_commands(fleet):
    systemctl = fleet.root / "bin" / "systemctl"
    systemctl.write_text(QUITTING_SYSTEMCTL)
    fleet.save_registry()
    # A session of its own, so that the signal reaches only the utility.
    proc = subprocess.run([str(LAUNCHER), "-E", "user-logout", "--enable"], env=fleet.env(),
                          cwd=fleet.root, capture_output=True, timeout=60,
                          start_new_session=True)
    result = Result(proc, fleet.root)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.restarts == RESTARTS
    assert not mark(fleet).exists()


# A pipeline that ends on SIGPIPE: once head has its line, the next write
# of yes kills it. With the signal ignored, as the interpreter has it for
# itself, yes would instead report the broken pipe (and a loop of its own
# would run on).
PIPELINE = "yes | head -n 1 > /dev/null\n"


@pytest.mark.parametrize("child, args", [
    ("systemctl", ["-E", "user-logout", "--enable"]),
    ("less", ["-G", "accounts"]),
], ids=["restart-command", "pager"])
def test_children_get_sigpipe_at_its_default(fleet, child, args):
    path = fleet.root / "bin" / child
    path.write_text(path.read_text().replace("#!/bin/sh\n", "#!/bin/sh\n" + PIPELINE, 1))
    result = fleet.run(*args)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.restarts == RESTARTS or result.pager is not None, result
