"""A temp world for black-box runs of the real launcher.

The world is a directory with the event-settings tree, the current
configuration file, the events dictionary and the stand-in registry's file;
``bin/`` holds fake ``less`` and ``systemctl`` that record what they get.
Nothing outside the world is read or written, and the real systemctl never
runs.
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import textwrap
import types

import pytest

TOP = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("TOVIK_VIGIL_BUILD", TOP / "build")).resolve()
LAUNCHER = BUILD / "bin" / "tovik-vigil"
PYTHONPATH = f"{BUILD / 'python'}:{TOP / 'standins'}"

# The syslog names that syslog-ng knows, the first of each (the others are
# aliases of priorities: emergency, panic, critical, error, warn,
# informational).
PRIORITIES = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]
FACILITIES = ["kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news",
              "uucp", "cron", "authpriv", "ftp", "ntp", "security", "console",
              "solaris-cron", "local0", "local1", "local2", "local3", "local4",
              "local5", "local6", "local7"]

GREY = "\x1b[90m"
END = "\x1b[0m"

CHANGES = ("enable_event", "disable_event", "set_event_param",
           "TovikConfigManager.import_config")

FAKE_LESS = """\
#!/bin/sh
# Records how the pager was started and what it was given.
n=$(ls "$TOVIK_WORLD"/pager-*.out 2>/dev/null | wc -l)
printf '%s\\n' "$*" > "$TOVIK_WORLD/pager-$n.args"
printf '%s' "${LESSSECURE-unset}" > "$TOVIK_WORLD/pager-$n.env"
cat > "$TOVIK_WORLD/pager-$n.out"
"""

FAKE_SYSTEMCTL = """\
#!/bin/sh
printf 'systemctl %s\\n' "$*" >> "$TOVIK_WORLD/systemctl.log"
exit ${FAKE_SYSTEMCTL_STATUS:-0}
"""


def take_logs(root):
    """The registry calls, the changing ones among them and the restart
    commands that the world's logs hold; the logs are removed."""
    log = root / "registry-calls.log"
    calls = ([json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]
             if log.exists() else [])
    restarts = root / "systemctl.log"
    restart_lines = restarts.read_text().splitlines() if restarts.exists() else []
    for f in (log, restarts):
        if f.exists():
            f.unlink()
    return calls, [c for c in calls if c[0] in CHANGES], restart_lines


class Result:
    """What one run left behind: exit status, output bytes, pager input,
    registry calls and restart commands."""

    def __init__(self, proc, root):
        self.status = proc.returncode
        self.stdout = b"" if proc.stdout is None else proc.stdout
        self.stderr = proc.stderr
        pagers = sorted(root.glob("pager-*.out"))
        self.pager_runs = [p.read_bytes() for p in pagers]
        self.pager = self.pager_runs[0] if pagers else None
        self.pager_args = [p.with_suffix(".args").read_text() for p in pagers]
        self.pager_env = [p.with_suffix(".env").read_text() for p in pagers]
        for f in [*pagers, *root.glob("pager-*.args"), *root.glob("pager-*.env")]:
            f.unlink()
        self.calls, self.changes, self.restarts = take_logs(root)

    @property
    def out(self):
        return self.stdout.decode("utf-8")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")

    @property
    def page(self):
        """The pager's input as text, or None when no pager ran."""
        return None if self.pager is None else self.pager.decode("utf-8")

    def __repr__(self):
        return (f"Result(status={self.status}, stdout={self.stdout!r}, "
                f"stderr={self.stderr[-2000:]!r}, pager={self.pager!r}, "
                f"changes={self.changes!r}, restarts={self.restarts!r})")


RESTARTS = ["systemctl restart syslog-ng.service", "systemctl restart auditd"]


class PrivateFile:
    """Stands, in an expected registry call, for the file `name` that the
    utility hands the configuration manager: in a directory of the run's own
    below `tmpdir` ($TMPDIR, else /tmp), made by mkdtemp."""

    def __init__(self, name, tmpdir="/tmp"):
        self.name, self.tmpdir = name, str(tmpdir)

    def matches(self, path):
        pattern = rf"{re.escape(self.tmpdir)}/tovik-vigil\.[A-Za-z0-9]{{6}}/{re.escape(self.name)}"
        return isinstance(path, str) and re.fullmatch(pattern, path) is not None

    def __eq__(self, other):
        return self.matches(other)

    def __repr__(self):
        return f"PrivateFile({self.name!r}, {self.tmpdir!r})"


