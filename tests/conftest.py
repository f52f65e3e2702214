"""Fixtures shared by the black-box tests: see world.py. The session runs
with the machine's own installation of the utility hidden: see
system_files.py."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import types

import pytest

import audit_kernel
import system_files
from world import BUILD, TOP, ReadableBuild, World

# The signal tests send SIGHUP to the runs that they start, and a run keeps
# a SIGHUP that it was started with ignored (as nohup leaves it): a session
# started so (under nohup, or by a CI runner that ignores it) must not hand
# that on to every run. Set in every process of the session, the workers'
# included.
signal.signal(signal.SIGHUP, signal.SIG_DFL)


def pytest_configure(config):
    # Once, in the first process of the session (pytest-xdist's workers
    # inherit the namespace), before any test or worker starts.
    if system_files.layer() is None and os.geteuid() == 0:
        hidden = system_files.hide()
        config.add_cleanup(lambda: system_files.unhide(*hidden))


@pytest.fixture(scope="session")
def readable_build():
    """The build's copy that other users may run (world.ReadableBuild), in
    a directory of /tmp: pytest's own temporary directories are closed to
    other users."""
    directory = tempfile.mkdtemp(prefix="tovik-vigil-build-")
    yield ReadableBuild(directory)
    shutil.rmtree(directory)


def cache_value(build, name):
    match = re.search(rf"^{name}:\w+=(.*)$",
                      (build / "CMakeCache.txt").read_text(encoding="utf-8"), re.M)
    return match.group(1) if match else ""


@pytest.fixture(scope="session")
def local_build(tmp_path_factory):
    """A build from scratch of the same sources, configured for the prefix
    /usr/local and without GoogleTest (with the sanitizers and the build
    type of the build under test): the `directory` and the output of its
    configuration. The staged installation below /usr/local and the build
    without GoogleTest share it; their tests carry the mark `rebuild` and
    the xdist_group "installed"."""
    directory = tmp_path_factory.mktemp("build-local")
    configure = ["cmake", "-S", str(TOP), "-B", str(directory),
                 "-DPython_EXECUTABLE=/usr/bin/python3", "-DCMAKE_INSTALL_PREFIX=/usr/local",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                 f"-DTOVIK_VIGIL_SANITIZE={cache_value(BUILD, 'TOVIK_VIGIL_SANITIZE') or 'OFF'}",
                 f"-DCMAKE_BUILD_TYPE={cache_value(BUILD, 'CMAKE_BUILD_TYPE')}"]
    outputs = []
    for command in (configure, ["cmake", "--build", str(directory), f"-j{os.cpu_count()}"]):
        proc = subprocess.run(command, capture_output=True, text=True, timeout=600)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        outputs.append(proc.stdout)
    return types.SimpleNamespace(directory=directory, configured=outputs[0])


@pytest.fixture
def world(tmp_path, readable_build):
    root = tmp_path / "world"
    root.mkdir()
    os.chmod(tmp_path, 0o755)
    return World(root, readable_build)


@pytest.fixture
def tree(world):
    """A settings tree whose group directories hold, besides member events,
    every kind of entry that is no member event.

    Registered groups, in the registry's order: "acc", "Pad", "Net".
    - acc: the events "B", "_", "a", "-", "0" (code-point order and a
      locale's collation disagree on them; "_" is disabled); the file
      "stray" that the registry does not know; the file "acc"; the
      subdirectory "zeta-watch", named like a registered event.
    - Net: "port", a link to a regular file outside the tree; "zeta-watch"
      (disabled); "вход" (4 characters, 8 bytes); the file "Net", whose
      name the registry also knows as an event ID.
    - Pad: no member event: the file "Pad", the file "stray", the
      subdirectory "B", "a" a dangling link, "0" a link to a directory.
    - extra: a directory of no registered group, with the event
      "extra-event".
    """
    for group_id in ("acc", "Pad", "Net"):
        world.group(group_id)
    for event_id in ("B", "_", "a", "-", "0"):
        world.event("acc", event_id)
    world.event("acc", "stray", register=False)
    world.event("acc", "acc", register=False)
    (world.settings / "acc" / "zeta-watch").mkdir()

    world.event("Net", "port")
    link = world.settings / "Net" / "port"
    link.rename(world.root / "port-settings")
    link.symlink_to(world.root / "port-settings")
    world.event("Net", "zeta-watch")
    world.event("Net", "вход")
    world.event("Net", "Net")

    pad = world.settings / "Pad"
    world.event("Pad", "Pad", register=False)
    world.event("Pad", "stray", register=False)
    (pad / "B").mkdir()
    (pad / "a").symlink_to(world.root / "no-such-file")
    (pad / "0").symlink_to(world.settings / "acc")

    world.event("extra", "extra-event")
    world.current({"_": {"enabled": "0"}, "zeta-watch": {"enabled": "0"}})
    return world


# Locales whose charset is not UTF-8, by name: (source locale, charset).
CHARSET_LOCALES = {
    "ru_RU.KOI8-R": ("ru_RU", "KOI8-R"),
    "ru_RU.ISO-8859-5": ("ru_RU", "ISO-8859-5"),
    "en_US.ISO-8859-1": ("en_US", "ISO-8859-1"),
}


@pytest.fixture(scope="session")
def locpath(tmp_path_factory):
    """A private locale directory holding CHARSET_LOCALES, built with
    localedef; runs use it through LOCPATH, the system's locales stay as
    they are."""
    directory = tmp_path_factory.mktemp("locales")
    os.chmod(directory, 0o755)
    for name, (source, charset) in CHARSET_LOCALES.items():
        subprocess.run(["localedef", "-i", source, "-f", charset, str(directory / name)],
                       check=True, capture_output=True, timeout=120)
    return str(directory)


@pytest.fixture
def koi8r(locpath):
    """The run environment of the ru_RU.KOI8-R locale."""
    return {"locale": "ru_RU.KOI8-R", "LOCPATH": locpath}


@pytest.fixture
def kernel(tmp_path):
    """The kernel's audit rules under the kernel lock (audit_kernel.py): an
    audit_kernel.Kernel that loads rules files; what it loaded is deleted
    and the enabled flag put back afterwards. Mark the test
    xdist_group("kernel")."""
    with audit_kernel.kernel(tmp_path / "kernel") as rules:
        yield rules


@pytest.fixture
def auditd(kernel, tmp_path):
    """A private auditd (audit_kernel.Auditd), started under the kernel lock
    and stopped afterwards; its configuration and log in the test's
    directory."""
    with audit_kernel.private_auditd(tmp_path / "auditd") as daemon:
        yield daemon


# The audit rule of "file-opened" for /etc/shadow on an x86_64 machine.
SHADOW_RULE = ("-a always,exit -F arch=x86_64 -F path=/etc/shadow -S open,openat "
               "-k /etc/shadow")

FLEET_CONFIG = {
    "user-logout": {"enabled": "0"},
    "file-opened": {"paths": ["/etc/shadow"], "message-audit-rules": [SHADOW_RULE],
                    "message-syslog-priority": "info"},
}


@pytest.fixture
def fleet(world):
    """A host as a fleet would find it. Groups "accounts" and "files", in
    the registry's order:
    - accounts: "login-failed" (enabled; its description holds " 1 ", which
      a parser of the text listing misreads as a state), "user-logout"
      (disabled);
    - files: "file-opened", enabled, watching /etc/shadow with its audit
      rule stored, priority "info".
    """
    world.group("accounts", en="User accounts", ru="Учётные записи")
    world.group("files", en="Files", ru="Файлы")
    world.event("accounts", "login-failed", {"threshold": {"attempts": 5}},
                en="Failed login 1 time", ru="Неудачный вход")
    world.event("accounts", "user-logout", en="Logout", ru="Выход")
    world.event("files", "file-opened", {"paths": []}, en="Opened", ru="Открыт")
    world.current(FLEET_CONFIG)
    return world
