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
    "usr/bin/tovik-vigil",
    "usr/share/bash-completion/completions/tovik-vigil",
    "usr/share/locale/ru/LC_MESSAGES/tovik_vigil.mo",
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


def staged_path(stage):
    """The module path of a staged run: the staged package and the
    stand-ins, and nothing of the build tree."""
    return f"{stage / 'usr/lib/python3/dist-packages'}:{TOP / 'standins'}"


def run_staged(world, stage, *args, **kwargs):
    return world.run(*args, launcher=stage / "usr/bin/tovik-vigil",
                     env={"PYTHONPATH": staged_path(stage)}, **kwargs)


def run_in_russian(world, stage, *args, **env):
    """Runs the staged launcher under LC_ALL=ru_RU.UTF-8 in a mount namespace
    of its own, in which the staged share/locale is bound over
    /usr/share/locale: the utility reads the installed catalogue at its
    fixed domain directory, and the mount ends with the process."""
    bind = 'mount --bind "$0" /usr/share/locale && exec "$@"'
    return world.run("--mount", "--propagation", "private", "sh", "-c", bind,
                     str(stage / "usr/share/locale"), str(stage / "usr/bin/tovik-vigil"),
                     *args, launcher="/usr/bin/unshare", locale="ru_RU.UTF-8",
                     env={"PYTHONPATH": staged_path(stage), **env})


def locale_mounts():
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        return [line for line in mounts if line.split()[4] == "/usr/share/locale"]


def test_installed_files(stage):
    files = sorted(str(p.relative_to(stage)) for p in stage.rglob("*") if not p.is_dir())
    assert files == INSTALLED
    assert os.access(stage / "usr/bin/tovik-vigil", os.X_OK)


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


USAGE = "использование: tovik-vigil [-h] [-E EVENT_ID [EVENT_ID ...]]"


@pytest.mark.parametrize("args, status, stdout, stderr_end", [
    pytest.param(["-E", "no-such-event"], 0,
                 "Неизвестный идентификатор события: no-such-event\n", None, id="report"),
    pytest.param(["-G", "files", "--enable", "--disable"], 2, "",
                 "tovik-vigil: ошибка: Нельзя использовать аргументы --enable и --disable "
                 "одновременно.\n", id="cross-check"),
    pytest.param(["--enable"], 2, "",
                 "tovik-vigil: ошибка: Не указан EVENT_ID или GROUP_ID. Укажите EVENT_ID с "
                 "помощью -E (или GROUP_ID с помощью -G), чтобы изменить его конфигурацию.\n",
                 id="two-keys"),
    pytest.param(["-E", "file-opened", "--properties", "", "paths"], 2, "",
                 "tovik-vigil: ошибка: аргумент --properties: ожидалось 3 аргумента\n",
                 id="argparse-plural"),
])
def test_russian_messages_from_the_installed_catalogue(world, stage, args, status, stdout,
                                                      stderr_end):
    world.group("files").event("files", "file-opened")
    result = run_in_russian(world, stage, *args)
    assert (result.status, result.out) == (status, stdout), result
    if stderr_end is None:
        assert result.stderr == b""
    else:
        assert result.err.startswith(USAGE) and result.err.endswith(stderr_end), result
    assert locale_mounts() == []


def test_russian_reason_of_libaudit_from_the_installed_catalogue(world, stage):
    world.group("files").event("files", "file-opened")
    result = run_in_russian(world, stage, "-E", "file-opened", "--properties", "", "paths",
                            '"/etc/passwd"', TOVIK_ARCH="riscv64")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == ('Недопустимое значение VALUE: "/etc/passwd" '
                          "(libaudit не знает машину 'riscv64')\n")
    assert result.changes == []


def test_russian_help_from_the_installed_catalogue(world, stage):
    result = run_in_russian(world, stage, "--help")
    assert result.status == 0, result
    assert result.out.startswith(USAGE)
    assert "\nпараметры:\n  -h, --help            показать эту справку и выйти\n" in result.out
    assert "\nПримеры:\n  tovik-vigil -G files                  показать события группы\n" \
        in result.out


@pytest.mark.parametrize("ghosts, summary", [
    (0, "Проблем не найдено."),
    (1, "Найдена 1 проблема."),
    (3, "Найдены 3 проблемы."),
    (5, "Найдено 5 проблем."),
    (11, "Найдено 11 проблем."),
    (21, "Найдена 21 проблема."),
])
def test_russian_check_config_with_plural_forms(world, stage, ghosts, summary):
    """Each registered event that no group directory holds is a problem."""
    world.group("files").event("files", "file-opened")
    for n in range(ghosts):
        world.registry["events"][f"ghost-{n:02d}"] = {"en": "g", "ru": "г"}
    result = run_in_russian(world, stage, "--check-config")
    lines = [f"событие ghost-{n:02d}: ни в одном каталоге групп нет файла его настроек "
             "по умолчанию\n" for n in range(ghosts)]
    assert (result.status, result.out, result.stderr) == (
        int(ghosts > 0), "".join(lines) + summary + "\n", b""), result
