"""The trail of a change: one USYS_CONFIG audit record and one line of the
system log per run that changed something, and nothing at all where no
auditd and no syslog daemon take them.

Runs go through a wrapper that starts the launcher in a mount namespace of
its own (unshare --mount), in which /dev/log is a socket of the test's
(or nothing), and with the login user "nobody" as the audit user. The
`trail` world: group "accounts" with "login-failed" and "user-login"
(enabled) and "user-logout" (disabled), group "files" with
"modifying-file".
"""
import os
import pwd
import re
import signal
import socket
import subprocess
import time
import uuid

import pytest

from world import LAUNCHER, RESTARTS, kernel_skip

NOBODY = pwd.getpwnam("nobody")

# The launcher in a mount namespace of its own: /dev is overlaid with a
# private layer, in which /dev/log is removed and, when the directory holds
# a socket "log", that socket is bound over it. The audit user is set
# before the launcher starts (a root process may set its own login uid, or
# unset it, while the kernel's login uids are not immutable), and the
# stand-ins are told to leave the utility's socket at /dev/log.
WRAPPER = """\
#!/bin/sh
exec unshare --mount --propagation private /bin/sh -c '
  dir=$0
  mount -t overlay overlay -o "lowerdir=/dev,upperdir=$dir/upper,workdir=$dir/work" /dev || exit 111
  rm -f /dev/log
  if [ -S "$dir/log" ]; then
    touch /dev/log && mount --bind "$dir/log" /dev/log || exit 111
  fi
  echo {auid} > /proc/self/loginuid || exit 111
  export TOVIK_SYSLOG_SOCKET=/dev/log
  exec "$@"' {dir} {launcher} "$@"
"""

LINE = re.compile(rb"<(\d+)>[A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d tovik-vigil\[\d+\]: (.*)",
                  re.S)

# The login uid of a process of no login session.
UNSET = 4294967295

# The syslog priorities: authpriv with notice, and with warning.
NOTICE = 10 * 8 + 5
WARNING = 10 * 8 + 4

# The stand-ins send the audit record of a change only when
# $TOVIK_AUDIT_TRAIL is "1": the runs of the record's tests, which have an
# auditd of their own, set it.
RECORDED = {"TOVIK_AUDIT_TRAIL": "1"}


def loginuid_settable():
    status = subprocess.run(["auditctl", "-s"], capture_output=True, text=True)
    return status.returncode == 0 and "loginuid_immutable 0" in status.stdout


class Namespace:
    """Where a run's /dev/log leads, and the wrapper that starts it there."""

    def __init__(self, directory):
        self.dir = directory
        for sub in ("upper", "work"):
            (directory / sub).mkdir(parents=True)
        self.launcher = directory / "tovik-vigil"
        self.login(NOBODY.pw_uid)
        self.socket = self.filler = None

    def login(self, auid):
        """The audit user of the runs: a uid, or UNSET."""
        self.launcher.write_text(WRAPPER.format(dir=self.dir, launcher=LAUNCHER, auid=auid))
        self.launcher.chmod(0o755)

    def close(self):
        for s in (self.socket, self.filler):
            if s is not None:
                s.close()

    def listen(self, kind=socket.SOCK_DGRAM):
        """A socket of the test's own as the run's /dev/log."""
        self.socket = socket.socket(socket.AF_UNIX, kind)
        self.socket.bind(str(self.dir / "log"))
        if kind == socket.SOCK_STREAM:
            self.socket.listen()
        self.socket.setblocking(False)
        return self

    def refuse(self):
        """A /dev/log where nobody listens: the socket is bound and closed."""
        self.listen()
        self.socket.close()
        self.socket = None
        return self

    def fill(self):
        """A /dev/log whose daemon has stopped reading: its queue is full."""
        self.listen()
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sender.connect(str(self.dir / "log"))
        sender.setblocking(False)
        try:
            while True:
                sender.send(b"<13>filler")
        except BlockingIOError:
            pass
        self.filler = sender
        return self

    def received(self):
        """The datagrams received since the last call."""
        lines = []
        while True:
            try:
                lines.append(self.socket.recv(65536))
            except BlockingIOError:
                return lines

    def messages(self):
        """(priority, message) of each line received."""
        result = []
        for line in self.received():
            match = LINE.fullmatch(line)
            assert match, line
            result.append((int(match[1]), match[2].decode("utf-8")))
        return result


