"""What users install is what is tested: `cmake --install` into a staging
root, for the default prefix /usr and for /usr/local, then the staged files
are laid over the prefix in a mount namespace of the run's own, so that the
launcher, the interpreter's module path and the catalogue directory that
the modules bind are the ones of a real installation. Only the platform's
registry is replaced, by the stand-ins."""
import json
import os
import pathlib
import re
import subprocess
import sys
import sysconfig

import pytest

import system_files
from world import BUILD, RESTARTS, TOP, block, header

# The staging roots are shared by the file's tests: they run in one
# pytest-xdist worker (cmake --install also rewrites the build tree's
# install_manifest.txt).
pytestmark = pytest.mark.xdist_group("installed")

EXT = sysconfig.get_config_var("EXT_SUFFIX")
PY = f"python{sys.version_info[0]}.{sys.version_info[1]}"

# Below /usr the package goes where Debian keeps the distribution's
# packages; below /usr/local where its interpreter looks for local ones.
PACKAGE_DIRS = {"/usr": "usr/lib/python3/dist-packages",
                "/usr/local": f"usr/local/lib/{PY}/dist-packages"}


def installed_files(prefix):
    site = f"{PACKAGE_DIRS[prefix]}/tovik_vigil"
    top = prefix.lstrip("/")
    return sorted([
        f"{site}/__init__.py", f"{site}/__main__.py", f"{site}/arg_parser.py",
        f"{site}/completion.py",
        f"{site}/main{EXT}", f"{site}/vigil{EXT}",
        f"{top}/sbin/tovik-vigil",
        f"{top}/share/ansible/plugins/doc_fragments/tovik_vigil.py",
        f"{top}/share/ansible/plugins/module_utils/tovik_vigil.py",
        f"{top}/share/ansible/plugins/modules/tovik_vigil.py",
        f"{top}/share/ansible/plugins/modules/tovik_vigil_info.py",
        f"{top}/share/bash-completion/completions/tovik-vigil",
        f"{top}/share/locale/ru/LC_MESSAGES/tovik_vigil.mo",
        f"{top}/share/man/man8/tovik-vigil.8",
        f"{top}/share/man/ru/man8/tovik-vigil.8",
    ])


def install(build, root, *args):
    return subprocess.run(["cmake", "--install", str(build), *args],
                          env={**os.environ, "DESTDIR": str(root)},
                          capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="session")
def usr_stage(tmp_path_factory):
    """The staging root of the build tree under test (prefix /usr, the
    default)."""
    usr = tmp_path_factory.mktemp("stage-usr")
    proc = install(BUILD, usr)
    assert proc.returncode == 0, proc.stderr
    return usr


@pytest.fixture(scope="session")
def local_stage(local_build, tmp_path_factory):
    """The staging root of the build of the same sources configured with
    -DCMAKE_INSTALL_PREFIX=/usr/local (conftest.local_build)."""
    local = tmp_path_factory.mktemp("stage-local")
    proc = install(local_build.directory, local)
    assert proc.returncode == 0, proc.stderr
    return local


@pytest.fixture
def stages(request):
    """prefix -> staging root, each made when a test first asks for it."""
    fixtures = {"/usr": "usr_stage", "/usr/local": "local_stage"}

    class Stages:
        def __getitem__(self, prefix):
            return request.getfixturevalue(fixtures[prefix])

    return Stages()


# The rows of /usr/local need a build of their own.
PREFIXES = ["/usr", pytest.param("/usr/local", marks=pytest.mark.rebuild)]

# Lays the lower layers $0 over the prefix $1, then runs the rest.
OVERLAY = 'mount -t overlay overlay -o "lowerdir=$0" "$1" && shift && exec "$@"'


def in_installed_layout(world, stage, prefix, *command, locale="C.UTF-8",
                        standins=TOP / "standins", **env):
    """Runs `command` in the world with the staged PREFIX laid over the
    machine's (an overlay, read-only, in a mount namespace that ends with
    the process), the machine's own installation hidden; the module path
    has the stand-ins and nothing else of ours."""
    return world.run("--mount", "--propagation", "private", "sh", "-c", OVERLAY,
                     system_files.lower_layers(stage, prefix), prefix, *command,
                     launcher="/usr/bin/unshare", locale=locale,
                     env={"PYTHONPATH": str(standins), **env})


