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

CLONE_NEWNS = 0x00020000
MS_RDONLY = 0x1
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


def hide():
    """Moves this process into a mount namespace of its own in which the
    files that `installed` finds are hidden, and sets LAYER_VARIABLE.
    Needs root and a process that has not started threads yet. Returns
    what `unhide` undoes."""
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
    mounted = []
    for directory in sorted({os.path.dirname(path) for path in files}):
        options = f"lowerdir={hidden}{directory}:{directory}"
        _libc_call("mount", b"overlay", directory.encode(), b"overlay", MS_RDONLY,
                   options.encode())
        mounted.append(directory)
    os.environ[LAYER_VARIABLE] = str(hidden)
    return hidden, mounted


def unhide(hidden, mounted):
    """Takes the overlays of `hide` down (as soon as no process uses them)
    and removes its layer."""
    for directory in reversed(mounted):
        _libc_call("umount2", directory.encode(), MNT_DETACH)
    shutil.rmtree(hidden)
