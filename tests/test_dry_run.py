"""--dry-run: the checks and refusals of the real run, then what would
change, and nothing else: no setter, no import, no restart, no file of the
world written. The real run then does what the dry run said."""
import json

import pytest

from world import RESTARTS, PrivateFile

WOULD_RESTART = "Would restart syslog-ng and auditd\n"
NOTHING = "Nothing would change.\n"


def run(world, *args, **env):
    return world.run(*args, TOVIK_ARCH="x86_64", **env)


def snapshot(world):
    """Every file of the world with its bytes, and every directory."""
    return {str(p.relative_to(world.root)): None if p.is_dir() else p.read_bytes()
            for p in sorted(world.root.rglob("*"))}


@pytest.fixture
def imports(fleet):
    (fleet.root / "other.json").write_text('{"user-logout": {"enabled": "1"}}')
    assert run(fleet, "--export", "now.json").status == 0
    return fleet


# Command lines of changes, each with the text that its dry run prints.
DRY_RUNS = {
    "enable": (["-E", "user-logout", "-G", "accounts", "--enable"],
               "Would enable user-logout\n" + WOULD_RESTART),
    "enable-enabled": (["-E", "login-failed", "--enable"], NOTHING),
    "disable-disabled": (["-E", "user-logout", "user-logout", "--disable"], NOTHING),
    "disable-twice": (["-E", "login-failed", "login-failed", "--disable"],
                      "Would disable login-failed\n" + WOULD_RESTART),
    "priority": (["-E", "file-opened", "--priority", "notice"],
                 'Would set message-syslog-priority of file-opened from "info" to '
                 '"notice"\n' + WOULD_RESTART),
    # The configuration stays as it is, and the daemons are restarted all
    # the same.
    "priority-same": (["-E", "file-opened", "--priority", "info"], NOTHING + WOULD_RESTART),
    # The second time the event is set, the real run reads back what the
    # first stored: no change.
    "priority-twice": (["-E", "file-opened", "file-opened", "--priority", "notice"],
                       'Would set message-syslog-priority of file-opened from "info" to '
                       '"notice"\n' + WOULD_RESTART),
    "properties-twice": (["-E", "login-failed", "login-failed", "--properties", "threshold",
                          "attempts", '"many"'],
                         'Would set threshold/attempts of login-failed from 5 to "many"\n'
                         + WOULD_RESTART),
    "properties": (["-E", "file-opened", "--properties", "", "paths", '["/etc/gshadow"]'],
                   'Would set paths of file-opened from ["/etc/shadow"] to '
                   '["/etc/gshadow"]\n'
                   "Would set message-audit-rules of file-opened from "
                   '["-a always,exit -F arch=x86_64 -F path=/etc/shadow -S open,openat '
                   '-k /etc/shadow"] to ["-a always,exit -F arch=x86_64 -F '
                   'path=/etc/gshadow -S open,openat -k /etc/gshadow"]\n' + WOULD_RESTART),
    # The state that the real run's enable reads back is the one that its
    # --properties stored before.
    "properties-enabled-then-enable": (
        ["-E", "login-failed", "--properties", "", "enabled", '"0"', "--enable"],
        'Would set enabled of login-failed from "1" to "0"\n'
        "Would enable login-failed\n" + WOULD_RESTART),
    "properties-enabled-then-disable": (
        ["-E", "login-failed", "--properties", "", "enabled", '"0"', "--disable"],
        'Would set enabled of login-failed from "1" to "0"\n' + WOULD_RESTART),
    "unknown": (["-E", "nosuch", "--enable"], "Unknown event ID: nosuch\n" + NOTHING),
    "refused": (["-E", "file-opened", "--properties", "", "paths", '"etc"'],
                'Invalid VALUE: "etc" (path is not absolute)\n' + NOTHING),
    "import": (["--import", "other.json"], "Would import other.json\n" + WOULD_RESTART),
    "import-same": (["--import", "now.json"], NOTHING + WOULD_RESTART),
}


