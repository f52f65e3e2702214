"""Setting event properties from a JSON VALUE, and the audit rules of the
file events (--properties SECTION PARAMETER VALUE)."""
import json

import pytest

from world import RESTARTS

FILE_EVENTS = ("modifying-file", "modifying-directory", "file-opened")


def rules_value(rules):
    """The stored audit rules value: the JSON text of the rule list."""
    return json.dumps(rules, ensure_ascii=False)


def param(event, value, section="", parameter="paths"):
    return ["set_event_param", event, section, parameter, value]


def audit(event, rules):
    return ["set_event_param", event, "", "message-audit-rules", rules_value(rules)]


@pytest.fixture
def events(world):
    """The three file events and two ordinary ones, all registered."""
    world.group("files")
    for event in FILE_EVENTS:
        world.event("files", event, {"paths": []})
    world.group("accounts")
    world.event("accounts", "user-login", {"enabled": "1"})
    world.event("accounts", "user-logout", {"enabled": "1"})
    return world


def set_properties(world, event_ids, value, section="", parameter="paths", **env):
    return world.run("-E", *event_ids, "--properties", section, parameter, value, **env)


# The audit rules that the tests of this file store, as (machine name,
# event, VALUE, rules): a checker of the rule syntax can take them from here.
# The other tests store only rules of these shapes ("-w /var/log/x ...").
AUDIT_RULE_CASES = {
    "watch-one-path": ("x86_64", "modifying-file", '"/etc/passwd"',
                       ["-w /etc/passwd -p wa -k /etc/passwd"]),
    "watch-space": ("x86_64", "modifying-file", '"/etc/my file"',
                    ["-w /etc/my\\ file -p wa -k /etc/my\\ file"]),
    "watch-two-paths-in-order": (
        "x86_64", "modifying-directory", '["/etc/ssh", "/etc/cron.d"]',
        ["-w /etc/ssh -p wa -k /etc/ssh", "-w /etc/cron.d -p wa -k /etc/cron.d"]),
    "watch-neighbouring-spaces": (
        "x86_64", "modifying-directory", '["/srv/a  b", "/srv/plain"]',
        ["-w /srv/a\\ \\ b -p wa -k /srv/a\\ \\ b", "-w /srv/plain -p wa -k /srv/plain"]),
    "watch-object-member-names": (
        "x86_64", "modifying-file", '{"/etc/hosts": {"x": 1}, "/etc/my file": null}',
        ["-w /etc/hosts -p wa -k /etc/hosts", "-w /etc/my\\ file -p wa -k /etc/my\\ file"]),
    "watch-non-ascii": ("x86_64", "modifying-file", '["/etc/файл пароля"]',
                        ["-w /etc/файл\\ пароля -p wa -k /etc/файл\\ пароля"]),
    "watch-256-bytes": ("x86_64", "modifying-file", json.dumps("/" + "a" * 255),
                        [f"-w /{'a' * 255} -p wa -k /{'a' * 255}"]),
    "watch-space-and-non-ascii": (
        "x86_64", "modifying-file", '["/etc/my file", "/etc/файл"]',
        ["-w /etc/my\\ file -p wa -k /etc/my\\ file", "-w /etc/файл -p wa -k /etc/файл"]),
    "watch-empty-array": ("x86_64", "modifying-file", "[]", []),
    "open-b64-on-ppc64le": (
        "ppc64le", "file-opened", '"/etc/shadow"',
        ["-a always,exit -F arch=b64 -F path=/etc/shadow -S open,openat -k /etc/shadow"]),
    "open-x86_64": ("x86_64", "file-opened", '["/etc/shadow", "/etc/my file"]',
                    ["-a always,exit -F arch=x86_64 -F path=/etc/shadow -S open,openat -k /etc/shadow",
                     "-a always,exit -F arch=x86_64 -F path=/etc/my\\ file -S open,openat"
                     " -k /etc/my\\ file"]),
    "open-aarch64": ("aarch64", "file-opened", '"/etc/my file"',
                     ["-a always,exit -F arch=aarch64 -F path=/etc/my\\ file -S openat"
                      " -k /etc/my\\ file"]),
    "open-armv7l": ("armv7l", "file-opened", '"/etc/shadow"',
                    ["-a always,exit -F arch=armv7l -F path=/etc/shadow -S open,openat -k /etc/shadow"]),
    "open-b64-on-s390x": (
        "s390x", "file-opened", '{"/etc/gshadow": true}',
        ["-a always,exit -F arch=b64 -F path=/etc/gshadow -S open,openat -k /etc/gshadow"]),
    # No 64-bit "b64" on i686; armv8l resolves to arm64, which has no open.
    "open-b32-on-i686": (
        "i686", "file-opened", '"/etc/shadow"',
        ["-a always,exit -F arch=b32 -F path=/etc/shadow -S open,openat -k /etc/shadow"]),
    "open-openat-alone-on-armv8l": (
        "armv8l", "file-opened", '"/etc/shadow"',
        ["-a always,exit -F arch=b64 -F path=/etc/shadow -S openat -k /etc/shadow"]),
    # One rule per distinct path, in first-seen order: the kernel refuses a
    # second identical rule, and that stops the loading of every later one.
    "watch-duplicates-once": (
        "x86_64", "modifying-file", '["/etc/b", "/etc/a", "/etc/b", "/etc/a", "/etc/c"]',
        ["-w /etc/b -p wa -k /etc/b", "-w /etc/a -p wa -k /etc/a",
         "-w /etc/c -p wa -k /etc/c"]),
    "open-duplicates-once": (
        "aarch64", "file-opened", '["/etc/my file", "/etc/my file"]',
        ["-a always,exit -F arch=aarch64 -F path=/etc/my\\ file -S openat"
         " -k /etc/my\\ file"]),
    "watch-duplicate-member-names-once": (
        "x86_64", "modifying-directory", '{"/etc/ssh": 1, "/etc/cron.d": 2, "/etc/ssh": 3}',
        ["-w /etc/ssh -p wa -k /etc/ssh", "-w /etc/cron.d -p wa -k /etc/cron.d"]),
}


