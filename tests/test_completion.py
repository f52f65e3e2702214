"""Shell completion: requests made the way bash's completion script makes
them, answered by the real launcher against the world's registry."""
import subprocess

import pytest

from world import BUILD, FACILITIES, PRIORITIES, Result


@pytest.fixture
def registered(world):
    """Two groups, four events; one registered event has no settings file and
    one settings file belongs to no registered event."""
    (world.group("files").group("accounts")
     .event("files", "file-opened").event("files", "modifying-file")
     .event("files", "modifying-directory").event("accounts", "user-login")
     .event("files", "stray", register=False))
    world.registry["events"]["firewall-changed"] = {"en": "fw", "ru": "мэ"}
    return world


def complete(world, line):
    """The candidates for the cursor at the end of `line`, and the run."""
    answer = world.root / "completion.out"
    result = world.run(_ARGCOMPLETE="1", COMP_LINE=line, COMP_POINT=str(len(line)),
                       _ARGCOMPLETE_STDOUT_FILENAME=str(answer))
    assert result.status == 0, result
    text = answer.read_text(encoding="utf-8")
    answer.unlink()
    return (text.split("\v") if text else []), result


@pytest.mark.parametrize("line, candidates, registry_calls", [
    pytest.param("tovik-vigil -E ", ["file-opened", "modifying-file", "modifying-directory",
                                     "user-login", "firewall-changed"],
                 [["get_event_ids"]], id="every-event"),
    pytest.param("tovik-vigil -E modifying-", ["modifying-file", "modifying-directory"],
                 [["get_event_ids"]], id="event-prefix"),
    pytest.param("tovik-vigil --event-id user", ["user-login "],
                 [["get_event_ids"]], id="one-event-gets-a-space"),
    # IDs already on the line, in this occurrence of the option or an
    # earlier one, are not offered again; the other list does not count.
    pytest.param("tovik-vigil -E file-opened f", ["firewall-changed "],
                 [["get_event_ids"]], id="second-event-value"),
    pytest.param("tovik-vigil -E modifying-file file-opened modifying-",
                 ["modifying-directory "], [["get_event_ids"]], id="third-event-value"),
    pytest.param("tovik-vigil -E user-login -G files -E modifying-",
                 ["modifying-file", "modifying-directory"],
                 [["get_event_ids"]], id="repeated-option-other-list"),
    pytest.param("tovik-vigil --event-id file-opened -E modifying-file -E ",
                 ["modifying-directory", "user-login", "firewall-changed"],
                 [["get_event_ids"]], id="repeated-option"),
    pytest.param("tovik-vigil -E file-opened file-opened", [], [["get_event_ids"]],
                 id="given-event-in-full"),
    pytest.param("tovik-vigil -G files a", ["accounts "], [["get_group_ids"]],
                 id="second-group-value"),
    pytest.param("tovik-vigil -G accounts -E file-opened --group-id ", ["files "],
                 [["get_group_ids"]], id="repeated-group-option"),
    pytest.param("tovik-vigil -E nothing-like-it", [], [["get_event_ids"]], id="no-event"),
    pytest.param("tovik-vigil -G ", ["files", "accounts"], [["get_group_ids"]], id="every-group"),
    pytest.param("tovik-vigil -E file-opened --group-id a", ["accounts "],
                 [["get_group_ids"]], id="group-after-events"),
    pytest.param("tovik-vigil -G files --priority ", PRIORITIES, [], id="every-priority"),
    pytest.param("tovik-vigil -G files --priority w", ["warning "], [], id="priority-prefix"),
    pytest.param("tovik-vigil -E file-opened --facility ", FACILITIES, [], id="every-facility"),
    pytest.param("tovik-vigil --facility local", FACILITIES[-8:], [], id="facility-prefix"),
    pytest.param("tovik-vigil --facility s", ["syslog", "security", "solaris-cron"], [],
                 id="facility-s"),
    pytest.param("tovik-vigil --e", ["--event-id", "--enable", "--export"], [], id="options"),
    pytest.param("tovik-vigil --v", ["--version "], [], id="version-option"),
    pytest.param("tovik-vigil --ch", ["--check-config "], [], id="check-config"),
    pytest.param("tovik-vigil --j", ["--json "], [], id="json"),
    pytest.param("tovik-vigil -G files --d", ["--disable", "--dry-run"], [], id="dry-run"),
    pytest.param("tovik-vigil -G files --enable --n", ["--no-restart "], [], id="no-restart"),
    pytest.param("tovik-vigil --re", ["--restart "], [], id="restart"),
])
def test_candidates(registered, line, candidates, registry_calls):
    got, result = complete(registered, line)
    assert got == candidates
    # The registry is asked only for what is being completed, and nothing
    # is changed, shown or restarted.
    assert result.calls == registry_calls
    assert (result.stdout, result.pager, result.restarts) == (b"", None, [])


