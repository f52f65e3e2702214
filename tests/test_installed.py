"""What users install is what is tested: `cmake --install` into a staging
root, then the staged launcher runs against the test stand-ins."""
import os
import subprocess
import sysconfig

import pytest

from world import BUILD, TOP, block, header

SITE = "usr/lib/python3/dist-packages/tovik_vigil"
EXT = sysconfig.get_config_var("EXT_SUFFIX")

INSTALLED = sorted([
    f"{SITE}/__init__.py", f"{SITE}/__main__.py", f"{SITE}/arg_parser.py",
    f"{SITE}/main{EXT}", f"{SITE}/vigil{EXT}",
    "usr/sbin/tovik-vigil",
    "usr/share/bash-completion/completions/tovik-vigil",
    "usr/share/man/man8/tovik-vigil.8",
])


@pytest.fixture(scope="session")
def stage(tmp_path_factory):
    """The staging root of `cmake --install` with the prefix /usr."""
    root = tmp_path_factory.mktemp("stage")
    proc = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", "/usr"],
                          env={**os.environ, "DESTDIR": str(root)},
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return root


def run_staged(world, stage, *args, **kwargs):
    """Runs the staged launcher with the staged package and the stand-ins,
    and nothing of the build tree, on the module path."""
    path = f"{stage / 'usr/lib/python3/dist-packages'}:{TOP / 'standins'}"
    return world.run(*args, launcher=stage / "usr/sbin/tovik-vigil",
                     env={"PYTHONPATH": path}, **kwargs)


def test_installed_files(stage):
    files = sorted(str(p.relative_to(stage)) for p in stage.rglob("*") if not p.is_dir())
    assert files == INSTALLED
    assert os.access(stage / "usr/sbin/tovik-vigil", os.X_OK)


def test_staged_launcher_lists_all_groups(world, stage):
    (world.group("files", en="Files").group("accounts", en="Accounts")
     .event("files", "modifying-file", en="File modified")
     .event("files", "file-opened", en="File opened")
     .event("accounts", "user-login", en="Login"))
    world.current({"file-opened": {"enabled": "0"}})
    result = run_staged(world, stage)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert result.page == "\n".join([
        header("Accounts", "accounts"),
        block([("user-login", "1", "Login")]) + "\n",
        header("Files", "files"),
        block([("file-opened", "0", "File opened"),
               ("modifying-file", "1", "File modified")]) + "\n",
    ])
    assert result.restarts == []


def test_staged_launcher_answers_help_and_reports_unknown_ids(world, stage):
    world.group("files").event("files", "file-opened")
    helped = run_staged(world, stage, "--help")
    assert helped.status == 0, helped
    assert helped.out.startswith("usage: tovik-vigil [-h] [-E EVENT_ID [EVENT_ID ...]]")
    unknown = run_staged(world, stage, "-E", "no-such-event")
    assert (unknown.status, unknown.out) == (0, "Unknown event ID: no-such-event\n"), unknown