@pytest.mark.parametrize("arch, event, value, rules", AUDIT_RULE_CASES.values(),
                         ids=AUDIT_RULE_CASES.keys())
def test_file_event_stores_value_then_audit_rules(events, arch, event, value, rules):
    r = set_properties(events, [event], value, TOVIK_ARCH=arch)
    assert (r.status, r.stdout, r.stderr) == (0, b"", b"")
    assert r.changes == [param(event, value), audit(event, rules)]
    assert r.restarts == RESTARTS
    stored = events.current_config()[event]
    assert stored["message-audit-rules"] == rules
    assert stored["paths"] == json.loads(value)


def test_stored_rules_text_byte_for_byte(events):
    # /etc/my file: a backslash before the space in the rule, written as two
    # backslashes in the JSON text; ", " between elements; non-ASCII kept.
    r = set_properties(events, ["modifying-file"], '["/etc/my file", "/etc/файл"]')
    assert r.changes[1][4] == (
        '["-w /etc/my\\\\ file -p wa -k /etc/my\\\\ file", '
        '"-w /etc/файл -p wa -k /etc/файл"]')
    r = set_properties(events, ["file-opened"], '"/etc/my file"', TOVIK_ARCH="aarch64")
    assert r.changes[1][4] == (
        '["-a always,exit -F arch=aarch64 -F path=/etc/my\\\\ file -S openat'
        ' -k /etc/my\\\\ file"]')
    r = set_properties(events, ["modifying-directory"], "[]")
    assert r.changes[1][4] == "[]"


@pytest.mark.parametrize("value", [
    '"/etc/passwd"',
    '  {"a": [1, 2.50, true],   "b": "\\u0441"} ',
    '[5, null]',
    '"relative path"',
], ids=["string", "object-spacing-and-escapes", "array-of-non-strings", "not-a-path"])
def test_ordinary_event_gets_the_value_as_typed(events, value):
    r = set_properties(events, ["user-login"], value, section="sec", parameter="p")
    assert (r.status, r.stdout) == (0, b"")
    assert r.changes == [param("user-login", value, "sec", "p")]
    assert r.restarts == RESTARTS


def test_any_parameter_of_a_file_event_rebuilds_its_rules(events):
    # Events in command-line order; the file event's rules follow its value.
    r = set_properties(events, ["user-login", "modifying-file", "user-logout"],
                       '"/var/log/x"', section="message", parameter="template")
    assert r.status == 0
    assert r.changes == [
        param("user-login", '"/var/log/x"', "message", "template"),
        param("modifying-file", '"/var/log/x"', "message", "template"),
        audit("modifying-file", ["-w /var/log/x -p wa -k /var/log/x"]),
        param("user-logout", '"/var/log/x"', "message", "template"),
    ]
    assert events.current_config()["modifying-file"]["message"] == {"template": "/var/log/x"}


