"""--audit-rules: the audit rules stored for the file events as the rules
file that auditd loads, in text and JSON, read only.

Whether the running kernel holds each rule ("loaded") is asked of the
kernel only in the kernel tests (test_audit_kernel.py): here the stand-ins
leave the kernel alone, and it is null."""
import json

import pytest

PASSWD = "-w /etc/passwd -p wa -k /etc/passwd"
SPACE = "-w /etc/my\\ file -p wa -k /etc/my\\ file"
SSH = "-w /etc/ssh -p wa -k /etc/ssh"
SHADOW = "-a always,exit -F arch=b64 -F path=/etc/shadow -S open,openat -k /etc/shadow"


@pytest.fixture
def files(world):
    """The three file events, registered in another order than the one in
    which their rules load; modifying-directory keeps its rule in its
    default settings, file-opened in the current configuration."""
    world.group("files").group("accounts")
    world.event("files", "file-opened")
    world.event("files", "modifying-directory", {"message-audit-rules": [SSH]})
    world.event("files", "modifying-file")
    world.event("accounts", "user-login", {"message-audit-rules": ["-w /home -p wa -k /home"]})
    world.current({"file-opened": {"paths": ["/etc/shadow"], "message-audit-rules": [SHADOW]}})
    return world


def rules_of(world, *args, **env):
    return world.run_read_only("--audit-rules", *args, **env)


def test_the_stored_rules_in_the_order_they_load(files):
    # Stored as --properties stores them: the space escaped.
    assert files.run("-E", "modifying-file", "--properties", "", "paths",
                     '["/etc/passwd", "/etc/my file"]').status == 0
    before = files.config.read_bytes()
    result = rules_of(files)
    assert (result.status, result.out) == (0, (
        "# modifying-file\n"
        f"{PASSWD}\n{SPACE}\n"
        "# modifying-directory\n"
        f"{SSH}\n"
        "# file-opened\n"
        f"{SHADOW}\n"))
    # The key as auditctl reads it, the one ausearch -k finds.
    result = rules_of(files, "--json")
    assert (result.status, json.loads(result.out)) == (0, {"rules": [
        {"event": "modifying-file", "rule": PASSWD, "key": "/etc/passwd", "loaded": None},
        {"event": "modifying-file", "rule": SPACE, "key": "/etc/my file", "loaded": None},
        {"event": "modifying-directory", "rule": SSH, "key": "/etc/ssh", "loaded": None},
        {"event": "file-opened", "rule": SHADOW, "key": "/etc/shadow", "loaded": None},
    ], "unknown": {"events": [], "groups": []}})
    assert files.config.read_bytes() == before


@pytest.mark.parametrize("events, shown", [
    (["file-opened"], ["file-opened"]),
    (["file-opened", "modifying-file"], ["modifying-file", "file-opened"]),
    (["modifying-directory", "modifying-directory"], ["modifying-directory"]),
    (["modifying-file", "-E", "file-opened", "modifying-directory"],
     ["modifying-file", "modifying-directory", "file-opened"]),
], ids=["one", "in-load-order", "named-twice", "repeated-option"])
def test_events_named_are_shown_in_the_order_they_load(files, events, shown):
    result = rules_of(files, "-E", *events)
    assert result.status == 0, result
    assert [line[2:] for line in result.out.splitlines() if line.startswith("# ")] == shown


def test_file_events_that_the_registry_does_not_know(files):
    del files.registry["events"]["modifying-directory"]
    result = rules_of(files)
    assert (result.status, result.out) == (0, f"# modifying-file\n# file-opened\n{SHADOW}\n")
    # Named, it is reported as any unknown identifier.
    result = rules_of(files, "-E", "modifying-directory", "file-opened")
    assert (result.status, result.out) == (
        0, f"Unknown event ID: modifying-directory\n# file-opened\n{SHADOW}\n")
    result = rules_of(files, "-E", "modifying-directory", "--json")
    assert (result.status, json.loads(result.out)) == (1, {
        "rules": [], "unknown": {"events": ["modifying-directory"], "groups": []}})


def test_what_is_no_rule_text_is_left_out(files):
    """--check-config reports each of these."""
    files.current({"modifying-file": {"message-audit-rules": [PASSWD, 7, None, "-D"]},
                   "modifying-directory": {"message-audit-rules": SSH}})
    # No group directory holds the defaults of file-opened.
    (files.settings / "files" / "file-opened").unlink()
    result = rules_of(files)
    assert (result.status, result.out) == (
        0, f"# modifying-file\n{PASSWD}\n-D\n# modifying-directory\n# file-opened\n")
    # A rule that does not load has no key.
    result = rules_of(files, "--json")
    assert json.loads(result.out)["rules"] == [
        {"event": "modifying-file", "rule": PASSWD, "key": "/etc/passwd", "loaded": None},
        {"event": "modifying-file", "rule": "-D", "key": None, "loaded": None}]