@pytest.fixture
def trail(world):
    world.group("accounts").group("files")
    for event_id in ("login-failed", "user-login", "user-logout"):
        world.event("accounts", event_id)
    world.event("files", "modifying-file")
    world.current({"user-logout": {"enabled": "0"}})
    return world


@pytest.fixture
def namespace(tmp_path):
    if not loginuid_settable():
        kernel_skip("the login uid of a process cannot be set here")
    ns = Namespace(tmp_path / "ns")
    yield ns
    ns.close()


def run_in(namespace, world, *args, **kwargs):
    result = world.run(*args, launcher=namespace.launcher, **kwargs)
    assert result.status != 111, result
    return result


def accounts_group(world):
    return ", ".join(world.members("accounts"))


# --- the system log line ------------------------------------------------------

# (id, arguments, the message after "nobody ")
LOGGED = [
    ("disable_two", ["-E", "login-failed", "user-login", "--disable"],
     "disabled login-failed, user-login"),
    ("enable_changes_only_the_disabled",
     ["-E", "login-failed", "user-logout", "--enable"], "enabled user-logout"),
    ("priority", ["-E", "login-failed", "--priority", "notice"],
     "set the syslog priority of login-failed to notice"),
    ("facility", ["-E", "user-login", "login-failed", "--facility", "authpriv"],
     "set the syslog facility of user-login, login-failed to authpriv"),
    ("properties", ["-E", "user-login", "--properties", "", "threshold", '{"attempts": 3}'],
     "set threshold of user-login"),
    ("properties_in_a_section",
     ["-E", "user-login", "--properties", "message", "template", '"x"'],
     "set message/template of user-login"),
    ("properties_of_a_file_event",
     ["-E", "modifying-file", "--properties", "", "paths", '["/etc/passwd"]'],
     "set paths of modifying-file"),
    ("several_operations",
     ["-E", "user-logout", "--priority", "err", "--enable"],
     "set the syslog priority of user-logout to err; enabled user-logout"),
    ("named_twice_is_named_once",
     ["-E", "user-logout", "user-logout", "--facility", "local0"],
     "set the syslog facility of user-logout to local0"),
    ("json", ["-E", "login-failed", "--disable", "--json"], "disabled login-failed"),
    ("no_restart", ["-E", "login-failed", "--disable", "--no-restart"],
     "disabled login-failed"),
    ("restart", ["--restart"], "restarted syslog-ng and auditd"),
]


@pytest.mark.parametrize("args, message", [c[1:] for c in LOGGED],
                         ids=[c[0] for c in LOGGED])
def test_a_change_leaves_one_line(trail, namespace, args, message):
    namespace.listen()
    result = run_in(namespace, trail, *args)
    owed = ("syslog-ng and auditd must be restarted for the change to take effect: "
            "tovik-vigil --restart\n")
    assert (result.status, result.err) == (0, owed if "--no-restart" in args else ""), result
    assert namespace.messages() == [(NOTICE, "nobody " + message)]


@pytest.mark.parametrize("output, status", [([], 0), (["--json"], 1)], ids=["text", "json"])
def test_an_unknown_id_beside_a_change_is_no_failure(trail, namespace, output, status):
    # The status of --json says that an ID was unknown; the run did what
    # the text mode's does, and so does its trail.
    namespace.listen()
    result = run_in(namespace, trail, "-E", "login-failed", "-E", "nosuch", "--disable",
                    *output)
    assert (result.status, result.err) == (status, ""), result
    assert namespace.messages() == [(NOTICE, "nobody disabled login-failed")]


