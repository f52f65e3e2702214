"""Import and export of the whole event configuration (--import, --export)
through the configuration manager."""
import json
import os
import re

import pytest

from world import LAUNCHER, RESTARTS, PrivateFile

CONFIG = {"file-opened": {"enabled": "1", "paths": ["/etc/shadow"]},
          "user-login": {"enabled": "0", "message": {"template": "вход ${user}"}}}


@pytest.fixture
def configured(world, tmp_path):
    world.group("files").event("files", "file-opened", {"enabled": "0"})
    world.group("accounts").event("accounts", "user-login", {"enabled": "1"})
    world.current(CONFIG)
    (world.root / "sub").mkdir()
    # $TMPDIR of the runs, where the directories of their own go.
    world.tmp = tmp_path / "tmp"
    world.tmp.mkdir()
    return world


def run(world, *args, **env):
    """A run with $TMPDIR in the test's directory: where the manager's file
    lay is gone afterwards."""
    result = world.run(*args, TMPDIR=str(world.tmp), **env)
    assert list(world.tmp.iterdir()) == [], result
    return result


def manager_calls(result):
    return [c for c in result.calls if c[0].startswith("TovikConfigManager.")]


def leftovers(world):
    """The files of their own that exports left beside FILE."""
    return sorted(str(p.relative_to(world.root)) for p in world.root.rglob(".*.??????"))


# Plain, relative with spaces, and not normalised: the manager's file lies
# in the directory of each as typed.
PATHS = ["in.json", "saved conf.json", "sub/../saved conf.json", "./sub/x"]


@pytest.mark.parametrize("path", PATHS)
def test_export_writes_the_configuration_and_restarts_nothing(configured, path):
    # The manager writes a file of the same name in a directory of the run's
    # own, which is gone afterwards.
    r = run(configured, "--export", path)
    assert (r.status, r.stdout, r.stderr) == (0, b"", b"")
    assert manager_calls(r) == [["TovikConfigManager.export_config",
                                 PrivateFile(os.path.basename(path), configured.tmp)]]
    assert r.changes == [] and r.restarts == []
    assert json.loads((configured.root / path).read_text(encoding="utf-8")) == CONFIG
    assert leftovers(configured) == []


@pytest.mark.parametrize("length", [248, 255])
def test_names_as_long_as_the_system_takes(configured, length):
    # The files of the utility's own have short names of their own: FILE's
    # name may be as long as a name can be.
    name = "n" * (length - 5) + ".json"
    r = run(configured, "--export", name)
    assert (r.status, r.stdout, r.stderr) == (0, b"", b""), r
    assert json.loads((configured.root / name).read_text()) == CONFIG
    configured.current({})
    r = run(configured, "--import", name)
    assert (r.status, r.stdout, r.stderr, r.restarts) == (0, b"", b"", RESTARTS), r
    assert configured.current_config() == CONFIG
    assert leftovers(configured) == []


def test_a_name_longer_than_the_system_takes(configured):
    r = run(configured, "--export", "n" * 256)
    assert (r.status, r.stdout) == (1, b""), r
    assert r.err.splitlines()[-1].startswith("OSError: [Errno 36] File name too long: ")
    assert (manager_calls(r), r.restarts) == ([], [])


def test_export_replaces_the_old_file_in_one_rename(configured):
    old = configured.root / "out.json"
    old.write_text("the old export\n")
    kept = configured.root / "kept.json"
    os.link(old, kept)
    r = run(configured, "--export", "out.json")
    assert r.status == 0, r
    assert json.loads(old.read_text(encoding="utf-8")) == CONFIG
    # A new file took the name; the old one was not written into.
    assert kept.read_text() == "the old export\n"
    assert leftovers(configured) == []


def test_export_that_fails_leaves_the_old_file(configured):
    (configured.root / "out.json").write_text("the old export\n")
    configured.registry["fail"] = [["TovikConfigManager.export_config"]]
    r = run(configured, "--export", "out.json")
    assert r.status == 1 and "RegistryError" in r.err, r
    assert (configured.root / "out.json").read_text() == "the old export\n"
    assert leftovers(configured) == []


@pytest.mark.parametrize("path", PATHS)
def test_import_replaces_the_configuration_then_restarts(configured, path):
    # The manager imports a copy of the file, of the same name, in a
    # directory of the run's own, which is gone afterwards.
    imported = {"user-login": {"enabled": "1"}}
    (configured.root / path).write_text(json.dumps(imported), encoding="utf-8")
    r = run(configured, "--import", path)
    assert (r.status, r.stdout, r.stderr) == (0, b"", b"")
    assert r.changes == [["TovikConfigManager.import_config",
                          PrivateFile(os.path.basename(path), configured.tmp)]]
    assert r.restarts == RESTARTS
    assert configured.current_config() == imported


