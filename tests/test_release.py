"""What an administrator meets first: the README's commands, run as written
in a fresh copy of the tree; one version; the licence; a build without
GoogleTest; the tests of runs as another user from a checkout that only
root may enter."""
import fnmatch
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import system_files
from world import TOP, ReadableBuild

README = TOP / "README.md"
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def section(title):
    """The text of the README section `title`, up to the next heading."""
    text = README.read_text(encoding="utf-8")
    match = re.search(rf"^#+ {re.escape(title)}\n(.*?)(?=^#)", text + "\n#", re.M | re.S)
    assert match, f"no section {title!r} in the README"
    return match.group(1)


def commands(title):
    """The lines of the code blocks of a section."""
    return [line[4:] for line in section(title).splitlines() if line.startswith("    ")]


def shown_after(command):
    """The output that the README shows after `command` in its operations,
    up to the next command or the end of the block."""
    lines = commands("Operations")
    start = lines.index(command) + 1
    shown = []
    for line in lines[start:]:
        if line.startswith("tovik-vigil"):
            break
        shown.append(line)
    return shown


def package_list(name):
    proc = subprocess.run(["bash", "-c", f'source scripts/common.sh; echo "${{{name}[@]}}"'],
                          cwd=TOP, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.split()


def test_readme_lists_the_packages_that_the_scripts_install():
    installs = [c.split()[2:] for c in commands("Build from the tree")
                if c.startswith("apt install ")]
    assert installs == [package_list("build_packages"), package_list("test_packages")]


def test_readme_installs_the_package_that_check_package_builds():
    # By a name that fits the package of any version, and nothing else that
    # the build leaves beside it.
    lines = commands("Install")
    directory = next(c for c in lines if c.startswith("scripts/check-package ")).split()[1]
    path = next(c for c in lines if c.startswith("apt install ")).split()[2]
    assert os.path.dirname(path) == directory
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True, timeout=60).stdout.strip()
    names = {f"tovik-vigil_{version}_{arch}{suffix}": suffix == ".deb"
             for version in (project_version(), "1.2.3-1")
             for suffix in (".deb", ".changes", ".buildinfo")}
    names[f"tovik-vigil-dbgsym_{project_version()}_{arch}.deb"] = False
    assert {n: fnmatch.fnmatchcase(n, os.path.basename(path)) for n in names} == names


@pytest.fixture(scope="module")
def fresh_tree(tmp_path_factory):
    """A copy of the files that git tracks or would add, as a clone of the
    tree would hold them, without build/."""
    tree = tmp_path_factory.mktemp("clone") / "tovik-vigil"
    tree.mkdir()
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=TOP, capture_output=True, check=True, timeout=60).stdout
    present = [f for f in files.split(b"\0") if f and (TOP / os.fsdecode(f)).exists()]
    packed = subprocess.run(["tar", "--null", "-T", "-", "-cf", "-"], cwd=TOP,
                            input=b"\0".join(present), capture_output=True, check=True,
                            timeout=60).stdout
    subprocess.run(["tar", "-xf", "-"], cwd=tree, input=packed, check=True, timeout=60)
    return tree