def test_a_group_names_its_events_in_the_order_changed(trail, namespace):
    namespace.listen()
    result = run_in(namespace, trail, "-G", "accounts", "--disable")
    assert (result.status, result.stderr) == (0, b""), result
    changed = [e for e in trail.members("accounts") if e != "user-logout"]
    assert namespace.messages() == [(NOTICE, "nobody disabled " + ", ".join(changed))]


def test_an_import_names_its_file(trail, namespace, tmp_path):
    exported = tmp_path / "events.conf"
    assert trail.run("--export", str(exported)).status == 0
    namespace.listen()
    result = run_in(namespace, trail, "--import", str(exported))
    assert (result.status, result.stderr) == (0, b""), result
    assert namespace.messages() == [(NOTICE, f"nobody imported {exported}")]


def test_a_stream_socket_takes_the_line_too(trail, namespace):
    namespace.listen(socket.SOCK_STREAM)
    result = run_in(namespace, trail, "-E", "login-failed", "--disable")
    assert (result.status, result.stderr) == (0, b""), result
    connection, _ = namespace.socket.accept()
    with connection:
        data = connection.recv(65536)
    assert data.endswith(b"\0")
    match = LINE.fullmatch(data[:-1])
    assert match, data
    assert (int(match[1]), match[2]) == (NOTICE, b"nobody disabled login-failed")


@pytest.mark.parametrize("sudo_user, who", [
    ("nobody", "nobody (sudo)"),
    ("alice", "nobody (sudo by alice)"),
    ("", "nobody"),
    ("eve\nDec 25 03:00:00 tovik-vigil[1]: root", "nobody (sudo by eve\\x0aDec 25 03:00:00 tovik-vigil[1]: root)"),
], ids=["same_user", "other_user", "empty", "forged_line"])
def test_who_names_the_login_user_and_sudo(trail, namespace, sudo_user, who):
    namespace.listen()
    result = run_in(namespace, trail, "-E", "login-failed", "--disable",
                    SUDO_USER=sudo_user)
    assert (result.status, result.stderr) == (0, b""), result
    assert namespace.messages() == [(NOTICE, who + " disabled login-failed")]


def test_no_login_session_is_said(trail, namespace):
    namespace.login(UNSET)
    namespace.listen()
    result = run_in(namespace, trail, "-E", "login-failed", "--disable")
    assert (result.status, result.stderr) == (0, b""), result
    assert namespace.messages() == [(NOTICE, "auid=unset disabled login-failed")]


def test_a_failed_restart_is_a_warning(trail, namespace):
    namespace.listen()
    result = run_in(namespace, trail, "-E", "login-failed", "--disable",
                    FAKE_SYSTEMCTL_STATUS="1")
    assert result.status == 1, result
    assert namespace.messages() == [(WARNING, "nobody disabled login-failed (failed)")]


def test_a_failing_registry_is_a_warning(trail, namespace):
    trail.registry["fail"] = [["disable_event", "user-login"]]
    namespace.listen()
    result = run_in(namespace, trail, "-E", "login-failed", "user-login", "--disable")
    assert result.status == 1, result
    assert b"RegistryError" in result.stderr
    assert result.restarts == []
    assert namespace.messages() == [
        (WARNING, "nobody disabled login-failed, user-login (failed)")]


@pytest.mark.parametrize("signum, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143),
                                            (signal.SIGHUP, 129)],
                         ids=["sigint", "sigterm", "sighup"])
def test_a_change_cut_short_by_a_signal_is_a_warning(trail, namespace, signum, status):
    # login-failed is disabled; the registry then holds the run in the call
    # that disables user-login, which may or may not have changed it.
    trail.registry["block"] = [["disable_event", "user-login"]]
    namespace.listen()
    proc = trail.start("-E", "login-failed", "user-login", "--disable",
                       launcher=namespace.launcher)
    deadline = time.monotonic() + 30
    while not (trail.root / "blocked").exists():
        assert proc.poll() is None and time.monotonic() < deadline, proc.communicate()
        time.sleep(0.01)
    os.killpg(proc.pid, signum)
    result = trail.finish(proc)
    assert result.status == status, result
    assert namespace.messages() == [
        (WARNING, "nobody disabled login-failed, user-login (failed)")]