def test_import_restarts_whatever_the_file_held(configured):
    (configured.root / "empty.json").write_text("{}")
    r = configured.run("--import", "empty.json")
    assert r.status == 0
    assert r.restarts == RESTARTS
    assert configured.current_config() == {}


@pytest.mark.parametrize("output", [[], ["--json"]], ids=["text", "json"])
@pytest.mark.parametrize("content, error", [
    ("[1, 2]", "not a JSON object"),
    ("{", "not a JSON object"),
], ids=["array", "broken-json"])
def test_failed_import_changes_and_restarts_nothing(configured, content, error, output):
    # The manager reports the file, whatever the output format; the report
    # of --json says it too, with nothing imported.
    (configured.root / "bad.json").write_text(content)
    r = run(configured, "--import", "bad.json", *output)
    assert r.status == 1
    if output:
        report = json.loads(r.stdout)
        assert (report["changed"], report["changes"], report["restart"]["done"]) == (
            False, [], False)
        assert error in report["error"]
    else:
        assert r.stdout == b""
    assert error in r.err
    assert r.changes == [["TovikConfigManager.import_config",
                          PrivateFile("bad.json", configured.tmp)]]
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
    assert r.calls == [["TovikConfigManager.export_config", PrivateFile(name)]
                       for name in ("by class.json", "by keyword.json")]
    for name in ("by class.json", "by keyword.json"):
        assert json.loads((configured.root / name).read_text(encoding="utf-8")) == CONFIG


def test_restart_mark_follows_a_returned_import_only(configured):
    (configured.root / "good.json").write_text("{}")
    (configured.root / "bad.json").write_text("[]")
    r = configured.python("""
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=None, group_id_list=None)
        vigil.export_config("through object.json")
        print(vigil._TovikVigil__need_daemon_restart)
        vigil.import_config("missing.json")
        print("refused", vigil._TovikVigil__need_daemon_restart)
        try:
            vigil.import_config("bad.json")
        except ValueError:
            print("failed", vigil._TovikVigil__need_daemon_restart)
        vigil.import_config("good.json")
        print(vigil._TovikVigil__need_daemon_restart)
    """)
    assert (r.status, r.out) == (0, "False\nCannot import missing.json: No such file or "
                                    "directory\nrefused False\nfailed False\nTrue\n"), r
    assert (configured.root / "through object.json").exists()


def test_export_to_standard_output(configured):
    assert configured.run("--export", "file.json").status == 0
    r = run(configured, "--export", "-")
    assert (r.status, r.stderr) == (0, b""), r
    # The very bytes of an export to a file, through a file of a directory
    # of the run's own, which is gone afterwards.
    assert r.stdout == (configured.root / "file.json").read_bytes()
    assert manager_calls(r) == [["TovikConfigManager.export_config",
                                 PrivateFile("standard-output", configured.tmp)]]
    assert not (configured.root / "-").exists()
    assert r.changes == [] and r.restarts == []


def test_failed_export_to_standard_output_leaves_no_file(configured):
    configured.registry["fail"] = [["TovikConfigManager.export_config"]]
    r = run(configured, "--export", "-")
    assert (r.status, r.stdout) == (1, b""), r
    assert "RegistryError" in r.err


# --- what an import reads -----------------------------------------------------

IMPORTED = {"user-login": {"enabled": "0"}}
LIMIT = 16 * 1024 * 1024  # the most that an import reads


def padded(size):
    """A configuration of exactly `size` bytes."""
    text = json.dumps(IMPORTED).encode()
    return text + b" " * (size - len(text))


def from_file(world, name):
    """A launcher that starts the run with the file `name` of the world as
    its standard input."""
    launcher = world.root / "from-file"
    launcher.write_text(f'#!/bin/sh\nexec "$REAL_LAUNCHER" "$@" < {name}\n')
    launcher.chmod(0o755)
    return {"launcher": "./from-file", "REAL_LAUNCHER": str(world.launcher_for(None))}


def plant_regular(world, content, name="in.json"):
    (world.root / name).write_bytes(content)
    return name


def plant_directory(world, content, name="in.json"):
    (world.root / name).mkdir()
    return name


