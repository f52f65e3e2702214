"""The administration object: identifier validation, the description tables,
the daemon restart, the declared argument kinds, LANG and the class-wide
constants."""
import json
import os

import pytest

from world import END, GREY, RESTARTS, PrivateFile

DESCRIPTIONS = [["get_event_ids_ex", 2], ["get_group_ids_ex", 2]]


@pytest.fixture
def world(world):
    world.group("files", en="Files", ru="Файлы")
    world.event("files", "file-opened").event("files", "modifying-file")
    world.group("network").event("network", "port-listening")
    return world


def construct(world, events, groups, **env):
    """Builds one TovikVigil from the two lists and prints them afterwards."""
    return world.python("""
        import json, os
        from tovik_vigil.vigil import TovikVigil
        events, groups = json.loads(os.environ["LISTS"])
        vigil = TovikVigil(event_id_list=events, group_id_list=groups)
        # The object keeps the caller's lists themselves.
        assert vigil._TovikVigil__event_id_list is events
        assert vigil._TovikVigil__group_id_list is groups
        print(json.dumps([events, groups], ensure_ascii=False))
    """, LISTS=json.dumps([events, groups]), **env)


def unknown(kind, *ids):
    return "".join(f"Unknown {kind} ID: {i}\n" for i in ids)


VALIDATION = [
    ("both-none", None, None, "", None, None, []),
    ("both-empty", [], [], "", [], [], []),
    ("group-a-b-a", None, ["gone", "files", "gone"],
     unknown("group", "gone", "gone"), None, ["files"], [["get_group_ids"]]),
    ("only-unknown-events", ["nope", "never"], None,
     unknown("event", "nope", "never"), [], None, [["get_event_ids"]]),
    ("known-twice", ["file-opened", "file-opened"], ["files", "files"],
     "", ["file-opened", "file-opened"], ["files", "files"],
     [["get_group_ids"], ["get_event_ids"]]),
    ("order-kept", ["port-listening", "gone", "file-opened", "gone2"], None,
     unknown("event", "gone", "gone2"), ["port-listening", "file-opened"], None,
     [["get_event_ids"]]),
    ("groups-reported-first", ["e-gone", "file-opened"], ["g-gone", "files", "g-gone2"],
     unknown("group", "g-gone", "g-gone2") + unknown("event", "e-gone"),
     ["file-opened"], ["files"], [["get_group_ids"], ["get_event_ids"]]),
    ("kinds-not-mixed", ["files"], ["file-opened"],
     unknown("group", "file-opened") + unknown("event", "files"), [], [],
     [["get_group_ids"], ["get_event_ids"]]),
    ("exact-text", ["File-Opened", "file-opened ", "событие"], None,
     unknown("event", "File-Opened", "file-opened ", "событие"), [], None,
     [["get_event_ids"]]),
]


@pytest.mark.parametrize("events, groups, reports, events_after, groups_after, queries",
                         [v[1:] for v in VALIDATION], ids=[v[0] for v in VALIDATION])
def test_validation(world, events, groups, reports, events_after, groups_after, queries):
    result = construct(world, events, groups)
    assert (result.status, result.stderr) == (0, b""), result
    assert result.out == reports + json.dumps([events_after, groups_after],
                                              ensure_ascii=False) + "\n"
    # Each ID list is asked for once, only when there is something to check;
    # both description tables are read at every construction.
    assert result.calls == queries + DESCRIPTIONS


# What main does with the lists as the construction left them.
MAIN_SEES = [
    ("groups-shown-cleaned", ["-G", "gone", "network", "gone"],
     unknown("group", "gone", "gone"), "network"),
    ("no-group-left", ["-G", "gone"], unknown("group", "gone"), None),
    ("no-event-left", ["-E", "gone", "gone"], unknown("event", "gone", "gone"), None),
    ("nothing-left-to-enable", ["-E", "e-gone", "-G", "g-gone", "--enable"],
     unknown("group", "g-gone") + unknown("event", "e-gone"), None),
]


@pytest.mark.parametrize("args, reports, shown", [m[1:] for m in MAIN_SEES],
                         ids=[m[0] for m in MAIN_SEES])
