"""The kernel's audit subsystem and a private auditd, for the tests that
need the real thing.

The kernel is shared by every process of the machine, and other suites run
such tests at the same time: a test holds the kernel lock while it touches
the kernel, loads and deletes only rules of its own (their keys are paths
below its temporary directory), starts an auditd only when none runs, stops
only the one it started, and puts the enabled flag back as it found it,
also when it fails. The fixtures `kernel` and `auditd` of conftest.py do
all that; tests that use them carry the mark xdist_group("kernel").
"""
import contextlib
import fcntl
import os
import shutil
import subprocess
import time

from world import kernel_skip

KERNEL_LOCK = "/run/lock/tovik-vigil-kernel-tests.lock"

AUDITD_CONF = """\
local_events = yes
write_logs = yes
log_file = {dir}/audit.log
log_format = RAW
flush = SYNC
max_log_file = 64
num_logs = 1
max_log_file_action = IGNORE
space_left = 2
space_left_action = IGNORE
admin_space_left = 1
admin_space_left_action = IGNORE
disk_full_action = IGNORE
disk_error_action = IGNORE
plugin_dir = {dir}/plugins
"""


def auditctl(*args, check=True):
    proc = subprocess.run(["auditctl", *args], capture_output=True, timeout=60)
    if check:
        assert proc.returncode == 0, proc
    return proc


def audit_status():
    """`auditctl -s` as a dict: enabled, pid, ..."""
    out = auditctl("-s").stdout.decode()
    return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)


def listing():
    """The rules that the kernel holds, as `auditctl -l` prints them."""
    lines = auditctl("-l").stdout.decode("utf-8", "surrogateescape").splitlines()
    return [] if lines == ["No rules"] else lines


def deletion(rule):
    """The rules-file line that deletes the rule of the line `rule`."""
    assert rule[:3] in ("-w ", "-a "), rule
    return ("-W " if rule.startswith("-w ") else "-d ") + rule[3:]


class Kernel:
    """The kernel's rules, as a test loads them: each line of every rules
    file loaded is remembered, so that exactly those rules are deleted
    again."""

    def __init__(self, directory):
        self.directory = directory
        self.loaded = []
        self.before = listing()

    def _run(self, rules, name):
        path = self.directory / name
        path.write_bytes("".join(rule + "\n" for rule in rules).encode("utf-8"))
        return auditctl("-R", str(path), check=False)

    def load(self, rules, name="tovik.rules"):
        """Writes the rule lines `rules` as a rules file and loads it the
        way augenrules does (`auditctl -R`). Returns auditctl's process."""
        self.loaded += [rule for rule in rules if rule not in self.loaded]
        return self._run(rules, name)

    def delete(self, rules):
        """Deletes the rules of the lines `rules`, one auditctl call each, so
        that a rule that is not loaded does not keep the others from being
        deleted. Returns the lines whose deletion failed."""
        failed = []
        for rule in rules:
            if self._run([deletion(rule)], "delete.rules").returncode != 0:
                failed.append(rule)
            elif rule in self.loaded:
                self.loaded.remove(rule)
        return failed

    def clean_up(self):
        self.delete(list(self.loaded))


def require_kernel():
    """Skips (fails under CI=true) where auditctl is missing, the kernel
    has no audit support, this process may not control it, or its rules
    are locked."""
    if shutil.which("auditctl") is None:
        kernel_skip("no auditctl (the package auditd)")
    proc = auditctl("-s", check=False)
    if proc.returncode != 0:
        kernel_skip("the kernel's audit subsystem cannot be asked here: "
                    + proc.stderr.decode(errors="replace").strip())
    if audit_status().get("enabled") == "2":
        kernel_skip("the kernel's audit rules are locked (enabled 2)")


@contextlib.contextmanager
def kernel_lock():
    with open(KERNEL_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@contextlib.contextmanager
def kernel(directory):
    """The kernel under the lock: a Kernel whose rules are deleted and whose
    enabled flag is put back when the block ends, however it ends."""
    require_kernel()
    directory.mkdir(exist_ok=True)
    with kernel_lock():
        enabled = audit_status()["enabled"]
        rules = Kernel(directory)
        try:
            yield rules
        finally:
            rules.clean_up()
            auditctl("-e", enabled, check=False)


class Auditd:
    def __init__(self, directory, pid):
        self.directory = directory
        self.log = directory / "audit.log"
        self.pid = pid

    def records(self, needle, count=1, timeout=20, kind="USYS_CONFIG"):
        """The records of type `kind` that hold `needle`, once `count` of
        them have reached the log (or `timeout` seconds have passed)."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.log.read_text(errors="replace") if self.log.exists() else ""
            found = [line for line in text.splitlines()
                     if line.startswith(f"type={kind} ") and needle in line]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.05)


@contextlib.contextmanager
def private_auditd(directory):
    """An auditd of our own with its configuration and log in `directory`;
    to be started under the kernel lock (one auditd per kernel). It enables
    auditing and leaves it so when it exits: the caller puts the flag back."""
    if shutil.which("auditd") is None:
        kernel_skip("no auditd")
    status = audit_status()
    if status.get("pid", "0") != "0" and os.path.exists(f"/proc/{status['pid']}"):
        kernel_skip(f"an auditd of the machine runs (pid {status['pid']})")
    (directory / "plugins").mkdir(parents=True)
    conf = directory / "auditd.conf"
    conf.write_text(AUDITD_CONF.format(dir=directory))
    conf.chmod(0o600)
    daemon = subprocess.Popen(["auditd", "-n", "-c", str(directory)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 20
        while audit_status().get("pid") != str(daemon.pid):
            assert daemon.poll() is None, daemon.stderr.read()
            assert time.monotonic() < deadline, "auditd did not start"
            time.sleep(0.05)
        yield Auditd(directory, daemon.pid)
    finally:
        daemon.terminate()
        try:
            daemon.wait(timeout=20)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
        daemon.stderr.close()