def plant_fifo_without_writer(world, content, name="in.json"):
    os.mkfifo(world.root / name)
    return name


def plant_device(world, content, name="in.json"):
    # Root's own /dev/zero: read to the end it would never end.
    os.mknod(world.root / name, 0o20600, os.makedev(1, 5))
    return name


# (what stands at FILE, its content, the FILE given, standard input (bytes
# or the name of a file of the world), the line of the refusal or None for
# an import)
IMPORTS = {
    "pipe-through-dash": (None, None, "-", json.dumps(IMPORTED).encode(), None),
    # The same bytes are judged wherever they come from.
    "pipe-through-dash-rule-refused": (
        None, None, "-", json.dumps({"modifying-file": {"message-audit-rules": ["-D"]}}).encode(),
        f'-: event modifying-file: auditctl would not load the audit rule "-D": auditctl '
        "cannot read the options of the rule\nNothing imported from -."),
    "file-through-dash": (plant_regular, json.dumps(IMPORTED).encode(), "-", "in.json", None),
    "pipe-through-dev-stdin": (None, None, "/dev/stdin", json.dumps(IMPORTED).encode(),
                               "Cannot import /dev/stdin: it is not a regular file"),
    "file-through-dev-stdin": (plant_regular, json.dumps(IMPORTED).encode(), "/dev/stdin",
                               "in.json", None),
    "fifo-without-writer": (plant_fifo_without_writer, None, "in.json", None,
                            "Cannot import in.json: it is not a regular file"),
    "device": (plant_device, None, "in.json", None,
               "Cannot import in.json: it is not a regular file"),
    "directory": (plant_directory, None, "in.json", None,
                  "Cannot import in.json: it is not a regular file"),
    "missing": (None, None, "in.json", None,
                "Cannot import in.json: No such file or directory"),
    "16-MiB": (plant_regular, padded(LIMIT), "in.json", None, None),
    "16-MiB-and-1": (plant_regular, padded(LIMIT + 1), "in.json", None,
                     "Cannot import in.json: it is larger than 16 MiB"),
    "16-MiB-and-1-through-dash": (None, None, "-", padded(LIMIT + 1),
                                  "Cannot import -: it is larger than 16 MiB"),
}


@pytest.mark.parametrize("plant, content, name, stdin, refusal", IMPORTS.values(),
                         ids=IMPORTS.keys())
def test_what_an_import_reads(configured, plant, content, name, stdin, refusal):
    # Read once, without waiting for a writer or reading a device: a
    # refusal is one line, and nothing is changed, restarted or marked.
    before = configured.config.read_bytes()
    if plant:
        plant(configured, content)
    options = {"stdin": stdin} if isinstance(stdin, bytes) else {}
    if isinstance(stdin, str):
        options = from_file(configured, stdin)
    r = run(configured, "--import", name, timeout=30, **options)
    if refusal is None:
        assert (r.status, r.stdout, r.stderr) == (0, b"", b""), r
        assert r.changes == [["TovikConfigManager.import_config", PrivateFile(
            "standard-input" if name == "-" else os.path.basename(name), configured.tmp)]]
        assert r.restarts == RESTARTS
        assert configured.current_config() == IMPORTED
        return
    assert (r.status, r.out, r.stderr) == (1, refusal + "\n", b""), r
    assert (manager_calls(r), r.restarts) == ([], [])
    assert configured.config.read_bytes() == before
    assert not (configured.root / "run" / "restart-pending").exists()


@pytest.mark.parametrize("option", ["--json", "--dry-run"])
def test_standard_input_is_read_once_for_the_report(configured, option):
    # The report compares what was read with what an export gives now; the
    # manager then imports those same bytes.
    r = run(configured, "--import", "-", option, stdin=json.dumps(IMPORTED).encode())
    assert (r.status, r.stderr) == (0, b""), r
    if option == "--json":
        report = json.loads(r.stdout)
        assert report["changes"] == [{"event": None, "setting": "import", "before": None,
                                      "after": "-"}]
        assert configured.current_config() == IMPORTED
    else:
        assert r.out == ("Would import -\n"
                         "Would restart syslog-ng and auditd\n")
        assert configured.current_config() == CONFIG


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
    # The rules file that auditd loads would hold "-D" on a line of its own.
    "line-feed-before-delete-all": (
        {"modifying-file": [WATCH + "\n-D"]},
        [f'event modifying-file: {LOADS} "{WATCH}\\n-D": the rule holds a line feed, and a '
         "rules file would take what follows it for another rule"]),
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