class ReadableBuild:
    """A copy of what a run of the build tree reads, in `directory`, laid
    out as in the build tree (the launcher in bin/, the package in python/,
    the catalogue in locale/, CMakeCache.txt that marks a build tree for
    the stand-ins) with the stand-ins beside it, all readable by anyone.
    Runs as another user than root start from it: the checkout may sit
    where only root may go (a clone in /root, which is 0700)."""

    def __init__(self, directory, build=BUILD, standins=TOP / "standins"):
        directory = pathlib.Path(directory)
        (directory / "bin").mkdir()
        shutil.copy(build / "bin" / "tovik-vigil", directory / "bin")
        for name in ("python", "locale"):
            shutil.copytree(build / name, directory / name)
        shutil.copy(build / "CMakeCache.txt", directory)
        shutil.copytree(standins, directory / "standins")
        for path in [directory, *directory.rglob("*")]:
            executable = path.is_dir() or os.stat(path).st_mode & 0o100
            path.chmod(0o755 if executable else 0o644)
        self.launcher = directory / "bin" / "tovik-vigil"
        self.standins = directory / "standins"
        self.pythonpath = f"{directory / 'python'}:{self.standins}"


class World:
    def __init__(self, root, readable=None):
        self.root = root
        # The build that runs as another user than root start from.
        self.readable = readable
        self.settings = root / "event-settings"
        self.settings.mkdir()
        self.config = root / "tovik-syslog.conf"
        self.dictionary = root / "eventsdictionary.json"
        self.registry = {"events": {}, "groups": {}}
        bin_dir = root / "bin"
        bin_dir.mkdir()
        for name, text in (("less", FAKE_LESS), ("systemctl", FAKE_SYSTEMCTL)):
            (bin_dir / name).write_text(text)
            (bin_dir / name).chmod(0o755)
        os.chmod(root, 0o755)

    # --- building the world -------------------------------------------------
    def group(self, group_id, en=None, ru=None, register=True, directory=True):
        """Registers a group (descriptions default to "<id> en"/"<id> ru")
        and makes its settings directory."""
        if register:
            self.registry["groups"][group_id] = {
                "en": f"{group_id} en" if en is None else en,
                "ru": f"{group_id} ru" if ru is None else ru}
        if directory:
            (self.settings / group_id).mkdir(exist_ok=True)
        return self

    def event(self, group_id, event_id, settings=None, en=None, ru=None, register=True):
        """Registers an event and writes its default settings file into the
        group's directory; `settings` is a JSON value or a raw text."""
        if register:
            self.registry["events"][event_id] = {
                "en": f"{event_id} en" if en is None else en,
                "ru": f"{event_id} ru" if ru is None else ru}
        directory = self.settings / group_id
        directory.mkdir(exist_ok=True)
        text = settings if isinstance(settings, (str, bytes)) else json.dumps(
            {} if settings is None else settings, ensure_ascii=False)
        path = directory / event_id
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text, encoding="utf-8")
        return self

    def current(self, config):
        """Writes the current configuration file: a JSON value or a raw text."""
        text = config if isinstance(config, str) else json.dumps(config, ensure_ascii=False)
        self.config.write_text(text, encoding="utf-8")
        return self

    def current_config(self):
        return json.loads(self.config.read_text(encoding="utf-8")) if self.config.exists() else None

    def events_dictionary(self, content):
        text = content if isinstance(content, str) else json.dumps(content, ensure_ascii=False)
        self.dictionary.write_text(text, encoding="utf-8")
        return self

    def save_registry(self):
        # Through a rename: runs started before may be reading it.
        new = self.root / "registry.json.new"
        new.write_text(json.dumps(self.registry, ensure_ascii=False, indent=1),
                       encoding="utf-8")
        new.rename(self.root / "registry.json")

    def members(self, group_id):
        """The group's registered events in the directory's order, as
        os.listdir gives it (not sorted): the order in which the utility
        walks the directory. For groups whose entries are all regular
        files."""
        return [name for name in os.listdir(self.settings / group_id)
                if name in self.registry["events"] and name != group_id]

    # --- running ------------------------------------------------------------
    def env(self, locale="C.UTF-8", **extra):
        env = {
            "PATH": f"{self.root / 'bin'}:/usr/bin:/bin",
            "PYTHONPATH": PYTHONPATH,
            "TOVIK_WORLD": str(self.root),
            "HOME": str(self.root),
            "LC_ALL": locale,
            "PYTHONDONTWRITEBYTECODE": "1",
        }
        # A wrapper of the whole run (scripts/sanitize: the sanitizer runtime
        # and its options) gives variables for every child, as JSON.
        env.update(json.loads(os.environ.get("TOVIK_TEST_CHILD_ENV", "{}")))
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def launcher_for(self, user):
        """The build tree's launcher as the uid `user` (None: root) may
        start it."""
        return LAUNCHER if user is None else self.readable.launcher

    def run(self, *args, locale="C.UTF-8", user=None, stdin=None, env=None,
            timeout=60, launcher=LAUNCHER, stdout=subprocess.PIPE, **extra_env):
        """Runs the launcher (the build tree's unless given) with `args`
        (str or bytes) in this world, as root or as the uid `user`.
        Standard output is captured unless `stdout` (a file or descriptor)
        is given."""
        self.save_registry()
        full_env = self.env(locale, **extra_env)
        if user is not None:
            if launcher == LAUNCHER:
                launcher = self.launcher_for(user)
            if full_env["PYTHONPATH"] == PYTHONPATH:
                full_env["PYTHONPATH"] = self.readable.pythonpath
        if env:
            full_env.update(env)
        proc = subprocess.run(
            [str(launcher), *args], env=full_env, stdout=stdout, stderr=subprocess.PIPE,
            input=stdin, timeout=timeout, cwd=self.root,
            user=user, group=user, extra_groups=[] if user is not None else None)
        return Result(proc, self.root)

    def run_read_only(self, *args, **env):
        """`run` of a command that only reads (--check-config,
        --audit-rules): nothing on standard error, no change through the
        registry, no pager, no restart."""
        result = self.run(*args, **env)
        assert result.stderr == b"", result
        assert (result.changes, result.pager, result.restarts) == ([], None, []), result
        return result

    def start(self, *args, locale="C.UTF-8", launcher=LAUNCHER, **extra_env):
        """Starts the launcher (the build tree's unless given) with `args` in
        this world, in a process group of its own (a test sends its signals
        there), without waiting."""
        self.save_registry()
        return subprocess.Popen(
            [str(launcher), *args], env=self.env(locale, **extra_env),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.root,
            start_new_session=True)

    def finish(self, proc, timeout=60):
        """Waits for a run that `start` began: what it left behind."""
        stdout, stderr = proc.communicate(timeout=timeout)
        return Result(types.SimpleNamespace(returncode=proc.returncode, stdout=stdout,
                                            stderr=stderr), self.root)

    def python(self, code, locale="C.UTF-8", **extra_env):
        """Runs Python `code` in this world, with the product importable."""
        self.save_registry()
        proc = subprocess.run(
            ["/usr/bin/python3", "-c", textwrap.dedent(code)],
            env=self.env(locale, **extra_env), capture_output=True,
            timeout=60, cwd=self.root)
        return Result(proc, self.root)


def block(rows):
    """The status block of (id, status, description) rows, as the listing
    lays it out: the status column at the longest ID plus 10."""
    width = max(len(r[0]) for r in rows) + 10
    return "\n".join(f"{i}{' ' * (width - len(i))}{s} {GREY}{d}{END}" for i, s, d in rows)


def header(description, group_id):
    return f"{description} {GREY}{group_id}{END}"


def kernel_skip(reason):
    """Skips a test that needs the kernel's audit subsystem (or a part of it)
    where the machine lacks it; under CI=true, where the machine must have
    it, fails instead."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"CI: {reason}")
    pytest.skip(reason)