@pytest.mark.parametrize("args, out", DRY_RUNS.values(), ids=DRY_RUNS.keys())
def test_text_dry_run_says_what_would_change_and_changes_nothing(imports, args, out):
    before = snapshot(imports)
    result = run(imports, *args, "--dry-run")
    assert (result.status, result.out, result.stderr) == (0, out, b""), result
    assert (result.changes, result.restarts, result.pager) == ([], [], None)
    assert snapshot(imports) == before


@pytest.mark.parametrize("args, out", DRY_RUNS.values(), ids=DRY_RUNS.keys())
def test_json_dry_run_predicts_the_real_run(imports, args, out):
    before = snapshot(imports)
    dry = run(imports, *args, "--dry-run", "--json")
    assert (dry.changes, dry.restarts) == ([], [])
    assert snapshot(imports) == before
    predicted = json.loads(dry.stdout)
    assert predicted["dry_run"] is True
    # What the text says in words.
    assert predicted["changed"] is (NOTHING not in out)
    assert predicted["restart"]["done"] is False

    real = run(imports, *args, "--json")
    done = json.loads(real.stdout)
    assert (dry.status, done["dry_run"]) == (real.status, False)
    for key in ("changed", "changes", "unknown", "refused"):
        assert predicted[key] == done[key], key
    assert predicted["restart"]["needed"] == done["restart"]["needed"]
    assert real.restarts == (RESTARTS if done["restart"]["needed"] else [])


def test_dry_run_of_an_import_exports_to_a_temporary_file_and_removes_it(imports, tmp_path):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    result = run(imports, "--import", "now.json", "--dry-run", TMPDIR=str(scratch))
    assert result.status == 0, result
    # Compared with what an export gives now; the file to import is read
    # once, and no copy of it is made for a manager that is not called.
    exports = [c for c in result.calls if c[0].startswith("TovikConfigManager.")]
    assert exports == [["TovikConfigManager.export_config", PrivateFile("now.json", scratch)]]
    assert list(scratch.iterdir()) == []


@pytest.mark.parametrize("output", [[], ["--json"]], ids=["text", "json"])
def test_dry_run_of_an_import_of_a_missing_file_calls_no_manager(fleet, output):
    # Refused as the real run refuses it.
    line = "Cannot import nosuch.json: No such file or directory"
    result = run(fleet, "--import", "nosuch.json", "--dry-run", *output)
    real = run(fleet, "--import", "nosuch.json", *output)
    for r in (result, real):
        assert (r.status, r.stderr) == (1, b""), r
        assert not [c for c in r.calls if c[0].startswith("TovikConfigManager.")], r
        assert (r.changes, r.restarts) == ([], [])
    if output:
        for r, dry in ((result, True), (real, False)):
            report = json.loads(r.stdout)
            assert (report["dry_run"], report["changes"], report["refused"],
                    report["restart"]["needed"]) == (dry, [], line, False)
    else:
        assert (result.out, real.out) == (line + "\nNothing would change.\n", line + "\n")
    assert not (fleet.root / "run" / "restart-pending").exists()


def test_dry_run_without_restart_says_no_restart(fleet):
    result = run(fleet, "-E", "user-logout", "--enable", "--dry-run", "--no-restart")
    assert (result.status, result.out, result.stderr) == (
        0, "Would enable user-logout\n", b""), result
    assert not (fleet.root / "run").exists()
    result = run(fleet, "-E", "login-failed", "--enable", "--dry-run", "--no-restart")
    assert (result.status, result.out, result.stderr) == (0, NOTHING, b""), result


def test_dry_run_of_a_registry_that_fails_fails_as_the_real_run(fleet):
    fleet.registry["fail"] = [["is_event_enabled", "user-logout"]]
    result = run(fleet, "-E", "user-logout", "--enable", "--dry-run")
    assert result.status == 1 and b"RegistryError" in result.stderr, result
    assert (result.changes, result.restarts) == ([], [])