@pytest.mark.parametrize("option", ["--import", "--export"])
def test_file_names(world, option):
    saved = world.root / "saved"
    (saved / "old").mkdir(parents=True)
    (saved / "events.conf").write_text("{}")
    (saved / "events.json").write_text("{}")
    (saved / "other").write_text("{}")
    got, _ = complete(world, f"tovik-vigil {option} saved/")
    assert sorted(got) == ["saved/events.conf", "saved/events.json", "saved/old/",
                           "saved/other"]
    got, _ = complete(world, f"tovik-vigil {option} saved/events.j")
    assert got == ["saved/events.json "]
    # "-", standard input or output, beside the names of the directory.
    got, _ = complete(world, f"tovik-vigil {option} ")
    assert got[0] == "-" and "saved/" in got, got


def test_bash_completion_file(registered):
    """The generated bash script registers the launcher and asks it."""
    registered.save_registry()
    script = BUILD / "bash-completion" / "tovik-vigil"
    env = registered.env()
    env["PATH"] = f"{BUILD / 'bin'}:{env['PATH']}"
    shell = """
        source "$1"
        complete -p tovik-vigil
        COMP_LINE="tovik-vigil -E modifying-"; COMP_POINT=${#COMP_LINE}
        _python_argcomplete tovik-vigil
        printf '[%s]\\n' "${COMPREPLY[@]}"
    """
    proc = subprocess.run(["bash", "-c", shell, "bash", str(script)], env=env,
                          capture_output=True, text=True, cwd=registered.root, timeout=60)
    assert proc.returncode == 0, proc
    assert proc.stdout == ("complete -o bashdefault -o nospace -F _python_argcomplete tovik-vigil\n"
                           "[modifying-file]\n[modifying-directory]\n")


# --- what the line already holds -----------------------------------------------

LONG_OPTIONS = ["--help", "--version", "--event-id", "--group-id", "--enable", "--disable",
                "--properties", "--priority", "--facility", "--import", "--export",
                "--show-config", "--check-config", "--audit-rules", "--json", "--dry-run", "--no-restart",
                "--restart"]


def options_but(*left_out):
    return [o for o in LONG_OPTIONS if o not in left_out]


@pytest.fixture
def configured(registered):
    """Settings with sections, and a current configuration that adds a
    section and a parameter to one event and changes another's section."""
    registered.event("files", "file-opened", {
        "enabled": "1", "paths": [],
        "message": {"template": "t", "fields": {"host": True}},
        "syslog": {"priority": "info", "facility": "auth"}})
    registered.event("files", "modifying-file", {
        "enabled": "1", "message": "plain", "watch": {"recursive": False}})
    registered.current({"modifying-file": {"rate-limit": {"burst": 5}, "note": "x"},
                        "file-opened": {"message": {"level": 2}}})
    saved = registered.root / "saved"
    saved.mkdir()
    (saved / "events.json").write_text("{}")
    return registered


