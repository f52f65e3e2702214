"""The machine's own installation of tovik-vigil, hidden from the tests.

Where the utility is also installed system-wide (the Debian package, or
`cmake --install` below /usr or /usr/local), its files would stand in for
whatever a build tree or a staged installation lacks: the interpreter finds
the installed package, gettext the installed catalogue. The test session
therefore runs in a mount namespace of its own (`hide`, called by
conftest.py before any test starts), in which each directory holding such a
file is overlaid with a layer whose whiteouts (character devices 0/0) hide
it; the overlays of the installed-layout tests put the same layer between
the stage and the machine's prefix (`lower_layers`).

The utility's run directory on the machine is out of the session's reach
too: in the namespace /run is a file system of its own in which every
entry of the machine's /run is bound again (the lock of the kernel tests
in /run/lock is the machine's) except /run/tovik-vigil, where an empty file
stands. A run that fell back from its world to the machine's paths cannot
use it as its run directory and fails; nothing reaches the machine's.
"""
import ctypes
import glob
import os
import pathlib
import shutil
import stat
import sys
import tempfile

PREFIXES = ["/usr", "/usr/local"]
PY = f"python{sys.version_info[0]}.{sys.version_info[1]}"

# Below each prefix, what an installation of the utility holds.
PATTERNS = [
    "bin/tovik-vigil",
    "sbin/tovik-vigil",
    "lib/python3/dist-packages/tovik_vigil",
    f"lib/{PY}/dist-packages/tovik_vigil",
    f"lib/{PY}/site-packages/tovik_vigil",
    "share/bash-completion/completions/tovik-vigil",
    "share/locale/*/LC_MESSAGES/tovik_vigil.mo",
    "share/man/man8/tovik-vigil.8*",
    "share/man/*/man8/tovik-vigil.8*",
    "share/doc/tovik-vigil",
]

# Set by `hide` to the layer of whiteouts; the test processes inherit it.
LAYER_VARIABLE = "TOVIK_TEST_HIDDEN"

# The run directory of the utility on the machine, shadowed by `hide`.
RUN = "/run"
MACHINE_RUN_DIR = "/run/tovik-vigil"

CLONE_NEWNS = 0x00020000
MS_RDONLY = 0x1
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
MNT_DETACH = 0x2


def installed(root="/"):
    """The files and directories of an installation of the utility below
    `root`, as absolute paths of the machine, sorted."""
    found = []
    for prefix in PREFIXES:
        for pattern in PATTERNS:
            for path in glob.glob(os.path.join(root, prefix.lstrip("/"), pattern)):
                found.append("/" + os.path.relpath(path, root))
    return sorted(found)


def layer():
    """The directory of whiteouts that hides the machine's installation, or
    None outside a hiding session."""
    return os.environ.get(LAYER_VARIABLE)


def lower_layers(stage, prefix):
    """The lowerdir option of an overlay that lays the staged `prefix` of
    the staging root `stage` over the machine's, the hidden files left
    out."""
    hidden = layer()
    middle = [] if hidden is None else [f"{hidden}{prefix}"]
    return ":".join([f"{stage}{prefix}", *middle, prefix])


def _libc_call(name, *args):
    libc = ctypes.CDLL(None, use_errno=True)
    if getattr(libc, name)(*args) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{name}: {os.strerror(error)}")


def _shadow_run(scratch):
    """Lays a tmpfs over /run that holds binds of every entry of the
    machine's /run but MACHINE_RUN_DIR, and an empty file in its place.
    `scratch` is an empty directory for the machine's /run meanwhile."""
    machine = os.path.join(scratch, "machine-run")
    os.mkdir(machine, 0o700)
    _libc_call("mount", RUN.encode(), machine.encode(), None, MS_BIND | MS_REC, None)
    try:
        _libc_call("mount", b"tmpfs", RUN.encode(), b"tmpfs", MS_NOSUID | MS_NODEV,
                   b"mode=0755")
        for entry in os.scandir(machine):
            target = os.path.join(RUN, entry.name)
            if target == MACHINE_RUN_DIR:
                continue
            if entry.is_symlink():
                os.symlink(os.readlink(entry.path), target)
                continue
            if entry.is_dir():
                os.mkdir(target)
            else:
                open(target, "x").close()
            _libc_call("mount", entry.path.encode(), target.encode(), None,
                       MS_BIND | MS_REC, None)
        open(MACHINE_RUN_DIR, "x").close()
    finally:
        # The binds hold what they need; `scratch` must not lead to the
        # machine's /run when it is removed.
        _libc_call("umount2", machine.encode(), MNT_DETACH)
        os.rmdir(machine)


def hide():
    """Moves this process into a mount namespace of its own in which the
    files that `installed` finds are hidden and /run is shadowed
    (`_shadow_run`), and sets LAYER_VARIABLE. Needs root and a process that
    has not started threads yet. Returns what `unhide` undoes."""
    hidden = pathlib.Path(tempfile.mkdtemp(prefix="tovik-vigil-hidden-"))
    os.chmod(hidden, 0o755)
    for prefix in PREFIXES:
        (hidden / prefix.lstrip("/")).mkdir(parents=True, exist_ok=True)
    files = installed()
    for path in files:
        whiteout = hidden / path.lstrip("/")
        whiteout.parent.mkdir(parents=True, exist_ok=True)
        os.mknod(whiteout, stat.S_IFCHR | 0o600, os.makedev(0, 0))
    _libc_call("unshare", CLONE_NEWNS)
    # Nothing mounted here reaches the machine's namespace.
    _libc_call("mount", None, b"/", None, MS_REC | MS_PRIVATE, None)
    scratch = tempfile.mkdtemp(prefix="tovik-vigil-run-")
    try:
        _shadow_run(scratch)
    finally:
        os.rmdir(scratch)
    mounted = [RUN]
    for directory in sorted({os.path.dirname(path) for path in files}):
        options = f"lowerdir={hidden}{directory}:{directory}"
        _libc_call("mount", b"overlay", directory.encode(), b"overlay", MS_RDONLY,
                   options.encode())
        mounted.append(directory)
    os.environ[LAYER_VARIABLE] = str(hidden)
    return hidden, mounted


def unhide(hidden, mounted):
    """Takes the overlays and the shadow of /run of `hide` down (as soon as
    no process uses them) and removes its layer."""
    for directory in reversed(mounted):
        _libc_call("umount2", directory.encode(), MNT_DETACH)
    shutil.rmtree(hidden)
