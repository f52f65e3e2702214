"""Import and export of the whole event configuration (--import, --export)
through the configuration manager."""
import json

import pytest

from world import RESTARTS

CONFIG = {"file-opened": {"enabled": "1", "paths": ["/etc/shadow"]},
          "user-login": {"enabled": "0", "message": {"template": "вход ${user}"}}}


@pytest.fixture
def configured(world):
    world.group("files").event("files", "file-opened", {"enabled": "0"})
    world.group("accounts").event("accounts", "user-login", {"enabled": "1"})
    world.current(CONFIG)
    (world.root / "sub").mkdir()
    return world


def manager_calls(result):
    return [c for c in result.calls if c[0].startswith("TovikConfigManager.")]


# Plain, relative with spaces, and not normalised: the manager gets each as
# typed.
PATHS = ["in.json", "saved conf.json", "sub/../saved conf.json", "./sub/x"]


@pytest.mark.parametrize("path", PATHS)
def test_export_writes_the_configuration_and_restarts_nothing(configured, path):
    r = configured.run("--export", path)
    assert (r.status, r.stdout, r.stderr) == (0, b"", b"")
    assert manager_calls(r) == [["TovikConfigManager.export_config", path]]
    assert r.changes == [] and r.restarts == []
    assert json.loads((configured.root / path).read_text(encoding="utf-8")) == CONFIG


@pytest.mark.parametrize("path", PATHS)
def test_import_replaces_the_configuration_then_restarts(configured, path):
    imported = {"user-login": {"enabled": "1"}}
    (configured.root / path).write_text(json.dumps(imported), encoding="utf-8")
    r = configured.run("--import", path)
    assert (r.status, r.stdout, r.stderr) == (0, b"", b"")
    assert r.changes == [["TovikConfigManager.import_config", path]]
    assert r.restarts == RESTARTS
    assert configured.current_config() == imported


def test_import_restarts_whatever_the_file_held(configured):
    (configured.root / "empty.json").write_text("{}")
    r = configured.run("--import", "empty.json")
    assert r.status == 0
    assert r.restarts == RESTARTS
    assert configured.current_config() == {}


@pytest.mark.parametrize("content, error", [
    (None, "FileNotFoundError"),
    ("[1, 2]", "not a JSON object"),
    ("{", "not a JSON object"),
], ids=["missing-file", "array", "broken-json"])
def test_failed_import_changes_and_restarts_nothing(configured, content, error):
    if content is not None:
        (configured.root / "bad.json").write_text(content)
    r = configured.run("--import", "bad.json")
    assert (r.status, r.stdout) == (1, b"")
    assert error in r.err
    assert r.changes == [["TovikConfigManager.import_config", "bad.json"]]
    assert r.restarts == []
    assert configured.current_config() == CONFIG


def test_failed_export_ends_with_status_1(configured):
    r = configured.run("--export", "no-such-dir/out.json")
    assert (r.status, r.stdout) == (1, b"")
    assert "FileNotFoundError" in r.err
    assert r.restarts == []


def test_export_then_import_brings_the_configuration_back(configured):
    assert configured.run("--export", "backup.json").status == 0
    r = configured.run("-E", "file-opened", "--properties", "", "paths", '["/etc/gshadow"]')
    assert r.status == 0
    assert configured.current_config()["file-opened"]["paths"] == ["/etc/gshadow"]
    r = configured.run("--import", "backup.json")
    assert r.status == 0 and r.restarts == RESTARTS
    assert configured.current_config() == CONFIG


def test_export_through_the_class_needs_no_object(configured):
    r = configured.python("""
        from tovik_vigil.vigil import TovikVigil
        TovikVigil.export_config("by class.json")
        TovikVigil.export_config(file_path="by keyword.json")
    """)
    assert r.status == 0, r
    # No object was made: the registry was not asked for anything.
    assert r.calls == [["TovikConfigManager.export_config", "by class.json"],
                       ["TovikConfigManager.export_config", "by keyword.json"]]
    for name in ("by class.json", "by keyword.json"):
        assert json.loads((configured.root / name).read_text(encoding="utf-8")) == CONFIG


def test_restart_mark_follows_a_returned_import_only(configured):
    (configured.root / "good.json").write_text("{}")
    r = configured.python("""
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=None, group_id_list=None)
        vigil.export_config("through object.json")
        print(vigil._TovikVigil__need_daemon_restart)
        try:
            vigil.import_config("missing.json")
        except FileNotFoundError:
            print("failed", vigil._TovikVigil__need_daemon_restart)
        vigil.import_config("good.json")
        print(vigil._TovikVigil__need_daemon_restart)
    """)
    assert (r.status, r.out) == (0, "False\nfailed False\nTrue\n"), r
    assert (configured.root / "through object.json").exists()


def test_export_to_standard_output(configured, tmp_path):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    assert configured.run("--export", "file.json").status == 0
    r = configured.run("--export", "-", TMPDIR=str(scratch))
    assert (r.status, r.stderr) == (0, b""), r
    # The very bytes of an export to a file, through a temporary file of
    # our own, which is gone afterwards.
    assert r.stdout == (configured.root / "file.json").read_bytes()
    [export] = manager_calls(r)
    assert export[0] == "TovikConfigManager.export_config"
    assert export[1].startswith(f"{scratch}/tovik-vigil-export.")
    assert list(scratch.iterdir()) == [] and not (configured.root / "-").exists()
    assert r.changes == [] and r.restarts == []


