"""What users install is what is tested: `cmake --install` into a staging
root, then the staged launcher runs against the test stand-ins."""
import os
import subprocess
import sysconfig

import pytest

from world import BUILD, RESTARTS, TOP, block, header

# One staging root for the file: its tests run in one pytest-xdist worker
# (cmake --install also rewrites the build tree's install_manifest.txt).
pytestmark = pytest.mark.xdist_group("installed")

SITE = "usr/lib/python3/dist-packages/tovik_vigil"
EXT = sysconfig.get_config_var("EXT_SUFFIX")

INSTALLED = sorted([
    f"{SITE}/__init__.py", f"{SITE}/__main__.py", f"{SITE}/arg_parser.py",
    f"{SITE}/main{EXT}", f"{SITE}/missing_platform.py", f"{SITE}/vigil{EXT}",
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


def run_in_russian(world, stage, *args, locale="ru_RU.UTF-8", pythonpath=None, **extra_env):
    """Runs the staged launcher under LC_ALL=ru_RU.UTF-8 (or `locale`) in a
    mount namespace of its own, in which the staged share/locale is bound
    over /usr/share/locale: the utility reads the installed catalogue at its
    fixed domain directory, and the mount ends with the process."""
    bind = 'mount --bind "$0" /usr/share/locale && exec "$@"'
    return world.run("--mount", "--propagation", "private", "sh", "-c", bind,
                     str(stage / "usr/share/locale"), str(stage / "usr/bin/tovik-vigil"),
                     *args, launcher="/usr/bin/unshare", locale=locale,
                     env={"PYTHONPATH": pythonpath or staged_path(stage)}, **extra_env)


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


HELP_RU = """\
использование: tovik-vigil [-h] [-E EVENT_ID [EVENT_ID ...]]
                           [-G GROUP_ID [GROUP_ID ...]] [--enable] [--disable]
                           [--properties SECTION PARAMETER VALUE]
                           [--priority PRIORITY] [--facility FACILITY]
                           [--import FILE] [--export FILE]

Управление событиями безопасности модуля syslog-ng: просмотр групп и событий,
показ конфигурации события, включение и отключение событий и групп, настройка
их приоритета, категории (facility) syslog и других параметров, импорт и
экспорт конфигурации.

параметры:
  -h, --help            показать эту справку и выйти
  -E EVENT_ID [EVENT_ID ...], --event-id EVENT_ID [EVENT_ID ...]
                        события для просмотра или изменения, например: -E
                        file-opened modifying-file; можно указывать несколько
                        раз
  -G GROUP_ID [GROUP_ID ...], --group-id GROUP_ID [GROUP_ID ...]
                        группы для просмотра или изменения, например: -G
                        files; можно указывать несколько раз
  --enable              включить указанные события и все события указанных
                        групп, например: -G files --enable
  --disable             отключить указанные события и все события указанных
                        групп, например: -E file-opened --disable
  --properties SECTION PARAMETER VALUE
                        задать параметру PARAMETER раздела SECTION ('' —
                        верхний уровень) указанных событий значение VALUE в
                        формате JSON, например: -E modifying-file --properties
                        '' paths '["/etc/passwd"]'
  --priority PRIORITY   задать приоритет syslog для указанных событий и групп,
                        например: -G files --priority warning
  --facility FACILITY   задать категорию (facility) syslog для указанных
                        событий и групп, например: -E file-opened --facility
                        auth
  --import FILE         импортировать всю конфигурацию событий из файла FILE,
                        например: --import /root/events.conf
  --export FILE         экспортировать всю конфигурацию событий в файл FILE,
                        например: --export /root/events.conf

Без аргументов выводит все группы с состоянием каждого события.
Примеры:
  tovik-vigil -G files                  показать события группы
  tovik-vigil -E file-opened            показать конфигурацию события
  tovik-vigil -G files --enable         включить все события группы
  tovik-vigil -E file-opened --priority notice
  tovik-vigil -E file-opened --properties '' paths '["/etc/passwd"]'
  tovik-vigil --export /root/events.conf
  tovik-vigil --import /root/events.conf
"""


def test_russian_help_from_the_installed_catalogue(world, stage):
    result = run_in_russian(world, stage, "--help")
    assert (result.status, result.out, result.stderr) == (0, HELP_RU, b""), result
    assert result.out.startswith(USAGE)


def test_russian_report_of_a_missing_platform_module(world, stage):
    # No stand-ins on the module path: the registry and the manager are
    # missing, and the launcher says so in the catalogue's words.
    result = run_in_russian(world, stage, "--help",
                            pythonpath=str(stage / "usr/lib/python3/dist-packages"))
    assert (result.status, result.stdout) == (1, b""), result
    assert result.err == ("Модуль tovik_event_config_manager.config_manager не найден: "
                          "он входит в пакет syslog-ng-mod-tovik.\n")
    assert locale_mounts() == []


def test_russian_restart_failure(world, stage):
    world.group("files").event("files", "file-opened")
    result = run_in_russian(world, stage, "-E", "file-opened", "--disable",
                            FAKE_SYSTEMCTL_STATUS="3")
    assert result.status == 1, result
    assert result.err == "".join(f"Не удалось перезапустить: {c} (exit status 3)\n"
                                 for c in RESTARTS)


def test_russian_help_under_a_latin1_locale(world, stage, locpath):
    # Russian messages, a charset without Cyrillic: argparse's own output is
    # escaped, never an error.
    result = run_in_russian(world, stage, "--help", locale="en_US.ISO-8859-1",
                            LANGUAGE="ru", LOCPATH=locpath)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.stdout.startswith(USAGE.encode("latin-1", "backslashreplace"))