def test_main_reads_the_cleaned_lists(world, args, reports, shown):
    result = world.run(*args)
    assert (result.status, result.out, result.stderr) == (0, reports, b""), result
    if shown is None:
        assert result.pager is None
    else:
        assert f"{GREY}{shown}{END}\n" in result.page
        assert f"{GREY}files{END}" not in result.page
    assert (result.changes, result.restarts) == ([], [])


def test_report_of_an_id_that_is_not_utf8(world):
    result = world.run(b"-G", b"\xffgone", b"network")
    assert (result.status, result.stdout) == (0, b"Unknown group ID: \xffgone\n"), result


@pytest.mark.parametrize("args, calls", [
    # The manager writes a file of that name in a directory of the run's own.
    (["--export", "out.json"],
     DESCRIPTIONS + [["TovikConfigManager.export_config", PrivateFile("out.json")]]),
    (["-E", "gone", "-G", "g-gone", "--enable"],
     [["get_group_ids"], ["get_event_ids"]] + DESCRIPTIONS),
], ids=["export", "nothing-left"])
def test_description_tables_read_by_every_run(world, args, calls):
    result = world.run(*args)
    assert result.status == 0, result
    assert result.calls == calls


# One table per row: registry entries and the table they make, each record
# as its (member, text) pairs in order.
def rec(en, ru):
    return [["name_en", en], ["name_ru", ru]]


TABLES = [
    ("quotes-dropped", ['file-opened,"Opening a file","Открытие файла"'],
     {"file-opened": rec("Opening a file", "Открытие файла")}),
    ("any-enclosing-character", ["e,[en],<ru>", "f,'a b','в г'"],
     {"e": rec("en", "ru"), "f": rec("a b", "в г")}),
    ("comma-shifts-pieces", ['e,"left, right","ru"'], {"e": rec("lef", "right")}),
    ("later-pieces-ignored", ['e,"en","ru","more",x'], {"e": rec("en", "ru")}),
    ("short-pieces-empty", ['e,",', "f,,"], {"e": rec("", ""), "f": rec("", "")}),
    ("later-entry-wins", ['e,"old","старое"', 'f,"f","ф"', 'e,"new","новое"'],
     {"e": rec("new", "новое"), "f": rec("f", "ф")}),
    ("later-wins-one-character-pieces-extra-ignored",
     ['e,"Old","ru"', "f,x,y", 'e,"New","ru","extra"'],
     {"e": rec("New", "ru"), "f": rec("", "")}),
    ("empty-answer", [], {}),
]


@pytest.mark.parametrize("kind", ["event", "group"])
@pytest.mark.parametrize("entries, table", [t[1:] for t in TABLES],
                         ids=[t[0] for t in TABLES])
def test_description_table(world, kind, entries, table):
    world.registry[f"{kind}_ids_ex"] = entries
    result = world.python(f"""
        import json
        from tovik_vigil.vigil import TovikVigil
        table = TovikVigil(None, None)._TovikVigil__{kind}_description
        print(json.dumps({{k: list(v.items()) for k, v in table.items()}},
                         ensure_ascii=False))
    """)
    assert result.status == 0, result
    assert json.loads(result.out) == table


# (kind, the registry's entries, the short one, the command line)
SHORT_ENTRIES = [
    *[(kind, ['file-opened,"a","b"', entry], entry, args)
      for kind in ("event", "group") for entry in ('e,"only english"', "e", "")
      for args in ([], ["-G", "files"], ["--import", "in.json"])],
    # The short entry first, before a whole one, or the only one.
    ("event", ['file-opened,"Opened"', 'modifying-file,"Modified","ru"'],
     'file-opened,"Opened"', []),
    ("event", ["file-opened", 'modifying-file,"Modified","ru"'], "file-opened", []),
    ("event", ["", 'modifying-file,"Modified","ru"'], "", []),
    ("group", ['files,"Files"'], 'files,"Files"', []),
]


@pytest.mark.parametrize("kind, entries, entry, args", SHORT_ENTRIES,
                         ids=[f"{k}-{e!r}-"
                              f"{'only' if len(es) == 1 else 'last' if es[-1] == e else 'first'}"
                              f"-{' '.join(a) or 'no-argument'}" for k, es, e, a in SHORT_ENTRIES])