def start_blocked(world, namespace, *args, env=None, **popen):
    """Starts a run that the registry then holds in the call that disables
    user-login; returns once it is held there."""
    world.registry["block"] = [["disable_event", "user-login"]]
    world.save_registry()
    proc = subprocess.Popen([str(namespace.launcher), *args], env=world.env(**(env or {})),
                            cwd=world.root, start_new_session=True, **popen)
    deadline = time.monotonic() + 30
    while not (world.root / "blocked").exists():
        assert proc.poll() is None and time.monotonic() < deadline, proc.returncode
        time.sleep(0.01)
    return proc


def test_sighup_after_the_terminal_went_away(trail, namespace):
    # A dropped SSH session: the terminal of the run is gone, so that
    # nothing can be written to it, and SIGHUP comes. The run still leaves
    # the restart-pending mark and its line, and ends with 129.
    namespace.listen()
    leader, terminal = os.openpty()
    proc = start_blocked(trail, namespace, "-E", "login-failed", "user-login", "--disable",
                         stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal)
    os.close(terminal)
    os.close(leader)
    os.killpg(proc.pid, signal.SIGHUP)
    assert proc.wait(timeout=60) == 129
    assert namespace.messages() == [
        (WARNING, "nobody disabled login-failed, user-login (failed)")]
    assert (trail.root / "run" / "restart-pending").exists()
    assert not (trail.root / "systemctl.log").exists()


# Names that hold what must not reach the log as it is, and how the line
# shows them: event IDs that are disabled, and files that are imported (a
# byte that is no UTF-8 can only come from the command line: the
# registry's IDs are texts).
ESCAPED_NAMES = {
    "not-utf8": ("import", b"caf\xff.json", "imported caf\\xff.json"),
    "not-utf8-lead-byte": ("import", b"x\xc3.json", "imported x\\xc3.json"),
    "c1-control": ("disable", "next\u0085line".encode(), "disabled next\\u0085line"),
    "csi": ("disable", "\u009b2J".encode(), "disabled \\u009b2J"),
    "line-separators": ("disable", "a\u2028b\u2029c".encode(), "disabled a\\u2028b\\u2029c"),
    "escape-and-backslash": ("disable", b"\x1b[2J\\", "disabled \\x1b[2J\\x5c"),
    "cyrillic-stays": ("disable", "событие".encode(), "disabled событие"),
}


@pytest.mark.parametrize("operation, given, shown", ESCAPED_NAMES.values(),
                         ids=ESCAPED_NAMES.keys())
def test_the_line_escapes_what_a_name_could_forge(trail, namespace, operation, given, shown):
    if operation == "import":
        assert trail.run(b"--export", given).status == 0
        args = [b"--import", given]
    else:
        trail.event("accounts", given.decode())
        args = [b"-E", given, b"--disable"]
    namespace.listen()
    result = run_in(namespace, trail, *args)
    assert (result.status, result.stderr) == (0, b""), result
    [line] = namespace.received()
    match = LINE.fullmatch(line)
    assert match, line
    # One line of valid UTF-8, the name escaped in it.
    assert match[2].decode("utf-8") == f"nobody {shown}"


# Runs that change nothing leave no line.
UNTRACED = [
    ("listing", []),
    ("groups", ["-G", "accounts"]),
    ("view", ["-E", "login-failed"]),
    ("export", ["--export", "EXPORT"]),
    ("check_config", ["--check-config"]),
    ("audit_rules", ["--audit-rules"]),
    ("help", ["--help"]),
    ("version", ["--version"]),
    ("enable_of_enabled", ["-E", "login-failed", "--enable"]),
    ("unknown_only", ["-E", "no-such-event", "--disable"]),
    ("refused_value", ["-E", "user-login", "--properties", "", "p", "nonsense"]),
    ("usage_error", ["--enable", "--disable"]),
    ("dry_run", ["-E", "login-failed", "--disable", "--dry-run"]),
    ("json_dry_run", ["-G", "accounts", "--disable", "--dry-run", "--json"]),
]


