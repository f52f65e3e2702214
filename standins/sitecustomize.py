"""Sets up a demo or test run of the utility.

Loaded by the interpreter at start when this directory is on PYTHONPATH.

When the package tovik_vigil is the one of a build tree (build/python, in
the directory of CMakeCache.txt), its message catalogue is the one that the
build compiled into build/locale: the utility binds its domain to where the
catalogue is installed, and the stand-in of gettext.bindtextdomain below
turns that one domain to the build tree's catalogues, which exist before
anything is installed. An installed package keeps its own catalogue.

When ``$TOVIK_WORLD`` names a directory, it points TovikVigil's fixed paths
into that world. The world holds ``event-settings/``, ``tovik-syslog.conf``,
``eventsdictionary.json`` and the run directory ``run/``; ``$TOVIK_ARCH``
replaces the machine name, and ``$TOVIK_LOCK_TIMEOUT`` how many seconds a
changing run waits for the lock of another. The syslog socket of the audit
trail becomes ``dev-log`` of the world (where nothing listens), or
``$TOVIK_SYSLOG_SOCKET``. The machine's audit subsystem is left alone: a
change sends no audit record unless ``$TOVIK_AUDIT_TRAIL`` is "1" (the
tests of the trail, with an auditd of their own), and ``--check-config`` and
``--audit-rules`` do not ask the running kernel for its rules unless
``$TOVIK_AUDIT_KERNEL`` is "1" (the kernel tests, under their lock).
The paths are given as a str or an os.PathLike of our own, since the class
must take either (tests give them as pathlib.Path objects too); pathlib is
not imported here, as the utility's own runs do not import it.

A run in a test world never goes on with the machine's own paths: from the
first line here, Ctrl-C, SIGTERM and SIGHUP end the process at once with
128 + the signal's number (as the launcher's first line does), and a world
that cannot be set up ends the process with status 1 and the report of the
failure on standard error.
"""
import os

if os.environ.get("TOVIK_WORLD"):
    import _signal
    import posix

    for _number in (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP):
        if _signal.getsignal(_number) != _signal.SIG_IGN:
            _signal.signal(_number, lambda number, frame: posix._exit(128 + number))

import sys


def _build_tree_locale():
    """build/locale when the package that will be imported is in a build
    tree, else None."""
    for entry in sys.path:
        entry = os.path.abspath(entry or os.curdir)
        if os.path.isfile(os.path.join(entry, "tovik_vigil", "__init__.py")):
            build = os.path.dirname(entry)
            if os.path.isfile(os.path.join(build, "CMakeCache.txt")):
                return os.path.join(build, "locale")
            return None
    return None


_locale = _build_tree_locale()
if _locale:
    import gettext

    _bindtextdomain = gettext.bindtextdomain

    def _bind_to_build_tree(domain, localedir=None):
        if domain == "tovik_vigil" and localedir is not None:
            localedir = _locale
        return _bindtextdomain(domain, localedir)

    gettext.bindtextdomain = _bind_to_build_tree


def _point_into_world(world):
    """Points TovikVigil's fixed paths into `world`."""

    class _WorldPath(os.PathLike):
        def __init__(self, path):
            self._path = path

        def __fspath__(self):
            return self._path

    from tovik_vigil.vigil import TovikVigil

    TovikVigil._TovikVigil__default_config_dir = _WorldPath(
        os.path.join(world, "event-settings"))
    TovikVigil._TovikVigil__current_config_file = os.path.join(world, "tovik-syslog.conf")
    TovikVigil._TovikVigil__param_ru_translations_file = _WorldPath(
        os.path.join(world, "eventsdictionary.json"))
    TovikVigil._TovikVigil__run_dir = os.path.join(world, "run")
    if "TOVIK_LOCK_TIMEOUT" in os.environ:
        TovikVigil._TovikVigil__lock_timeout = float(os.environ["TOVIK_LOCK_TIMEOUT"])
    # The machine's syslog daemon gets no line of a test's change:
    # $TOVIK_SYSLOG_SOCKET, or a path of the world where nothing listens.
    TovikVigil._TovikVigil__syslog_socket = os.environ.get(
        "TOVIK_SYSLOG_SOCKET", os.path.join(world, "dev-log"))
    # Nor does the machine's audit log get a record of it, and what the
    # kernel holds (other runs' rules) does not change what a run reports.
    TovikVigil._TovikVigil__audit_record = os.environ.get("TOVIK_AUDIT_TRAIL") == "1"
    TovikVigil._TovikVigil__kernel_rules = os.environ.get("TOVIK_AUDIT_KERNEL") == "1"
    if "TOVIK_ARCH" in os.environ:
        TovikVigil._TovikVigil__arch = os.environ["TOVIK_ARCH"]


_world = os.environ.get("TOVIK_WORLD")
if _world:
    try:
        _point_into_world(_world)
    except BaseException:
        # The interpreter would report it and go on, with the real paths.
        import traceback

        sys.stderr.write(f"sitecustomize: the world {_world} cannot be set up:\n")
        traceback.print_exc()
        sys.stderr.flush()
        os._exit(1)