def test_short_description_entry_fails_the_run(world, kind, entries, entry, args):
    (world.root / "in.json").write_text("{}")
    world.registry[f"{kind}_ids_ex"] = entries
    result = world.run(*args)
    assert (result.status, result.stdout) == (1, b""), result
    assert result.err.startswith("Traceback (most recent call last):\n"), result
    assert result.err.splitlines()[-1] == (
        f"ValueError: description entry from tovik_events.get_{kind}_ids_ex(2) has "
        f"fewer than three pieces: {entry!r}"), result
    # It fails in the construction, before any operation.
    assert (result.changes, result.pager, result.restarts) == ([], None, [])
    assert result.calls[-1] == [f"get_{kind}_ids_ex", 2]


@pytest.mark.parametrize("systemctl_status", ["0", "1", "5"])
def test_restart_after_import_also_when_systemctl_fails(world, systemctl_status):
    (world.root / "in.json").write_text("{}")
    result = world.run("--import", "in.json", FAKE_SYSTEMCTL_STATUS=systemctl_status)
    # Each failed restart is reported, and the run fails.
    failed = systemctl_status != "0"
    assert (result.status, result.stdout) == (1 if failed else 0, b""), result
    assert result.err == "".join(f"Restart failed: {r} (exit status {systemctl_status})\n"
                                 for r in RESTARTS if failed)
    assert result.restarts == RESTARTS


# (arguments, exit status, standard output, texts the pager shows, texts it
# does not show; None: no pager)
NO_MARK = [
    ([], 0, b"", ["Files", "network en"], []),
    (["-G", "files"], 0, b"", ["Files"], ["network en"]),
    (["-G", "network"], 0, b"", ["network en"], ["Files"]),
    (["-E", "port-listening", "--priority", ""], 0, b"", ["----------port-listening"], []),
    (["--export", "out.json"], 0, b"", None, None),
    (["--priority", ""], 0, b"", None, None),
    (["-E", "gone", "--enable"], 0, b"Unknown event ID: gone\n", None, None),
    # A file that is not a JSON object: the import fails, nothing is marked.
    (["--import", "in.json"], 1, b"", None, None),
]


@pytest.mark.parametrize("args, status, stdout, shown, hidden", NO_MARK,
                         ids=[" ".join(m[0]) or "no-argument" for m in NO_MARK])
def test_no_restart_without_the_mark(world, args, status, stdout, shown, hidden):
    world.current({"file-opened": {"enabled": "1"}})
    (world.root / "in.json").write_text("[]")
    result = world.run(*args)
    assert (result.status, result.stdout) == (status, stdout), result
    assert result.restarts == []
    if status == 0:
        assert (result.stderr, result.changes) == (b"", []), result
    if shown is None:
        assert result.pager is None
    else:
        assert all(text in result.page for text in shown), result
        assert not any(text in result.page for text in hidden), result
    if "--export" in args:
        assert json.loads((world.root / "out.json").read_text()) == world.current_config()


def test_restart_commands_in_order_with_their_output(world):
    # A systemctl that talks and fails, to see where its output lands.
    (world.root / "bin" / "systemctl").write_text(
        '#!/bin/sh\necho "out $*"\necho "err $*" >&2\nexit 1\n')
    result = world.python("""
        import sys
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(None, None)
        print("unmarked")
        vigil.restart_daemons()
        vigil._TovikVigil__need_daemon_restart = True
        print("marked")
        vigil.restart_daemons()
        print("again", vigil._TovikVigil__need_daemon_restart)
        vigil.restart_daemons()
    """)
    assert result.status == 0, result
    restarts = "".join(f"out restart {d}\n" for d in ("syslog-ng.service", "auditd"))
    assert result.out == "unmarked\nmarked\n" + restarts + "again True\n" + restarts
    failed = "".join(f"err restart {d}\nRestart failed: systemctl restart {d} (exit status 1)\n"
                     for d in ("syslog-ng.service", "auditd"))
    assert result.err == failed * 2