@pytest.mark.parametrize("args", [c[1] for c in UNTRACED], ids=[c[0] for c in UNTRACED])
def test_what_changes_nothing_leaves_no_line(trail, namespace, tmp_path, args):
    args = [str(tmp_path / "out.conf") if a == "EXPORT" else a for a in args]
    namespace.listen()
    run_in(namespace, trail, *args)
    assert namespace.received() == []


# --- without a syslog daemon or auditd: the run as it is --------------------

SETTINGS = {
    "no_dev_log": lambda ns: ns,
    "nobody_listens": Namespace.refuse,
    "queue_full": Namespace.fill,
}

CHANGES = [
    ["-E", "login-failed", "user-logout", "--disable"],
    ["-G", "accounts", "--priority", "notice"],
    ["-E", "modifying-file", "--properties", "", "paths", '["/etc/passwd"]'],
]


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("args", CHANGES, ids=["disable", "priority", "properties"])
def test_without_a_listener_a_change_is_as_it_was(trail, namespace, tmp_path, setting, args):
    SETTINGS[setting](namespace)
    config = trail.config.read_bytes()
    plain = trail.run(*args)
    after = trail.config.read_bytes()
    trail.config.write_bytes(config)
    # A daemon that does not read must not hold the run up: the timeout
    # ends a run that waits for it.
    traced = run_in(namespace, trail, *args, timeout=30)
    assert (traced.status, traced.stdout, traced.stderr) == (plain.status, plain.stdout, plain.stderr)
    assert (traced.calls, traced.restarts) == (plain.calls, plain.restarts)
    assert trail.config.read_bytes() == after
    assert plain.status == 0 and plain.restarts == RESTARTS


def test_refused_auditing_is_no_error(trail, tmp_path):
    """In a user namespace the kernel refuses every audit record."""
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        kernel_skip("no user namespaces here")
    wrapper = tmp_path / "userns"
    wrapper.write_text(f'#!/bin/sh\nexec unshare --user --map-root-user {LAUNCHER} "$@"\n')
    wrapper.chmod(0o755)
    args = ["-E", "login-failed", "--disable"]
    config = trail.config.read_bytes()
    plain = trail.run(*args)
    trail.config.write_bytes(config)
    # The record is sent, and refused: none reaches the machine's log.
    refused = trail.run(*args, launcher=wrapper, **RECORDED)
    assert (refused.status, refused.stdout, refused.stderr) == (plain.status, plain.stdout, plain.stderr)
    assert (refused.calls, refused.restarts) == (plain.calls, plain.restarts)


# --- the audit record -------------------------------------------------------

# The fixture auditd (conftest.py): a private auditd under the kernel lock.


def record_fields(record):
    """The fields of the user message of a record: msg='...'."""
    match = re.search(r"msg='(.*)'", record)
    assert match, record
    return match[1]