def bash_completes(world, line):
    """COMPREPLY for the cursor at the end of `line`, as bash's completion
    function for the launcher fills it (the installed completion script),
    and the run's traces."""
    world.save_registry()
    env = world.env()
    env["PATH"] = f"{BUILD / 'bin'}:{env['PATH']}"
    shell = """
        source "$1"
        COMP_LINE=$2; COMP_POINT=${#COMP_LINE}
        _python_argcomplete tovik-vigil
        printf '%s\\n' "${COMPREPLY[@]}"
    """
    proc = subprocess.run(["bash", "-c", shell, "bash", str(BUILD / "bash-completion" / "tovik-vigil"),
                           line], env=env, capture_output=True, cwd=world.root, timeout=60)
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    return [c for c in proc.stdout.decode("utf-8").split("\n")[:-1] if c]


@pytest.mark.parametrize("line, candidates", [
    # Options that the entry point would refuse beside those on the line
    # are not offered; an option given is not offered again unless it may
    # be repeated.
    pytest.param("tovik-vigil --", LONG_OPTIONS, id="empty-line"),
    pytest.param("tovik-vigil -G accounts --",
                 options_but("--properties", "--import", "--export", "--check-config",
                             "--audit-rules", "--restart"),
                 id="after-groups"),
    pytest.param("tovik-vigil -E file-opened --",
                 options_but("--import", "--export", "--check-config", "--restart"),
                 id="after-events"),
    pytest.param("tovik-vigil -G accounts -", ["-h", "--help", "-V", "--version", "-E",
                                                "--event-id", "-G", "--group-id", "--enable",
                                                "--disable", "--priority", "--facility",
                                                "--show-config", "--json", "--dry-run",
                                                "--no-restart"],
                 id="short-options-too"),
    pytest.param("tovik-vigil -G accounts --i", [], id="no-import-after-groups"),
    pytest.param("tovik-vigil -E file-opened --ex", [], id="no-export-after-events"),
    pytest.param("tovik-vigil -E file-opened --ch", [], id="no-check-after-events"),
    pytest.param("tovik-vigil --import saved/events.json --",
                 ["--help", "--version", "--json", "--dry-run", "--no-restart"],
                 id="after-import"),
    pytest.param("tovik-vigil --export saved/out.json --", ["--help", "--version"],
                 id="after-export"),
    pytest.param("tovik-vigil --import saved/events.json -",
                 ["-h", "--help", "-V", "--version", "--json", "--dry-run", "--no-restart"],
                 id="no-ids-after-import"),
    pytest.param("tovik-vigil --check-config -", ["--json "], id="only-json-after-check"),
    pytest.param("tovik-vigil --restart -", ["--json "], id="only-json-after-restart"),
    pytest.param("tovik-vigil --audit-rules -", ["-E", "--event-id", "--json"],
                 id="only-events-and-json-after-audit-rules"),
    pytest.param("tovik-vigil --audit-rules -E ",
                 ["file-opened", "modifying-file", "modifying-directory"],
                 id="only-file-events-after-audit-rules"),
    pytest.param("tovik-vigil --audit-rules -E modifying-file --", ["--event-id", "--json"],
                 id="after-audit-rules-and-events"),
    pytest.param("tovik-vigil -E file-opened --au", ["--audit-rules "],
                 id="audit-rules-after-events"),
    pytest.param("tovik-vigil --enable --au", [], id="no-audit-rules-after-a-change"),
    pytest.param("tovik-vigil --show-config -",
                 ["-E", "--event-id", "-G", "--group-id", "--json"],
                 id="only-ids-and-json-after-show-config"),
    pytest.param("tovik-vigil -G accounts --show-config --",
                 ["--event-id", "--group-id", "--json"], id="after-show-config-and-groups"),
    pytest.param("tovik-vigil -E file-opened -G files --sh", ["--show-config "],
                 id="show-config-after-events-and-groups"),
    pytest.param("tovik-vigil -G files --enable --sh", [], id="no-show-config-after-a-change"),
    pytest.param("tovik-vigil --json --",
                 options_but("--json", "--export"), id="after-json"),
    pytest.param("tovik-vigil --json --ex", [], id="no-export-after-json"),
    pytest.param("tovik-vigil --check-config ", ["--json "], id="only-json-after-check-no-prefix"),
    pytest.param("tovik-vigil --help --",
                 options_but("--help", "--show-config", "--check-config", "--audit-rules",
                             "--restart"),
                 id="after-help"),
    pytest.param("tovik-vigil --enable --",
                 options_but("--enable", "--disable", "--import", "--export", "--show-config",
                             "--check-config", "--audit-rules", "--restart"),
                 id="after-enable"),
    pytest.param("tovik-vigil -E file-opened --priority info --p", ["--properties "],
                 id="priority-given"),
    pytest.param("tovik-vigil -E file-opened --properties '' enabled '\"1\"' --",
                 options_but("--group-id", "--properties", "--import", "--export",
                             "--show-config", "--check-config", "--audit-rules", "--restart"),
                 id="after-properties"),
    pytest.param("tovik-vigil -E file-opened -G files --en", ["--enable "], id="events-and-groups"),
    # SECTION and PARAMETER: the names of the merged configuration of the
    # events given with -E, in ascending order; never file names. The top
    # level, the empty section, comes first, as the shell writes it.
    pytest.param("tovik-vigil -E file-opened --properties ", ["''", "message", "syslog"],
                 id="sections"),
    pytest.param("tovik-vigil -E file-opened modifying-file --properties ",
                 ["''", "message", "rate-limit", "syslog", "watch"],
                 id="sections-of-two-events"),
    pytest.param("tovik-vigil -E modifying-directory --properties ", ["'' "],
                 id="only-the-top-level"),
    pytest.param("tovik-vigil -E modifying-directory --properties '' ", ["enabled "],
                 id="parameter-after-the-empty-section"),
    # After an opening quote there is no empty word to offer.
    pytest.param("tovik-vigil -E file-opened --properties '", ["message", "syslog"],
                 id="sections-after-a-quote"),
    pytest.param("tovik-vigil -E modifying-file -E file-opened --properties s", ["syslog "],
                 id="section-prefix"),
    pytest.param("tovik-vigil -E file-opened --prop ", ["''", "message", "syslog"],
                 id="abbreviated-option"),
    pytest.param("tovik-vigil -E file-opened --properties message ",
                 ["fields", "level", "template"], id="parameters-of-a-section"),
    pytest.param("tovik-vigil -E file-opened modifying-file --properties '' ",
                 ["enabled", "message", "note", "paths"], id="top-level-parameters"),
    pytest.param("tovik-vigil -E file-opened --properties '' p", ["paths "],
                 id="parameter-prefix"),
    pytest.param("tovik-vigil -E modifying-file --properties message ", [],
                 id="parameter-is-no-section"),
    pytest.param("tovik-vigil -E file-opened --properties nosuch ", [], id="unknown-section"),
    pytest.param("tovik-vigil -E file-opened --properties message template ", [], id="value"),
    pytest.param("tovik-vigil --properties ", [], id="no-events"),
    pytest.param("tovik-vigil -E firewall-changed nosuch --properties ", [],
                 id="events-without-settings"),
    pytest.param("tovik-vigil -E firewall-changed file-opened --properties ",
                 ["''", "message", "syslog"], id="only-events-with-settings"),
    pytest.param("tovik-vigil -E file-opened --properties sa", [], id="no-file-names"),
    # File names for --import and --export.
    pytest.param("tovik-vigil --import saved/ev", ["saved/events.json "], id="import-file"),
    pytest.param("tovik-vigil --export sa", ["saved/"], id="export-directory"),
])
def test_bash_candidates(configured, line, candidates):
    assert bash_completes(configured, line) == candidates
    result = Result(subprocess.CompletedProcess([], 0, b"", b""), configured.root)
    assert (result.changes, result.pager, result.restarts) == ([], None, [])