def test_failed_export_to_standard_output_leaves_no_file(configured, tmp_path):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    configured.registry["fail"] = [["TovikConfigManager.export_config"]]
    r = configured.run("--export", "-", TMPDIR=str(scratch))
    assert (r.status, r.stdout) == (1, b""), r
    assert "RegistryError" in r.err
    assert list(scratch.iterdir()) == []


# --- the audit rules of an exported file ---------------------------------------

SHADOW = "/etc/shadow"
OPEN_B64 = f"-a always,exit -F arch=b64 -F path={SHADOW} -S open,openat -k {SHADOW}"
WATCH = "-w /etc/passwd -p wa -k /etc/passwd"
LOADS = "auditctl would not load the audit rule"


def exported(rules):
    """An exported configuration whose file events store `rules`."""
    return {**CONFIG, **{event_id: {"enabled": "1", "message-audit-rules": texts}
                         for event_id, texts in rules.items()}}


# The rules of one file, and a line per rule that does not load here.
REFUSED_FILES = {
    "delete-all": ({"modifying-file": [WATCH, "-D"]},
                   [f'event modifying-file: {LOADS} "-D": auditctl cannot read the options '
                    "of the rule"]),
    "disable": ({"modifying-file": ["-e 0", WATCH]},
                [f'event modifying-file: {LOADS} "-e 0": auditctl cannot read the options '
                 "of the rule"]),
    "relative-watch": ({"modifying-directory": ["-w etc/ssh -p wa -k etc/ssh"]},
                       [f'event modifying-directory: {LOADS} "-w etc/ssh -p wa -k etc/ssh": '
                        "libaudit refuses the watch path"]),
    "trailing-slash-opened": (
        {"file-opened": ["-a always,exit -F arch=b64 -F path=/etc/ -S open,openat -k /etc/"]},
        [f'event file-opened: {LOADS} "-a always,exit -F arch=b64 -F path=/etc/ -S '
         'open,openat -k /etc/": the kernel refuses a path field that is relative or ends '
         'in "/", "/." or "/.."']),
    "duplicate-across-events": (
        {"modifying-file": [WATCH], "modifying-directory": [WATCH]},
        [f'event modifying-directory: the audit rule "{WATCH}" is also stored for event '
         "modifying-file; auditctl refuses it: Rule exists"]),
    "not-a-text-and-two-faults": (
        {"modifying-file": [WATCH, 7, WATCH], "file-opened": "-D"},
        # In the order of the file, where file-opened comes first.
        ['event file-opened: "message-audit-rules" is not a JSON array',
         "event modifying-file: the audit rule 7 is not a text",
         f'event modifying-file: the audit rule "{WATCH}" is also stored for event '
         "modifying-file; auditctl refuses it: Rule exists"]),
}


@pytest.mark.parametrize("rules, lines", REFUSED_FILES.values(), ids=REFUSED_FILES.keys())
def test_an_export_whose_rules_do_not_load_is_not_imported(configured, rules, lines):
    (configured.root / "in.json").write_text(json.dumps(exported(rules)))
    r = configured.run("--import", "in.json")
    assert (r.status, r.stderr) == (1, b""), r
    assert r.out == "".join(f"in.json: {line}\n" for line in lines) + \
        "Nothing imported from in.json.\n"
    assert r.changes == [] and r.restarts == []
    assert configured.current_config() == CONFIG


def test_an_export_of_another_machine_is_checked_for_this_one(configured):
    """The open rule of a ppc64le machine uses "open", which aarch64 has
    not; on x86_64 it loads."""
    (configured.root / "ppc64le.json").write_text(json.dumps(exported({"file-opened": [OPEN_B64]})))
    r = configured.run("--import", "ppc64le.json", TOVIK_ARCH="aarch64")
    assert (r.status, r.out) == (1, (
        f'ppc64le.json: event file-opened: {LOADS} "{OPEN_B64}": the machine has no system '
        "call 'open'\nNothing imported from ppc64le.json.\n"))
    assert r.changes == []
    r = configured.run("--import", "ppc64le.json", TOVIK_ARCH="x86_64")
    assert (r.status, r.out, r.restarts) == (0, "", RESTARTS)
    assert configured.current_config() == exported({"file-opened": [OPEN_B64]})


def test_rules_of_other_events_and_the_filesystem_are_not_judged(configured):
    """Only the rule texts of the file events: a watch in a directory that
    does not exist here is imported (--check-config reports it), and the
    rules of another event are its own business."""
    content = exported({"modifying-file": ["-w /no/such/dir/file -p wa -k /no/such/dir/file"]})
    content["user-login"]["message-audit-rules"] = ["-D"]
    (configured.root / "in.json").write_text(json.dumps(content))
    r = configured.run("--import", "in.json")
    assert (r.status, r.out, r.restarts) == (0, "", RESTARTS)
    assert configured.current_config() == content