@pytest.mark.rebuild
def test_readme_commands_work_as_written(fresh_tree, tmp_path):
    """Build, try from the build tree (completion and Russian included),
    install into a staging root, run the installed utility on the sample
    data with the staged /usr laid over the machine's, and the demo."""
    stage = tmp_path / "stage"
    demo_err = tmp_path / "demo.err"
    test_err = tmp_path / "test.err"
    try_lines = commands("Try it from the build tree")
    demo_lines = [c for c in commands("Try it") if c.startswith(("scripts/demo", "LANG="))]
    install_lines = [c for c in commands("Install") if c.startswith("cmake --install")]
    # The suite's run with 4 workers, of one test: its steps are the point.
    test_line = "scripts/test -j 4"
    assert test_line in commands("Try it")
    script = "\n".join([
        "set -e",
        *[c for c in commands("Build from the tree") if not c.startswith("apt ")],
        "echo @@test",
        f"{test_line} -p no:cacheprovider -q -k test_licence 2>{test_err}",
        *try_lines,
        "echo @@completion",
        'COMP_LINE="tovik-vigil -E login-"; COMP_POINT=${#COMP_LINE}',
        "_python_argcomplete tovik-vigil",
        "printf '[%s]\\n' \"${COMPREPLY[@]}\"",
        "echo @@russian",
        "LANG=ru_RU.UTF-8 tovik-vigil -E nosuch",
        "echo @@install",
        *[f"DESTDIR={stage} {c}" for c in install_lines],
        "echo @@installed",
        f'mount -t overlay overlay -o "lowerdir={system_files.lower_layers(stage, "/usr")}" /usr',
        *commands("Run the installed utility on the sample data"),
        "echo @@demo",
        *[f"{c} 2>>{demo_err}" for c in demo_lines],
    ])
    proc = subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "bash", "-c", script],
        cwd=fresh_tree, capture_output=True, text=True, timeout=600,
        env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "LANG": "C.UTF-8",
             "CMAKE_BUILD_PARALLEL_LEVEL": str(os.cpu_count())})
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    out = dict(part.split("\n", 1) for part in ANSI.sub("", proc.stdout).split("@@")[1:])

    assert try_lines[-2:] == ["tovik-vigil --version", "tovik-vigil -G accounts"]
    listing = "\n".join(shown_after("tovik-vigil -G accounts")) + "\n"
    assert out["test"].endswith("tovik-vigil 1.0.0\n" + listing)
    assert re.search(r"^1 passed in ", out["test"], re.M), out["test"]
    assert out["completion"] == "[login-failed ]\n"
    assert out["russian"] == "Неизвестный идентификатор события: nosuch\n"
    assert (stage / "usr/sbin/tovik-vigil").exists()
    assert out["installed"] == listing
    assert demo_lines[-1] == "LANG=ru_RU.UTF-8 scripts/demo -E nosuch"
    assert out["demo"].endswith("\nНеизвестный идентификатор события: nosuch\n")
    # Each demo run says first what it does and shows cmake's progress, on
    # standard error, before the utility's own output. (The shell has
    # TOVIK_WORLD from above: the demo copies no sample data here.)
    said = demo_err.read_text(encoding="utf-8")
    runs = said.split("Building tovik-vigil in build/ ...\n")
    assert runs[0] == "" and len(runs) == len(demo_lines) + 1, said
    for run in runs[1:]:
        assert re.search(r"^\[ *\d+%\] Built target vigil$", run, re.M), said
    # scripts/test says each step before it, in the README's words, with
    # the number of workers asked for; cmake's progress and the C++ unit
    # tests come after their steps' lines.
    said = test_err.read_text(encoding="utf-8")
    steps = [c for c in commands("Try it") if c.endswith(" ...")]
    assert steps[-1] == "Running the pytest suite with 8 workers ..."
    steps[-1] = "Running the pytest suite with 4 workers ..."
    assert [line for line in said.splitlines() if line.endswith(" ...")] == steps, said
    parts = [said.split(f"{step}\n", 1)[1].split("\n", 1)[0] for step in steps]
    assert re.fullmatch(r"\[ *\d+%\] .*", parts[2]), said
    assert parts[3].startswith("Test project "), said
    assert re.search(r"^100% tests passed, 0 tests failed out of \d+$", said, re.M), said
    assert said.endswith(steps[-1] + "\n"), said