# Each checked argument refused with another kind; None is accepted.
KINDS = [
    ("TovikVigil(event_id_list='a', group_id_list=None)", "event_id_list", "list", "str"),
    ("TovikVigil(event_id_list=['a'], group_id_list=('files',))",
     "group_id_list", "list", "tuple"),
    ("TovikVigil(event_id_list={'a'}, group_id_list='files')", "event_id_list", "list", "set"),
    ("vigil._TovikVigil__get_multiple_string('file-opened')", "id_list", "list", "str"),
    ("vigil._TovikVigil__get_grouped_events('files')", "group_id_list", "list", "str"),
    ("print(vigil._TovikVigil__get_grouped_events(None))", None, None, None),
    ("TovikVigil._TovikVigil__get_events_by_group_id(1)", "group_id", "str", "int"),
    ("vigil._TovikVigil__get_group_string(b'files')", "group_id", "str", "bytes"),
    ("vigil._TovikVigil__get_event_group(['file-opened'])", "event_id", "str", "list"),
    ("TovikVigil.export_config(pathlib.Path('out.json'))", "file_path", "str", "PosixPath"),
    ("vigil.export_config(file_path=1.5)", "file_path", "str", "float"),
    ("vigil.import_config(['in.json'])", "input_file", "str", "list"),
    ("vigil._TovikVigil__get_event_config(1)", "event_id", "str", "int"),
    ("vigil._TovikVigil__process_event(1, None)", "event_id", "str", "int"),
    ("vigil._TovikVigil__process_group(1, None)", "group_id", "str", "int"),
    ("vigil._TovikVigil__set_syslog_message_param(1, 'err')", "param_type", "str", "int"),
    ("vigil._TovikVigil__set_syslog_message_param('priority', ['err'])",
     "param_value", "str", "list"),
    ("vigil.set_properties(1, 'p', 'v')", "section", "str", "int"),
    ("vigil.set_properties('', True, 'v')", "parameter", "str", "bool"),
    ("vigil.set_properties('', 'p', 1)", "value", "str", "int"),
    ("vigil._TovikVigil__get_event_section_translation(1)", "key", "str", "int"),
    # The listing's formatters.
    ("vigil._TovikVigil__get_multiple_string(('a',))", "id_list", "list", "tuple"),
    # The membership queries.
    ("TovikVigil._TovikVigil__get_events_by_group_id(b'files')", "group_id", "str", "bytes"),
    ("vigil._TovikVigil__get_grouped_events(('files',))", "group_id_list", "list", "tuple"),
    ("vigil._TovikVigil__get_event_group(0)", "event_id", "str", "int"),
    # Switching, with the registry's own operation as the action.
    ("vigil._TovikVigil__process_event(5, tovik_events.enable_event)",
     "event_id", "str", "int"),
    ("vigil._TovikVigil__process_group(b'files', tovik_events.enable_event)",
     "group_id", "str", "bytes"),
    # The syslog parameters: the priority itself reaches the registry as the
    # value.
    ("vigil.set_priority(5)", "param_value", "str", "int"),
    ("vigil._TovikVigil__set_syslog_message_param(b'priority', 'info')",
     "param_type", "str", "bytes"),
    # Properties with a VALUE that would be stored.
    ("vigil.set_properties(1, 'p', '\"v\"')", "section", "str", "int"),
    ("vigil.set_properties('', b'p', '\"v\"')", "parameter", "str", "bytes"),
    ("vigil.set_properties('', 'p', ['v'])", "value", "str", "list"),
    # Import and export, through the class and the object.
    ("TovikVigil.export_config(b'x.json')", "file_path", "str", "bytes"),
    ("vigil.import_config(b'x.json')", "input_file", "str", "bytes"),
]


