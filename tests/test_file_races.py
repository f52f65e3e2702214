"""Another user of the machine at work in the directory of FILE while root
exports and imports: swapping names for links, and its own files for
root's. No byte of an export lands outside FILE, and an import takes the
very bytes that it checked, never the other user's.

Each test makes a user of its own (named after the test process), gives it
a directory below /tmp, runs its swapping for a few seconds while the runs
follow one another, and removes the user, its processes and every file
afterwards. The assertions are about what each run left, never about how
often the other user won.
"""
import json
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import time
import types

import pytest

from world import RESTARTS

# How long the other user swaps, in seconds.
SWAPPING = 3

# The other user's loop: until its time is up, the step of the test.
SWAPPER = """
import os, sys, time
d, seconds, step = sys.argv[1], float(sys.argv[2]), sys.argv[3]
target = sys.argv[4:]
end = time.monotonic() + seconds
n = 0

def link_over(name, to):
    # A link to `to` takes the place of whatever stands at `name`.
    global n
    n += 1
    link = os.path.join(d, f".link{n}")
    try:
        os.symlink(to, link)
        os.rename(link, os.path.join(d, name))
    except OSError:
        try:
            os.unlink(link)
        except OSError:
            pass

while time.monotonic() < end:
    if step == "links-over-every-file":
        # FILE and every file of root's that appears beside it (the file
        # that an export writes) become links to the victim; now and then
        # FILE is gone, so that the next export does not refuse it at once.
        victim, name = target
        for entry in os.listdir(d):
            path = os.path.join(d, entry)
            if entry.startswith(".link") or os.path.islink(path) and entry != name:
                continue
            link_over(entry, victim)
        if n % 3 == 0:
            try:
                os.unlink(os.path.join(d, name))
            except OSError:
                pass
    elif step == "link-between-two-files":
        # FILE, a link of ours, leads now to root's file, now to ours.
        name, roots, ours = target
        link_over(name, roots)
        link_over(name, ours)
    elif step == "files-swapped":
        # Root's file and ours take turns at the name FILE.
        name, ours = target
        try:
            os.rename(os.path.join(d, name), os.path.join(d, "roots"))
            os.rename(os.path.join(d, ours), os.path.join(d, name))
            os.rename(os.path.join(d, name), os.path.join(d, ours))
            os.rename(os.path.join(d, "roots"), os.path.join(d, name))
        except OSError:
            pass
"""


@pytest.fixture
def other_user():
    """A user of its own, removed afterwards, and a directory below /tmp
    (which it may enter) holding `d`, a directory of that user's."""
    name = f"tovik-race-{os.getpid()}"
    for _ in range(50):
        # useradd fails while another process holds the password files.
        made = subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                               "--shell", "/usr/sbin/nologin", name],
                              capture_output=True, text=True)
        if made.returncode == 0:
            break
        time.sleep(0.1)
    else:
        pytest.fail(f"useradd {name}: {made.stderr}")
    top = tempfile.mkdtemp(prefix="tovik-race-")
    processes = []
    try:
        os.chmod(top, 0o755)
        entry = pwd.getpwnam(name)
        d = os.path.join(top, "d")
        os.mkdir(d, 0o755)
        os.chown(d, entry.pw_uid, entry.pw_gid)
        yield types.SimpleNamespace(name=name, uid=entry.pw_uid, gid=entry.pw_gid, d=d,
                                    processes=processes)
    finally:
        for proc in processes:
            proc.kill()
            proc.communicate()
        shutil.rmtree(top)
        subprocess.run(["userdel", name], capture_output=True)


def start_swapping(user, step, *target):
    """Starts the other user's loop of `step` in its directory."""
    proc = subprocess.Popen(
        ["/usr/bin/python3", "-c", SWAPPER, user.d, str(SWAPPING), step, *target],
        user=user.uid, group=user.gid, extra_groups=[], cwd=user.d,
        env={"PATH": "/usr/bin:/bin"}, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    user.processes.append(proc)
    return proc


def runs_while(proc, run):
    """Calls `run` over and over while `proc` swaps; the results."""
    results = []
    while proc.poll() is None:
        results.append(run())
    assert proc.returncode == 0, proc.stderr.read()
    return results


@pytest.fixture
def raced(world, tmp_path):
    world.group("accounts").event("accounts", "user-login", {"enabled": "1"})
    world.current({"user-login": {"enabled": "1"}})
    world.tmp = tmp_path / "tmp"
    world.tmp.mkdir()
    return world


def test_an_export_writes_no_byte_outside_file(raced, other_user):
    victim = raced.root / "victim"
    victim.write_text("root's own file\n")
    before = os.stat(victim)
    target = os.path.join(other_user.d, "out.json")
    proc = start_swapping(other_user, "links-over-every-file", str(victim), "out.json")
    outcomes = set()
    for r in runs_while(proc, lambda: raced.run("--export", target, TMPDIR=str(raced.tmp))):
        # Written, or refused in one line: never a traceback.
        assert r.stderr == b"", r
        assert (r.status, r.out) in {
            (0, ""),
            (1, f"Cannot export to {target}: it is a symbolic link\n"),
            (1, f"Cannot export to {target}: another file took its place while it was "
                "written\n")}, r
        outcomes.add(r.status)
    assert victim.read_text() == "root's own file\n"
    after = os.stat(victim)
    assert (after.st_ino, after.st_size, after.st_mtime_ns) == (
        before.st_ino, before.st_size, before.st_mtime_ns)
    # Nothing of root's is left beside FILE, nor of the run's own directory.
    left = [entry for entry in os.listdir(other_user.d)
            if entry != "out.json" and not os.path.islink(os.path.join(other_user.d, entry))]
    assert left == []
    assert list(raced.tmp.iterdir()) == []


GOOD = {"user-login": {"enabled": "0"}}
THEIRS = {"user-login": {"enabled": "1"}, "sudo-command": {"enabled": "0"}}


@pytest.mark.parametrize("step", ["link-between-two-files", "files-swapped"])
def test_an_import_takes_the_bytes_that_it_checked(raced, other_user, step):
    name = os.path.join(other_user.d, "in.json")
    ours = os.path.join(other_user.d, "theirs.json")
    roots = raced.root / "good.json"
    roots.write_text(json.dumps(GOOD))
    # The other user's file, which no import may take.
    with open(ours, "w") as f:
        json.dump(THEIRS, f)
    os.chown(ours, other_user.uid, other_user.gid)
    if step == "files-swapped":
        shutil.copy(roots, name)
        target = [ours]
    else:
        target = [str(roots), ours]
    proc = start_swapping(other_user, step, "in.json", *target)
    refusals = {f"Cannot import {name}: it belongs to the user {other_user.name}\n",
                f"Cannot import {name}: No such file or directory\n"}

    def run():
        r = raced.run("--import", name, TMPDIR=str(raced.tmp))
        return r, raced.current_config()

    for r, config in runs_while(proc, run):
        assert r.stderr == b"", r
        assert config != THEIRS, r
        if r.status == 0:
            # What was checked is what the manager imported.
            assert (r.out, r.restarts, config) == ("", RESTARTS, GOOD), r
        else:
            assert (r.status, r.restarts) == (1, []), r
            assert r.out in refusals, r
    assert list(raced.tmp.iterdir()) == []