def run_installed(world, stage, prefix, *args, locale="C.UTF-8", user=None, **env):
    """Runs PREFIX/sbin/tovik-vigil in the installed layout, as root or as
    the uid `user`."""
    as_user = [] if user is None else [
        "setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
    standins = TOP / "standins" if user is None else world.readable.standins
    return in_installed_layout(world, stage, prefix, *as_user,
                               f"{prefix}/sbin/tovik-vigil", *args, locale=locale,
                               standins=standins, **env)


def prefix_mounts():
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        return [line for line in mounts if line.split()[4] in system_files.PREFIXES]


# What the machine itself mounts there (/usr may be a file system of its
# own).
MACHINE_MOUNTS = prefix_mounts()


def test_ansible_finds_the_installed_modules_with_no_configuration(world, stages):
    world.group("accounts", en="Accounts").event("accounts", "login-failed", en="Login failed",
                                                 settings={"threshold": {"attempts": 5}})
    doc = in_installed_layout(world, stages["/usr"], "/usr", "/usr/bin/ansible-doc", "tovik_vigil")
    assert doc.status == 0, doc
    assert doc.out.startswith(
        "> TOVIK_VIGIL    (/usr/share/ansible/plugins/modules/tovik_vigil.py)\n")
    # The module and the code it shares, run by ansible on the installed
    # utility.
    info = in_installed_layout(world, stages["/usr"], "/usr", "/usr/bin/ansible", "localhost",
                               "-m", "tovik_vigil_info")
    assert info.status == 0, info
    answer = info.out.split(" => ", 1)
    assert answer[0] == "localhost | SUCCESS", info
    assert {k: v for k, v in json.loads(answer[1]).items() if k != "invocation"} == {
        "changed": False,
        "groups": [{"id": "accounts", "name_en": "Accounts", "name_ru": "accounts ru", "events": [
            {"id": "login-failed", "name_en": "Login failed", "name_ru": "login-failed ru",
             "enabled": True, "state": 1}]}],
        "restart_pending": False,
        "events": [{"id": "login-failed", "group": "accounts", "enabled": True, "state": 1,
                    "config": {"enabled": "1", "threshold": {"attempts": 5}}}],
        "audit": [],
        "problems": [],
        "commands": [["/sbin/tovik-vigil", *args, "--json"]
                     for args in ([], ["-E", "login-failed"], ["--check-config"])],
    }
    assert our_mounts() == []


def our_mounts():
    """The mounts on the prefixes that this process sees and the machine
    had not: the overlays of the runs end with their processes."""
    return [line for line in prefix_mounts() if line not in MACHINE_MOUNTS]


@pytest.mark.parametrize("prefix", PREFIXES)
def test_installed_files(stages, prefix):
    stage = stages[prefix]
    files = sorted(str(p.relative_to(stage)) for p in stage.rglob("*") if not p.is_dir())
    assert files == installed_files(prefix)
    assert os.access(stage / prefix.lstrip("/") / "sbin/tovik-vigil", os.X_OK)


# The PATH that Debian gives root's sessions (ENV_SUPATH of /etc/login.defs,
# su and sudo's secure_path alike): the sbin directories are on it.
ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

COMPLETE_INSTALLED = """
    command -v tovik-vigil
    source "$0/share/bash-completion/completions/tovik-vigil"
    COMP_LINE="tovik-vigil -E modifying-"; COMP_POINT=${#COMP_LINE}
    _python_argcomplete tovik-vigil
    printf '[%s]\\n' "${COMPREPLY[@]}"
"""


@pytest.mark.parametrize("prefix", PREFIXES)
def test_root_finds_and_completes_the_installed_launcher_by_name(world, stages, prefix):
    """Typed by name in a root shell, `tovik-vigil` is the installed
    launcher in PREFIX/sbin, and the installed completion script asks it."""
    (world.group("files").event("files", "modifying-file")
     .event("files", "modifying-directory").event("files", "file-opened"))
    result = in_installed_layout(world, stages[prefix], prefix,
                                 "bash", "-c", COMPLETE_INSTALLED, prefix,
                                 PATH=f"{world.root / 'bin'}:{ROOT_PATH}")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == (f"{prefix}/sbin/tovik-vigil\n"
                          "[modifying-file]\n[modifying-directory]\n")
    assert result.calls == [["get_event_ids"]]
    assert our_mounts() == []


def test_the_machines_own_installation_is_hidden(world, tmp_path):
    """Nothing of an installation of the utility on the machine shows: not
    to the tests, nor through the overlay of the installed layout, here
    with a stage that holds nothing."""
    assert system_files.installed() == []
    empty = tmp_path / "stage"
    for prefix in system_files.PREFIXES:
        (empty / prefix.lstrip("/")).mkdir(parents=True)
    for prefix in system_files.PREFIXES:
        result = in_installed_layout(world, empty, prefix, "/usr/bin/python3", "-c",
                                     "import system_files; print(system_files.installed())",
                                     PYTHONPATH=str(TOP / "tests"))
        assert (result.status, result.out, result.stderr) == (0, "[]\n", b""), result


def outside_the_session():
    """The root directory of the machine's mount namespace, as the nearest
    ancestor process outside the session's namespace sees it."""
    session = os.readlink("/proc/self/ns/mnt")
    pid = os.getpid()
    while pid > 1:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        if os.readlink(f"/proc/{pid}/ns/mnt") != session:
            return f"/proc/{pid}/root"
    pytest.fail("the session runs in the machine's mount namespace")


def test_the_machines_run_directory_is_out_of_reach(world):
    """A run without its world works on the machine's paths: in the session
    it cannot make the machine's run directory, so such a run of a test
    fails before it changes or restarts anything. The lock of the kernel
    tests stays the machine's, shared with every other suite."""
    machine_run_dir = pathlib.Path(system_files.MACHINE_RUN_DIR)
    (world.root / "bin" / "systemctl").write_text(
        f'#!/bin/sh\nprintf "systemctl %s\\n" "$*" >> {world.root}/systemctl.log\n')
    result = world.run("--restart", TOVIK_WORLD="")
    assert result.status == 1, result
    assert (f"{machine_run_dir}: not a directory of the superuser that only it may enter"
            in result.err), result
    assert result.restarts == []
    assert (machine_run_dir.is_file(), machine_run_dir.stat().st_size) == (True, 0)
    here, machine = (os.stat(f"{root}/run/lock") for root in ("", outside_the_session()))
    assert (here.st_dev, here.st_ino) == (machine.st_dev, machine.st_ino)


def test_install_below_another_prefix_than_configured_is_refused(tmp_path):
    """The modules carry the catalogue directory of the configured prefix,
    so the build refuses to install below another one."""
    proc = install(BUILD, tmp_path, "--prefix", "/opt/tovik")
    assert proc.returncode != 0
    assert ("This build is configured for the prefix /usr, not /opt/tovik: configure it "
            "with -DCMAKE_INSTALL_PREFIX=/opt/tovik instead.") in " ".join(proc.stderr.split())
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("prefix", PREFIXES)
def test_installed_launcher_lists_all_groups(world, stages, prefix):
    (world.group("files", en="Files").group("accounts", en="Accounts")
     .event("files", "modifying-file", en="File modified")
     .event("files", "file-opened", en="File opened")
     .event("accounts", "user-login", en="Login"))
    world.current({"file-opened": {"enabled": "0"}})
    result = run_installed(world, stages[prefix], prefix)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert result.page == "\n".join([
        header("Accounts", "accounts"),
        block([("user-login", "1", "Login")]) + "\n",
        header("Files", "files"),
        block([("file-opened", "0", "File opened"),
               ("modifying-file", "1", "File modified")]) + "\n",
    ])
    assert result.restarts == []
    assert our_mounts() == []


@pytest.mark.parametrize("prefix", PREFIXES)
def test_installed_launcher_answers_help_and_version_and_reports_unknown_ids(world, stages,
                                                                           prefix):
    world.group("files").event("files", "file-opened")
    helped = run_installed(world, stages[prefix], prefix, "--help")
    assert helped.status == 0, helped
    assert helped.out.startswith("usage: tovik-vigil [-h] [-V] [-E EVENT_ID [EVENT_ID ...]]")
    for user in (None, 65534):
        version = run_installed(world, stages[prefix], prefix, "--version", user=user)
        assert (version.status, version.out, version.stderr) == (
            0, "tovik-vigil 1.0.0\n", b""), version
    unknown = run_installed(world, stages[prefix], prefix, "-E", "no-such-event")
    assert (unknown.status, unknown.out) == (0, "Unknown event ID: no-such-event\n"), unknown


USAGE = "использование: tovik-vigil [-h] [-V] [-E EVENT_ID [EVENT_ID ...]]"


@pytest.mark.parametrize("prefix", PREFIXES)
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
def test_russian_messages_from_the_installed_catalogue(world, stages, prefix, args, status,
                                                      stdout, stderr_end):
    world.group("files").event("files", "file-opened")
    result = run_installed(world, stages[prefix], prefix, *args, locale="ru_RU.UTF-8")
    assert (result.status, result.out) == (status, stdout), result
    if stderr_end is None:
        assert result.stderr == b""
    else:
        assert result.err.startswith(USAGE) and result.err.endswith(stderr_end), result


def test_russian_reason_of_libaudit_from_the_installed_catalogue(world, stages):
    world.group("files").event("files", "file-opened")
    result = run_installed(world, stages["/usr"], "/usr", "-E", "file-opened", "--properties",
                           "", "paths", '"/etc/passwd"', locale="ru_RU.UTF-8",
                           TOVIK_ARCH="riscv64")
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == ('Недопустимое значение VALUE: "/etc/passwd" '
                          "(libaudit не знает машину 'riscv64')\n")
    assert result.changes == []


HELP_RU = """\
использование: tovik-vigil [-h] [-V] [-E EVENT_ID [EVENT_ID ...]]
                           [-G GROUP_ID [GROUP_ID ...]] [--enable] [--disable]
                           [--properties SECTION PARAMETER VALUE]
                           [--priority PRIORITY] [--facility FACILITY]
                           [--import FILE] [--export FILE] [--show-config]
                           [--check-config] [--audit-rules] [--json]
                           [--dry-run] [--no-restart] [--restart]

Управление событиями безопасности модуля syslog-ng: просмотр групп и событий,
показ конфигурации события, включение и отключение событий и групп, настройка
их приоритета, категории (facility) syslog и других параметров, импорт и
экспорт конфигурации.

параметры:
  -h, --help            показать эту справку и выйти
  -V, --version         показать версию и выйти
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
  --import FILE         импортировать всю конфигурацию событий из файла FILE
                        (или со стандартного ввода, если FILE — это -),
                        например: --import /root/events.conf
  --export FILE         экспортировать всю конфигурацию событий в файл FILE
                        (или на стандартный вывод, если FILE — это -),
                        например: --export /root/events.conf
  --show-config         показать конфигурацию указанных событий и каждого
                        события указанных групп, каждого один раз, ничего не
                        меняя; используется без других параметров, кроме -E,
                        -G и --json, например: -G files --show-config
  --check-config        проверить всю конфигурацию событий и сообщить о каждой
                        проблеме, ничего не меняя; используется без других
                        параметров, кроме --json, например: --check-config
  --audit-rules         вывести правила аудита, хранящиеся для файловых
                        событий (с -E — для указанных), в виде файла правил,
                        который загружает auditd, ничего не меняя;
                        используется без других параметров, кроме -E и --json,
                        например: -E file-opened --audit-rules
  --json                вывести результат одним документом JSON (для
                        сценариев), например: -G files --enable --json
  --dry-run             проверить изменение и сообщить, что оно изменило бы,
                        ничего не изменяя и не перезапуская, например: -G
                        files --enable --dry-run
  --no-restart          внести изменение без перезапуска syslog-ng и auditd;
                        перезапуск считается невыполненным, пока он не
                        удастся, например: -G files --enable --no-restart
  --restart             перезапустить syslog-ng и auditd, как после изменения,
                        и больше ничего, например: --restart

Без аргументов выводит все группы с состоянием каждого события.
Примеры:
  tovik-vigil -G files                  показать события группы
  tovik-vigil -E file-opened            показать конфигурацию события
  tovik-vigil -G files --enable         включить все события группы
  tovik-vigil -E file-opened --priority notice
  tovik-vigil -E file-opened --properties '' paths '["/etc/passwd"]'
  tovik-vigil --export /root/events.conf
  tovik-vigil --import /root/events.conf
  tovik-vigil --export - | diff /root/events.conf -
  tovik-vigil -G files --enable --dry-run --json
"""


def test_russian_help_from_the_installed_catalogue(world, stages):
    result = run_installed(world, stages["/usr"], "/usr", "--help", locale="ru_RU.UTF-8")
    assert (result.status, result.out, result.stderr) == (0, HELP_RU, b""), result
    assert result.out.startswith(USAGE)


@pytest.mark.parametrize("prefix", PREFIXES)
def test_russian_report_of_a_missing_platform_module(world, stages, prefix):
    # No stand-ins on the module path: the registry and the manager are
    # missing, and the launcher says so in the catalogue's words. Below
    # /usr/local, gettext's default directory holds no catalogue of ours.
    result = run_installed(world, stages[prefix], prefix, "-E", "file-opened",
                           locale="ru_RU.UTF-8", PYTHONPATH="")
    assert (result.status, result.stdout) == (1, b""), result
    assert result.err == ("Модуль tovik_event_config_manager.config_manager не найден: "
                          "он входит в пакет syslog-ng-mod-tovik.\n")
    assert our_mounts() == []


@pytest.mark.parametrize("prefix", PREFIXES)
def test_russian_help_without_the_platform_modules(world, stages, prefix):
    # Read before the platform is installed, from the catalogue of the
    # prefix.
    result = run_installed(world, stages[prefix], prefix, "--help", locale="ru_RU.UTF-8",
                           PYTHONPATH="")
    assert (result.status, result.out, result.stderr) == (0, HELP_RU, b""), result


def test_russian_restart_failure(world, stages):
    world.group("files").event("files", "file-opened")
    result = run_installed(world, stages["/usr"], "/usr", "-E", "file-opened", "--disable",
                           locale="ru_RU.UTF-8", FAKE_SYSTEMCTL_STATUS="3")
    assert result.status == 1, result
    assert result.err == "".join(f"Не удалось перезапустить: {c} (exit status 3)\n"
                                 for c in RESTARTS)


@pytest.mark.parametrize("platform", [pytest.param({}, id="platform"),
                                      pytest.param({"PYTHONPATH": ""}, id="no-platform")])
def test_russian_help_under_a_latin1_locale(world, stages, locpath, platform):
    # Russian messages, a charset without Cyrillic: argparse's own output is
    # escaped, never an error.
    result = run_installed(world, stages["/usr"], "/usr", "--help", locale="en_US.ISO-8859-1",
                           LANGUAGE="ru", LOCPATH=locpath, **platform)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.stdout.startswith(USAGE.encode("latin-1", "backslashreplace"))


@pytest.mark.parametrize("prefix", PREFIXES)
@pytest.mark.parametrize("lang, heading", [("C.UTF-8", "NAME"), ("ru_RU.UTF-8", "ИМЯ")])
def test_man_finds_the_installed_page_of_the_language(stages, prefix, lang, heading):
    """`man 8 tovik-vigil` in the installed layout: the Russian page under a
    Russian locale, the English one otherwise."""
    proc = subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c", OVERLAY,
         system_files.lower_layers(stages[prefix], prefix), prefix, "man", "8", "tovik-vigil"],
        env={"PATH": "/usr/bin:/bin", "LANG": lang, "MANPAGER": "cat", "MANWIDTH": "80"},
        capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, ""), proc
    assert proc.stdout.splitlines()[2] == heading


@pytest.mark.parametrize("ghosts, summary", [
    (0, "Проблем не найдено."),
    (1, "Найдена 1 проблема."),
    (3, "Найдены 3 проблемы."),
    (5, "Найдено 5 проблем."),
    (11, "Найдено 11 проблем."),
    (21, "Найдена 21 проблема."),
])
def test_russian_check_config_with_plural_forms(world, stages, ghosts, summary):
    """Each registered event that no group directory holds is a problem."""
    world.group("files").event("files", "file-opened")
    for n in range(ghosts):
        world.registry["events"][f"ghost-{n:02d}"] = {"en": "g", "ru": "г"}
    result = run_installed(world, stages["/usr"], "/usr", "--check-config",
                           locale="ru_RU.UTF-8")
    lines = [f"событие ghost-{n:02d}: ни в одном каталоге групп нет файла его настроек "
             "по умолчанию\n" for n in range(ghosts)]
    assert (result.status, result.out, result.stderr) == (
        int(ghosts > 0), "".join(lines) + summary + "\n", b""), result