RULE_EXISTS = (f'in.json: event modifying-directory: the audit rule "{WATCH}" is also stored '
               "for event modifying-file; auditctl refuses it: Rule exists\n"
               "Nothing imported from in.json.\n")

# (what modifying-file keeps stored: its default and current settings; the
# file imported; the output)
KEPT_RULES = {
    # The file does not name modifying-file: it keeps its rule.
    "default-of-an-event-not-named": (
        {"message-audit-rules": [WATCH]}, None,
        {"modifying-directory": {"message-audit-rules": [WATCH]}}, RULE_EXISTS),
    "current-of-an-event-not-named": (
        {}, {"message-audit-rules": [WATCH]},
        {"modifying-directory": {"message-audit-rules": [WATCH]}}, RULE_EXISTS),
    # Named without rules, it keeps those of its defaults.
    "default-of-an-event-named-without-rules": (
        {"message-audit-rules": [WATCH]}, {"message-audit-rules": []},
        {"modifying-file": {"enabled": "1"},
         "modifying-directory": {"message-audit-rules": [WATCH]}}, RULE_EXISTS),
    # Given other rules, it keeps none of the old ones.
    "replaced-by-the-file": (
        {"message-audit-rules": [WATCH]}, None,
        {"modifying-file": {"message-audit-rules": []},
         "modifying-directory": {"message-audit-rules": [WATCH]}}, ""),
}


@pytest.mark.parametrize("default, current, content, out", KEPT_RULES.values(),
                         ids=KEPT_RULES.keys())
def test_an_import_is_judged_with_the_rules_that_stay(configured, default, current, content,
                                                      out):
    # auditd stops at a rule that it has loaded before ("Rule exists"):
    # the configuration after the import holds no rule twice.
    configured.event("files", "modifying-file", default)
    configured.event("files", "modifying-directory", {})
    configured.current({**CONFIG, **({} if current is None else {"modifying-file": current})})
    before = configured.config.read_bytes()
    (configured.root / "in.json").write_text(json.dumps(content))
    r = run(configured, "--import", "in.json")
    assert (r.out, r.stderr) == (out, b""), r
    if out:
        assert (r.status, r.changes, r.restarts) == (1, [], [])
        assert configured.config.read_bytes() == before
    else:
        assert (r.status, r.restarts) == (0, RESTARTS)
        assert configured.current_config() == content


def test_rules_kept_that_cannot_be_read_do_not_stop_an_import(configured):
    # The import may be what puts a broken current configuration right.
    configured.event("files", "modifying-file", {"message-audit-rules": [WATCH]})
    configured.current("{broken")
    (configured.root / "in.json").write_text(json.dumps(CONFIG))
    r = run(configured, "--import", "in.json")
    assert (r.status, r.out, r.stderr, r.restarts) == (0, "", b"", RESTARTS), r
    assert configured.current_config() == CONFIG


def test_an_export_of_another_machine_is_checked_for_this_one(configured):
    """The open rule of a ppc64le machine uses "open", which aarch64 has
    not; on x86_64 it loads."""
    (configured.root / "ppc64le.json").write_text(json.dumps(exported({"file-opened": [OPEN_B64]})))
    r = configured.run("--import", "ppc64le.json", TOVIK_ARCH="aarch64")
    assert (r.status, r.out) == (1, (
        f'ppc64le.json: event file-opened: {LOADS} "{OPEN_B64}": the machine \'aarch64\' has '
        "no system call 'open'\nNothing imported from ppc64le.json.\n"))
    assert r.changes == []
    r = configured.run("--import", "ppc64le.json", TOVIK_ARCH="x86_64")
    assert (r.status, r.out, r.restarts) == (0, "", RESTARTS)
    assert configured.current_config() == exported({"file-opened": [OPEN_B64]})


# An export of each machine: its open rule, as the utility makes it there.
MACHINE_RULES = {
    "aarch64": f"-a always,exit -F arch=aarch64 -F path={SHADOW} -S openat -k {SHADOW}",
    "armv7l": f"-a always,exit -F arch=armv7l -F path={SHADOW} -S open,openat -k {SHADOW}",
    "i686": f"-a always,exit -F arch=b32 -F path={SHADOW} -S open,openat -k {SHADOW}",
    "x86_64": f"-a always,exit -F arch=x86_64 -F path={SHADOW} -S open,openat -k {SHADOW}",
}