@pytest.mark.parametrize("jobs", ["0", "x", "-1"])
def test_test_script_refuses_a_number_of_workers_that_is_none(jobs):
    proc = subprocess.run(["scripts/test", "-j", jobs], cwd=TOP, capture_output=True,
                          text=True, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (
        2, "", f"scripts/test: -j takes a number of workers, not '{jobs}'\n")


def test_runs_as_another_user_from_a_checkout_closed_to_others(tmp_path):
    """The checkout in a directory that only root may enter (a clone in
    /root, which is 0700): the tests that run the utility as another user
    pass all the same, as they start it from a copy that the user may
    read."""
    closed = tmp_path / "root"
    closed.mkdir(mode=0o700)
    checkout = closed / "tovik-vigil"
    for name in ("tests", "standins"):
        shutil.copytree(TOP / name, checkout / name,
                        ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(TOP / "pytest.ini", checkout)
    (checkout / "build").mkdir()
    ReadableBuild(checkout / "build")
    launcher = checkout / "build" / "bin" / "tovik-vigil"
    with pytest.raises(PermissionError):
        subprocess.run([launcher, "--version"], user=65534, group=65534, extra_groups=[],
                       timeout=60)
    inherited = (system_files.LAYER_VARIABLE, "TOVIK_TEST_CHILD_ENV")
    proc = subprocess.run(
        ["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider",
         "tests/test_entry.py", "-k", "nobody or superuser_refusal or answered_for_anyone"],
        cwd=checkout, capture_output=True, text=True, timeout=600,
        env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1",
             "TOVIK_VIGIL_BUILD": str(checkout / "build"),
             **{name: os.environ[name] for name in inherited if name in os.environ}})
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert re.search(r"^\d\d passed", proc.stdout.splitlines()[-1]), proc.stdout


def project_version():
    text = (TOP / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"^project\(tovik-vigil VERSION (\S+) ", text, re.M).group(1)


def test_one_version_everywhere(world):
    version = project_version()
    assert version == "1.0.0"
    changelog = (TOP / "debian/changelog").read_text(encoding="utf-8")
    assert changelog.startswith(f"tovik-vigil ({version}) ")
    page = (TOP / "man/tovik-vigil.8").read_text(encoding="utf-8")
    assert f'"tovik\\-vigil {version}"' in page.split("\n.TH ", 1)[1].splitlines()[0]
    for catalogue in (TOP / "po/ru.po", TOP / "po/man/ru.po"):
        assert f'"Project-Id-Version: tovik-vigil {version}\\n"' in catalogue.read_text(
            encoding="utf-8")
    result = world.run("--version")
    assert (result.status, result.out) == (0, f"tovik-vigil {version}\n")


def test_licence():
    assert (TOP / "COPYING").read_bytes() == \
        pathlib.Path("/usr/share/common-licenses/GPL-2").read_bytes()
    paragraphs = (TOP / "debian/copyright").read_text(encoding="utf-8").split("\n\n")
    assert paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    files = [p for p in paragraphs if p.startswith("Files: ")]
    assert [re.search(r"^License: (.*)$", p, re.M).group(1) for p in files] == ["GPL-2+"]
    licence = [p for p in paragraphs if p.startswith("License: GPL-2+\n")]
    assert len(licence) == 1
    assert "either version 2 of the License, or\n (at your option) any later version." \
        in licence[0]
    assert '"/usr/share/common-licenses/GPL-2"' in licence[0]


@pytest.mark.rebuild
@pytest.mark.xdist_group("installed")
def test_configure_without_googletest_builds_the_utility(local_build):
    assert "-- GoogleTest (libgtest-dev) not found: the C++ unit tests are off\n" \
        in local_build.configured
    build = local_build.directory
    assert (build / "python/tovik_vigil").is_dir() and (build / "bin/tovik-vigil").exists()
    assert not (build / "tests/cpp").exists()
    tests = subprocess.run(["ctest", "-N"], cwd=build, capture_output=True, text=True,
                           timeout=60)
    assert "Total Tests: 0" in tests.stdout


VIGIL = TOP / "tovik_vigil" / "vigil"
# What each layer of vigil/ may include besides itself: the lower layers
# only, never the class's header (host/ reads the class's constants).
LAYERS = {"host": {"host"}, "run": {"host", "run"}, "audit": {"host", "audit"},
          "operations": {"host", "run", "audit", "operations"}}


@pytest.mark.parametrize("folder", LAYERS)
def test_the_map_of_contributing_is_true(folder):
    """CONTRIBUTING.md's map names every source of a folder, and the folder
    includes only the layers that the map says it uses."""
    text = (TOP / "CONTRIBUTING.md").read_text(encoding="utf-8")
    rows = dict(re.findall(r"^\| `(\w+)/` \|[^|\n]*\|([^\n]*)\|$",
                           text.split("## Map of `tovik_vigil/vigil/`")[1], re.M))
    assert sorted(set(re.findall(r"`(\w+\.cpp)`", rows[folder]))) == \
        sorted(p.name for p in (VIGIL / folder).glob("*.cpp"))
    for source in sorted((VIGIL / folder).iterdir()):
        code = source.read_text(encoding="utf-8")
        assert set(re.findall(r'^#include "(\w+)/', code, re.M)) <= LAYERS[folder], source
        if folder in ("run", "audit"):
            assert '#include "tovik_vigil.h"' not in code, source