def ausearch(auditd, *args):
    """The records of the private log that `ausearch ARGS` finds, as it
    prints them (raw)."""
    proc = subprocess.run(["ausearch", "-if", str(auditd.log), "-r", *args],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode in (0, 1), proc
    return [line for line in proc.stdout.splitlines() if line.startswith("type=")]


@pytest.mark.xdist_group("kernel")
@pytest.mark.parametrize("failing", [False, True], ids=["success", "failed_restart"])
def test_a_change_leaves_one_audit_record(trail, namespace, auditd, failing):
    # An event of this test's own, so that the records of other runs of
    # the machine (other suites, other workers) are not mistaken for it.
    event_id = f"trail-{uuid.uuid4().hex[:12]}"
    trail.event("accounts", event_id)
    result = run_in(namespace, trail, "-E", event_id, "login-failed", "--disable",
                    FAKE_SYSTEMCTL_STATUS="1" if failing else "0", **RECORDED)
    assert result.status == (1 if failing else 0), result
    records = auditd.records(f'events="{event_id},login-failed"')
    assert len(records) == 1, records
    record = records[0]
    # The kernel names who: the login user, and the user the utility ran as.
    assert f" auid={NOBODY.pw_uid} " in record and " uid=0 " in record
    message = record_fields(record)
    # The program by its name: the executable is the interpreter.
    assert message.startswith(f'op=disable events="{event_id},login-failed" '
                              'comm="tovik-vigil" exe=')
    assert message.endswith(" res=failed" if failing else " res=success")
    # So the manual's search finds it, by the type and the program.
    found = ausearch(auditd, "-m", "USYS_CONFIG", "-c", "tovik-vigil")
    assert [r for r in found if event_id in r] == records


@pytest.mark.xdist_group("kernel")
def test_a_change_cut_short_by_sighup_leaves_its_record(trail, namespace, auditd):
    event_id = f"trail-{uuid.uuid4().hex[:12]}"
    trail.event("accounts", event_id)
    proc = start_blocked(trail, namespace, "-E", event_id, "user-login", "--disable",
                         env=RECORDED, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.killpg(proc.pid, signal.SIGHUP)
    assert proc.wait(timeout=60) == 129
    records = auditd.records(f'events="{event_id},user-login"')
    assert len(records) == 1, records
    message = record_fields(records[0])
    assert message.startswith(f'op=disable events="{event_id},user-login" '
                              'comm="tovik-vigil" exe=')
    assert message.endswith(" res=failed")


@pytest.mark.xdist_group("kernel")
def test_names_that_need_it_are_encoded(trail, namespace, auditd):
    event_id = f"trail {uuid.uuid4().hex[:12]}"
    trail.event("accounts", event_id)
    result = run_in(namespace, trail, "-E", event_id, "--priority", "err", **RECORDED)
    assert result.status == 0, result
    encoded = event_id.encode().hex().upper()
    records = auditd.records(f"events={encoded} ")
    assert len(records) == 1, records
    assert record_fields(records[0]).startswith(
        f'op=priority events={encoded} comm="tovik-vigil" exe=')


@pytest.mark.xdist_group("kernel")
def test_what_changes_nothing_leaves_no_record(trail, namespace, auditd):
    event_id = f"trail-{uuid.uuid4().hex[:12]}"
    trail.event("accounts", event_id)
    for args in (["-E", event_id], ["-E", event_id, "--enable"], ["-G", "accounts"],
                 ["-E", event_id, "--disable", "--dry-run"],
                 ["-E", event_id, "--disable", "--dry-run", "--json"]):
        assert run_in(namespace, trail, *args, **RECORDED).status == 0
    # Nor does a change of a test or demo run that does not ask for it.
    assert run_in(namespace, trail, "-E", event_id, "--priority", "err").status == 0
    # A change after them: once its record is in, theirs would be too.
    assert run_in(namespace, trail, "-E", event_id, "--disable", **RECORDED).status == 0
    records = auditd.records(event_id)
    assert [record_fields(r).split(" comm=")[0] for r in records] == [
        f'op=disable events="{event_id}"']


@pytest.mark.xdist_group("kernel")
def test_a_restart_alone_leaves_its_record(trail, namespace, auditd):
    # No event to tell it by: the kernel's pid of the run is that of the
    # process started (the wrapper and the launcher exec).
    proc = trail.start("--restart", launcher=namespace.launcher, **RECORDED)
    result = trail.finish(proc)
    assert (result.status, result.restarts) == (0, RESTARTS), result
    records = auditd.records(f" pid={proc.pid} ")
    assert len(records) == 1, records
    message = record_fields(records[0])
    assert message.startswith('op=restart events=? comm="tovik-vigil" exe=')
    assert message.endswith(" res=success")