# (exported on, imported on, whose rule never matches there): the kernel
# loads a rule for any machine that libaudit knows, and then it matches
# only the processes of that machine; a 64-bit machine runs those of its
# 32-bit partner too.
@pytest.mark.parametrize("made, here, other", [
    ("aarch64", "x86_64", "aarch64"),
    ("armv7l", "x86_64", "armv7l"),
    ("x86_64", "aarch64", "x86_64"),
    ("aarch64", "armv7l", "aarch64"),
    ("aarch64", "aarch64", None),
    ("armv7l", "aarch64", None),
    ("i686", "x86_64", None),
], ids=lambda v: str(v))
def test_an_export_for_another_machine_is_not_imported(configured, made, here, other):
    rule = MACHINE_RULES[made]
    (configured.root / "in.json").write_text(json.dumps(exported({"file-opened": [rule]})))
    r = configured.run("--import", "in.json", TOVIK_ARCH=here)
    if other is None:
        assert (r.status, r.out, r.restarts) == (0, "", RESTARTS), r
        return
    assert (r.status, r.stderr) == (1, b""), r
    assert r.out == (f'in.json: event file-opened: the audit rule "{rule}" is for another '
                     f"machine ({other!r}) than this one ({here!r}); it would never match "
                     "here\nNothing imported from in.json.\n")
    assert r.changes == [] and r.restarts == []
    assert configured.current_config() == CONFIG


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


# --- the files that root reads and writes ------------------------------------

NOBODY = 65534  # the user "nobody", and the group "nogroup"

# (mode, owner, group, SUDO_UID, the reason given); the file holds a valid
# configuration each time.
IMPORT_REFUSALS = {
    "writable-by-others": (0o646, 0, 0, None, "it is writable by other users"),
    "writable-by-others-only": (0o602, 0, 0, None, "it is writable by other users"),
    "writable-by-a-group": (0o664, 0, NOBODY, None, "it is writable by the group nogroup"),
    "owned-by-another": (0o644, NOBODY, 0, None, "it belongs to the user nobody"),
    "owned-by-another-than-sudo": (0o644, NOBODY, 0, "1000", "it belongs to the user nobody"),
    "sudo-uid-not-a-number": (0o644, NOBODY, 0, "nobody", "it belongs to the user nobody"),
    "owner-without-a-name": (0o644, 4242, 0, None, "it belongs to the user 4242"),
}


def import_file(world, mode, owner, group, name="in.json"):
    path = world.root / name
    path.write_text('{"user-login": {"enabled": "1"}}')
    os.chown(path, owner, group)
    path.chmod(mode)
    return path


@pytest.mark.parametrize("mode, owner, group, sudo_uid, reason", IMPORT_REFUSALS.values(),
                         ids=IMPORT_REFUSALS.keys())
def test_import_of_a_file_that_others_could_write_is_refused(configured, mode, owner, group,
                                                             sudo_uid, reason):
    import_file(configured, mode, owner, group)
    before = configured.config.read_bytes()
    r = configured.run("--import", "in.json", SUDO_UID=sudo_uid)
    assert (r.status, r.stdout, r.stderr) == (1, f"Cannot import in.json: {reason}\n".encode(),
                                              b""), r
    assert (manager_calls(r), r.changes, r.restarts) == ([], [], [])
    assert configured.config.read_bytes() == before


# The file that a link leads to, (mode, owner), and the refusal of an
# import through the link (None: imported). The link itself is root's, with
# the mode 0777 of every link.
LINKED_IMPORTS = {
    "writable-by-others": (0o666, 0, "it is writable by other users"),
    "owned-by-another": (0o644, NOBODY, "it belongs to the user nobody"),
    "root-only": (0o644, 0, None),
}


@pytest.mark.parametrize("mode, owner, reason", LINKED_IMPORTS.values(),
                         ids=LINKED_IMPORTS.keys())
def test_import_refusal_looks_at_the_file_a_link_leads_to(configured, mode, owner, reason):
    import_file(configured, mode, owner, 0, name="target.json")
    (configured.root / "in.json").symlink_to("target.json")
    before = configured.config.read_bytes()
    r = configured.run("--import", "in.json")
    if reason is not None:
        assert (r.status, r.stdout) == (1, f"Cannot import in.json: {reason}\n".encode()), r
        assert (manager_calls(r), r.changes, r.restarts) == ([], [], [])
        assert configured.config.read_bytes() == before
    else:
        assert (r.status, r.stdout, r.stderr) == (0, b"", b""), r
        # The copy of the file it leads to bears the name given.
        assert r.changes == [["TovikConfigManager.import_config", PrivateFile("in.json")]]
        assert configured.current_config() == {"user-login": {"enabled": "1"}}