# VALUEs that would make an audit rule that auditctl refuses, and the reason
# given for the first offending path.
ESCAPE = "path holds a backslash that auditctl would read as an escape"
OPERATOR = "path holds !=, >=, <= or &=, which auditctl reads as an operator"
BROKEN_PATH_CASES = {
    "int-element": ('["/etc/a", 5, "rel"]', "<class 'int'>"),
    "float-element": ('["/etc/a", 1.0]', "<class 'float'>"),
    "bool-element": ("[true]", "<class 'bool'>"),
    "null-element": ('[null, "/etc/a"]', "<class 'NoneType'>"),
    "array-element": ('[["/etc/a"]]', "<class 'list'>"),
    "object-element": ('[{"/etc/a": 1}]', "<class 'dict'>"),
    "empty-string": ('""', "path is empty"),
    "empty-element": ('["/etc/a", ""]', "path is empty"),
    "empty-member-name": ('{"": 1}', "path is empty"),
    "relative": ('"etc/passwd"', "path is not absolute"),
    "relative-before-int": ('["/etc/a", "etc/b", 5]', "path is not absolute"),
    "relative-member-name": ('{"/etc/a": 1, "~/b": 2}', "path is not absolute"),
    "leading-space": ('" /etc/a"', "path is not absolute"),
    "tab": ('"/etc/a\\tb"', "path holds a control character"),
    "line-feed": ('["/etc/a\\n-D"]', "path holds a control character"),
    "nul": ('"/etc/a\\u0000"', "path holds a control character"),
    "unit-separator": ('"/etc/\\u001f"', "path holds a control character"),
    "delete": ('"/etc/\\u007f"', "path holds a control character"),
    "257-bytes": (json.dumps("/" + "a" * 256), "path is longer than 256 bytes"),
    "257-bytes-in-129-characters": (json.dumps("/" + "я" * 128, ensure_ascii=False),
                                    "path is longer than 256 bytes"),
    "lone-surrogate-escape": ('"/etc/\\ud800"', "path is not valid UTF-8"),
    "backslash-before-space": (json.dumps("/tmp/a\\ b"), ESCAPE),
    "two-backslashes": (json.dumps("/tmp/a\\\\b"), ESCAPE),
    "trailing-backslash": (json.dumps(["/tmp/ok\\b", "/tmp/a\\"]), ESCAPE),
    "not-equal": ('"/tmp/a!=b"', OPERATOR),
    "and-equal-member-name": ('{"/tmp/a&=b": 1}', OPERATOR),
}


@pytest.mark.parametrize("value, reason", BROKEN_PATH_CASES.values(),
                         ids=BROKEN_PATH_CASES.keys())
def test_value_making_a_broken_audit_rule_is_refused(events, value, reason):
    # An ordinary event first: nothing is stored for it either.
    r = set_properties(events, ["user-login", "modifying-directory"], value)
    assert (r.status, r.out, r.stderr) == (0, f"Invalid VALUE: {value} ({reason})\n", b"")
    assert r.changes == [] and r.restarts == []
    assert events.current_config() is None


def test_path_from_bytes_that_are_not_utf8_is_refused(events):
    # The argument reaches the interpreter with a surrogate escape; it is
    # refused as a whole before it is read as JSON, and the message gives
    # the bytes back as they were typed.
    value = b'["/etc/ok", "/etc/\xff"]'
    r = events.run(b"-E", b"file-opened", b"--properties", b"", b"paths", value)
    assert (r.status, r.stdout, r.stderr) == (0, b"Not valid UTF-8: " + value + b"\n", b"")
    assert r.changes == [] and r.restarts == []


def test_broken_paths_are_fine_for_ordinary_events_only(events):
    r = set_properties(events, ["user-login", "user-logout"], '["rel", 5]')
    assert r.status == 0
    assert r.changes == [param("user-login", '["rel", 5]'), param("user-logout", '["rel", 5]')]
    assert r.restarts == RESTARTS


def test_registry_failure_on_second_event_keeps_the_first_and_restarts_nothing(events):
    events.registry["fail"] = [["set_event_param", "user-logout"]]
    r = set_properties(events, ["modifying-file", "user-logout", "user-login"], '"/etc/x"')
    assert r.status == 1
    assert "RegistryError" in r.err
    assert r.changes == [param("modifying-file", '"/etc/x"'),
                         audit("modifying-file", ["-w /etc/x -p wa -k /etc/x"]),
                         param("user-logout", '"/etc/x"')]
    assert r.restarts == []
    assert events.current_config() == {"modifying-file": {
        "paths": "/etc/x", "message-audit-rules": ["-w /etc/x -p wa -k /etc/x"]}}


def test_unknown_events_only_from_the_command_line_changes_and_restarts_nothing(events):
    r = set_properties(events, ["no-such-event"], '["/etc/hosts"]')
    assert (r.status, r.out) == (0, "Unknown event ID: no-such-event\n")
    assert r.changes == [] and r.restarts == []