@pytest.mark.parametrize("call, name, expected, got", KINDS, ids=[k[0] for k in KINDS])
def test_argument_kinds(world, call, name, expected, got):
    # An object with a known event and group: an operation that missed its
    # check would reach them.
    result = world.python(f"""
        import pathlib
        import tovik_events
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=["file-opened"], group_id_list=["files"])
        try:
            {call}
        except Exception as e:
            print(type(e).__name__, e)
        print(vigil._TovikVigil__need_daemon_restart)
    """)
    assert result.status == 0, result
    if name is None:
        assert result.out == "{}\nFalse\n"
    else:
        assert result.out == (f"TypeError Argument '{name}' has incorrect type "
                              f"(expected {expected}, got {got})\nFalse\n")
    # Nothing reached the registry's changes or the configuration manager.
    assert result.changes == [], result
    assert [c for c in result.calls if c[0].startswith("TovikConfigManager.")] == []


# Subclasses of list, str and dict are taken where the operations take
# those kinds, and work as their base: (call, standard output, registry
# changes). L, S and D are the subclasses; the object holds the event
# "file-opened" and the group "network".
SUBCLASSES = [
    ("constructor-lists",
     "vigil = TovikVigil(event_id_list=L(['file-opened', 'gone']), group_id_list=L(['files']))\n"
     "print(type(vigil._TovikVigil__event_id_list).__name__, vigil._TovikVigil__event_id_list)",
     "Unknown event ID: gone\nL ['file-opened']\n", []),
    ("get_multiple_string",
     "print(vigil._TovikVigil__get_multiple_string(L([S('file-opened')])))",
     f"file-opened          1 {GREY}file-opened en{END}\n", []),
    ("get_group_string",
     "print(vigil._TovikVigil__get_group_string(S('files')))", f"Files {GREY}files{END}\n", []),
    ("get_events_by_group_id",
     "print(sorted(TovikVigil._TovikVigil__get_events_by_group_id(S('files'))))",
     "['file-opened', 'modifying-file']\n", []),
    ("get_grouped_events",
     "print(vigil._TovikVigil__get_grouped_events(L([S('network')])))",
     "{'network': ['port-listening']}\n", []),
    ("get_event_group",
     "print(vigil._TovikVigil__get_event_group(S('port-listening')))", "network\n", []),
    ("get_event_config",
     "print(vigil._TovikVigil__get_event_config(S('file-opened')))", "{'enabled': '1'}\n", []),
    ("get_event_section_translation",
     "print(repr(vigil._TovikVigil__get_event_section_translation(S('outer'))))", "''\n", []),
    ("process_event",
     "vigil._TovikVigil__process_event(S('file-opened'), tovik_events.disable_event)", "",
     [["disable_event", "file-opened"]]),
    ("process_group",
     "vigil._TovikVigil__process_group(S('network'), tovik_events.disable_event)", "",
     [["disable_event", "port-listening"]]),
    ("set_syslog_message_param",
     "vigil._TovikVigil__set_syslog_message_param(S('facility'), S('auth'))",
     "file-opened\tfacility: auth\nport-listening\tfacility: auth\n",
     [["set_event_param", e, "", "message-syslog-facility", '"auth"']
      for e in ("file-opened", "port-listening")]),
    ("set_properties",
     "vigil.set_properties(S(''), S('paths'), S('\"/etc/v\"'))", "",
     [["set_event_param", "file-opened", "", "paths", '"/etc/v"'],
      ["set_event_param", "file-opened", "", "message-audit-rules",
       '["-a always,exit -F arch=x86_64 -F path=/etc/v -S open,openat -k /etc/v"]']]),
    ("export-import",
     "TovikVigil.export_config(S('out.json')); vigil.import_config(S('out.json'))", "",
     [["TovikConfigManager.import_config", PrivateFile("out.json")]]),
    ("process_path_value-list",
     "print(vigil._TovikVigil__process_path_value(S('modifying-file'), L([S('/etc/a b')])))",
     '["-w /etc/a\\\\ b -p wa -k /etc/a\\\\ b"]\n', []),
    ("process_path_value-str",
     "print(vigil._TovikVigil__process_path_value(S('modifying-directory'), S('/etc/s')))",
     '["-w /etc/s -p wa -k /etc/s"]\n', []),
    ("process_path_value-dict",
     "print(vigil._TovikVigil__process_path_value(S('file-opened'), D({S('/etc/x'): 1})))",
     '["-a always,exit -F arch=x86_64 -F path=/etc/x -S open,openat -k /etc/x"]\n', []),
    ("merge_settings",
     "d = D(a=D(x=1)); print(merge_settings(d, D(a=D(y=2), b=L([1]))), d)",
     "None {'a': {'x': 1, 'y': 2}, 'b': [1]}\n", []),
    ("sort_nested_dict",
     "print(TovikVigil._TovikVigil__sort_nested_dict(D(b=1, a=D(d=1, c=2))))",
     "{'a': {'c': 2, 'd': 1}, 'b': 1}\n", []),
    ("get_event_config_string",
     "print(vigil._TovikVigil__get_event_config_string(D(b=D(c=L([S('x')])), a=S('y'))))",
     'b:\n    c: ["x"]\n\na: y\n\n\n', []),
]