# (mode, owner, group, SUDO_UID)
IMPORTS_TAKEN = {
    "root-only": (0o600, 0, 0, None),
    "readable-by-all": (0o644, 0, 0, None),
    "writable-by-root-group": (0o664, 0, 0, None),
    "owned-by-sudo-user": (0o644, NOBODY, 0, str(NOBODY)),
}


@pytest.mark.parametrize("mode, owner, group, sudo_uid", IMPORTS_TAKEN.values(),
                         ids=IMPORTS_TAKEN.keys())
def test_import_of_a_file_only_root_or_the_sudo_user_could_write(configured, mode, owner, group,
                                                                  sudo_uid):
    import_file(configured, mode, owner, group)
    r = configured.run("--import", "in.json", SUDO_UID=sudo_uid)
    assert (r.status, r.stdout, r.stderr) == (0, b"", b""), r
    assert r.changes == [["TovikConfigManager.import_config", PrivateFile("in.json")]]
    assert r.restarts == RESTARTS
    assert configured.current_config() == {"user-login": {"enabled": "1"}}


def plant_link(world, path):
    (world.root / "elsewhere").write_text("not for the export\n")
    path.symlink_to(world.root / "elsewhere")


def plant_dangling_link(world, path):
    path.symlink_to(world.root / "nowhere")


def plant_fifo(world, path):
    os.mkfifo(path)


# (what stands at FILE, the reason given)
EXPORT_REFUSALS = {
    "link": (plant_link, "it is a symbolic link"),
    "dangling-link": (plant_dangling_link, "it is a symbolic link"),
    "fifo": (plant_fifo, "it is not a regular file"),
}


@pytest.mark.parametrize("plant, reason", EXPORT_REFUSALS.values(), ids=EXPORT_REFUSALS.keys())
def test_export_over_what_is_not_a_regular_file_is_refused(configured, plant, reason):
    out = configured.root / "out.json"
    plant(configured, out)
    before = configured.config.read_bytes()
    r = configured.run("--export", "out.json")
    assert (r.status, r.stdout, r.stderr) == (
        1, f"Cannot export to out.json: {reason}\n".encode(), b""), r
    assert (manager_calls(r), r.changes, r.restarts) == ([], [], [])
    assert out.is_symlink() or out.is_fifo()
    assert not (configured.root / "nowhere").exists()
    if (configured.root / "elsewhere").exists():
        assert (configured.root / "elsewhere").read_text() == "not for the export\n"
    assert configured.config.read_bytes() == before
    assert leftovers(configured) == []


def test_export_is_on_the_disk_before_it_takes_the_name(configured, tmp_path):
    # A power cut just after the rename must not leave an empty file under
    # the name: the file of its own is synced to the disk before.
    trace = tmp_path / "trace"
    r = configured.run("-f", "-qq", "-y", "-o", str(trace),
                       "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                       str(LAUNCHER), "--export", "out.json", launcher="strace")
    assert (r.status, r.stdout, r.stderr) == (0, b"", b""), r
    lines = trace.read_text().splitlines()
    [renamed] = [i for i, line in enumerate(lines) if re.search(r' rename\w*\(.*"out\.json"', line)]
    temporary = re.search(r'"([^"]*)"', lines[renamed]).group(1)
    # The file of the export's own beside it.
    assert re.fullmatch(r"\.tovik-vigil\.[A-Za-z0-9]{6}", temporary), lines
    synced = [m.group(1) for m in (re.search(r" f(?:data)?sync\(\d+<(.*)>\)", line)
                                   for line in lines[:renamed]) if m]
    assert os.path.realpath(configured.root / temporary) in synced, lines


def test_export_file_is_created_for_root_alone(configured):
    # The manager writes into a file that only root can open, which then
    # takes the name: at no time can another user read the configuration.
    r = configured.python("""
        import os, stat
        from tovik_event_config_manager import config_manager
        from tovik_vigil.vigil import TovikVigil
        export = config_manager.TovikConfigManager.export_config
        def looking(file_path):
            print(oct(stat.S_IMODE(os.stat(file_path).st_mode)))
            export(file_path)
        config_manager.TovikConfigManager.export_config = staticmethod(looking)
        TovikVigil.export_config("out.json")
    """)
    assert (r.status, r.out) == (0, "0o600\n"), r