def test_emptied_event_list_on_the_object_still_marks_the_restart(events):
    r = events.python("""
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=["no-such-event"], group_id_list=None)
        vigil.set_properties("", "paths", '["/etc/hosts"]')
        print(vigil._TovikVigil__need_daemon_restart)
        vigil.restart_daemons()
    """)
    assert (r.status, r.out) == (0, "Unknown event ID: no-such-event\nTrue\n")
    assert r.changes == []
    assert r.restarts == RESTARTS


def test_refused_value_on_the_object_leaves_the_mark_unset(events):
    r = events.python("""
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=["file-opened"], group_id_list=None)
        for value in ["x", "7", '["/a", 7]']:
            vigil.set_properties("", "paths", value)
        print(vigil._TovikVigil__need_daemon_restart)
    """)
    assert r.status == 0, r
    assert r.out == ("The VALUE should be in JSON format\n"
                     "Invalid VALUE: 7 (<class 'int'>)\n"
                     "Invalid VALUE: [\"/a\", 7] (<class 'int'>)\n"
                     "False\n")
    assert r.changes == []


def test_open_rule_is_taken_from_the_class_table_when_called(events):
    r = events.python("""
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=None, group_id_list=None)
        TovikVigil._TovikVigil__arch = "mips"
        TovikVigil._TovikVigil__audit_rules = {"b64": lambda p: "b64 " + p,
                                               "mips64": lambda p: "mips64 " + p}
        print(vigil._TovikVigil__process_path_value("file-opened", ["/a b", "/c"]))
        TovikVigil._TovikVigil__arch = "mips64"
        print(vigil._TovikVigil__process_path_value("file-opened", {"/d": 0}))
        print(vigil._TovikVigil__process_path_value("modifying-file", "/e"))
    """)
    assert r.status == 0, r
    assert r.out == ('["b64 /a\\\\ b", "b64 /c"]\n'
                     '["mips64 /d"]\n'
                     '["-w /e -p wa -k /e"]\n')


# --- SECTION ------------------------------------------------------------------

def parameter_not_section(section, event):
    return f'"{section}" of {event} is a parameter, not a section'


# (the events, their current settings, SECTION, the reason for the refusal
# or None when the VALUE is stored): a SECTION is what the merged
# configuration of each event holds as an object, or does not hold at all.
SECTIONS = {
    # Stored below "enabled", the VALUE made the state an object: the
    # listing, --json and --enable failed afterwards, for everyone.
    "enabled": (["user-login"], {}, "enabled", parameter_not_section("enabled", "user-login")),
    "enabled-of-a-file-event": (["file-opened"], {}, "enabled",
                                parameter_not_section("enabled", "file-opened")),
    "a-parameter-of-the-defaults": (["user-logout", "file-opened"], {}, "paths",
                                    parameter_not_section("paths", "file-opened")),
    "a-parameter-of-the-current-settings": (
        ["user-login", "user-logout"], {"user-logout": {"mode": "strict"}}, "mode",
        parameter_not_section("mode", "user-logout")),
    "a-current-value-in-place-of-a-section": (
        ["user-login"], {"user-login": {"s": "flat"}}, "s", parameter_not_section("s", "user-login")),
    "a-section": (["user-login"], {"user-login": {"s": {"old": 1}}}, "s", None),
    "a-new-section": (["user-login", "file-opened"], {}, "new", None),
    "a-section-named-like-a-parameter-of-another-event": (
        ["user-login"], {"user-logout": {"mode": "strict"}}, "mode", None),
}


@pytest.mark.parametrize("output", [[], ["--json"]], ids=["text", "json"])
@pytest.mark.parametrize("event_ids, current, section, reason", SECTIONS.values(),
                         ids=SECTIONS.keys())
def test_section_that_holds_a_value_is_refused(events, event_ids, current, section, reason,
                                               output):
    events.current(current)
    before = events.config.read_bytes()
    value = '"/etc/x"'
    r = events.run("-E", *event_ids, "--properties", section, "x", value, *output)
    if reason is None:
        assert (r.status, r.stderr) == (0, b""), r
        assert [c for c in r.changes if c[3] != "message-audit-rules"] == [
            param(event, value, section, "x") for event in event_ids]
        assert r.restarts == RESTARTS
        return
    line = f"Invalid VALUE: {value} ({reason})"
    if output:
        assert (r.status, r.stderr) == (1, b""), r
        assert json.loads(r.stdout)["refused"] == line
    else:
        assert (r.status, r.out, r.stderr) == (0, line + "\n", b""), r
    assert (r.changes, r.restarts) == ([], [])
    assert events.config.read_bytes() == before
    # The states read as they did.
    assert events.run("-E", event_ids[0], "--enable").status == 0