@pytest.mark.parametrize("call, stdout, changes", [s[1:] for s in SUBCLASSES],
                         ids=[s[0] for s in SUBCLASSES])
def test_subclasses_are_taken_as_their_base(world, call, stdout, changes):
    result = world.python(f"""
        import tovik_events
        from tovik_vigil.vigil import TovikVigil, merge_settings

        class L(list):
            pass

        class S(str):
            pass

        class D(dict):
            pass

        vigil = TovikVigil(event_id_list=["file-opened"], group_id_list=["network"])
        {call.replace(chr(10), chr(10) + " " * 8)}
    """, TOVIK_ARCH="x86_64")
    assert (result.status, result.out, result.stderr) == (0, stdout, b""), result
    assert result.changes == changes


@pytest.mark.parametrize("env, lang", [
    ({"locale": "ru_RU.UTF-8"}, "name_ru"),
    ({"locale": "ru_UA.UTF-8"}, "name_en"),
    ({"locale": "en_US.UTF-8"}, "name_en"),
    ({"locale": "C"}, "name_en"),
    ({"locale": "C.UTF-8"}, "name_en"),
    ({"locale": "", "LANG": "ru_RU.UTF-8"}, "name_ru"),
    ({"locale": "", "LC_CTYPE": "ru_RU.UTF-8", "LC_MESSAGES": "en_US.UTF-8"}, "name_ru"),
    ({"locale": "", "LC_CTYPE": "en_US.UTF-8", "LANGUAGE": "ru", "LC_MESSAGES": "ru_RU.UTF-8"},
     "name_en"),
], ids=lambda v: v if isinstance(v, str) else " ".join(f"{k}={x}" for k, x in v.items()))
def test_description_language(world, env, lang):
    result = world.python("from tovik_vigil import vigil; print(vigil.LANG)", **env)
    assert (result.status, result.out) == (0, lang + "\n"), result
    listing = world.run("-G", "files", **env)
    header = ("Файлы" if lang == "name_ru" else "Files") + f" {GREY}files{END}\n"
    assert listing.page.startswith(header), listing


def test_module_constants(world):
    # Without a world the class keeps its own paths.
    result = world.python("""
        import os
        from tovik_vigil.vigil import Color, TovikVigil as T
        print(repr(Color.END), repr(Color.GREY))
        for name in ("default_config_dir", "current_config_file",
                     "param_ru_translations_file", "run_dir", "lock_timeout", "syslog_socket",
                     "arch"):
            print(repr(getattr(T, "_TovikVigil__" + name)))
        print(list(T._TovikVigil__audit_rules), sorted(T._TovikVigil__special_events))
    """, TOVIK_WORLD="")
    assert result.status == 0, result
    assert result.out.splitlines() == [
        "'\\x1b[0m' '\\x1b[90m'",
        "PosixPath('/usr/share/syslog-ng-mod-tovik/event-settings')",
        "PosixPath('/etc/tovik-syslog.conf')",
        "PosixPath('/etc/velk-vigil/eventsdictionary.json')",
        "PosixPath('/run/tovik-vigil')",
        # Seconds that a changing run waits for the lock of another.
        "60",
        "PosixPath('/dev/log')",
        repr(os.uname().machine),
        "['b64', 'x86_64', 'aarch64', 'armv7l'] "
        "['file-opened', 'modifying-directory', 'modifying-file']",
    ]
