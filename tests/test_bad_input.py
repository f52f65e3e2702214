"""Bad input from the command line, the settings tree, the registry and the
configuration manager, each with the outcome it must have.

A bad identifier is reported and dropped and the run goes on; every other
failure ends the run with status 1 and the error on standard error. In no
case does anything change in the registry, does a daemon restart, or does
the pager get a text that was not built whole.
"""
import json
import os

import pytest

from world import block, header

FILES = "files"


@pytest.fixture
def files(world):
    """One registered group with two events."""
    return (world.group(FILES, en="Files")
            .event(FILES, "file-opened", en="Opened")
            .event(FILES, "modifying-file", en="Modified"))


FILES_LISTING = (header("Files", FILES) + "\n"
                 + block([("file-opened", "1", "Opened"),
                          ("modifying-file", "1", "Modified")]) + "\n")


def assert_nothing_done(result):
    assert result.changes == [] and result.restarts == [], result


def assert_failed(result, error):
    """Status 1, the error on standard error, nothing shown or done."""
    assert result.status == 1, result
    assert error in result.err, result
    assert result.stdout == b"" and result.pager is None, result
    assert_nothing_done(result)


# --- identifiers -------------------------------------------------------------

# Never joined into a path or a command: an identifier the registry does not
# know is reported as given and dropped before anything is done with it.
BAD_IDS = {
    "dotdot": b"../files",
    "absolute": b"/etc",
    "slash": b"files/..",
    "space": b"fi les",
    "empty": b"",
    "glob": b"*",
    "command-substitution": b"$(touch pwned)",
    "backticks": b"`touch pwned`",
    "semicolon": b"files; touch pwned",
    "newline": b"files\ntouch pwned",
    "not-utf-8": b"\xff",
    "truncated-utf-8": b"files\xc3",
    "latin-1": "café".encode("latin-1"),
}


@pytest.mark.parametrize("bad", BAD_IDS.values(), ids=BAD_IDS)
def test_unknown_group_id_is_reported_and_dropped(files, bad):
    result = files.run("-G", bad)
    assert result.status == 0, result
    assert result.stdout == b"Unknown group ID: " + bad + b"\n"
    assert result.pager is None  # no identifier left: nothing to show
    assert_nothing_done(result)
    assert not (files.root / "pwned").exists()


@pytest.mark.parametrize("bad", BAD_IDS.values(), ids=BAD_IDS)
def test_unknown_event_id_is_reported_and_dropped(files, bad):
    result = files.run("-E", bad, "--enable")
    assert result.status == 0, result
    assert result.stdout == b"Unknown event ID: " + bad + b"\n"
    assert result.pager is None
    assert_nothing_done(result)
    assert not (files.root / "pwned").exists()


def test_known_and_unknown_group_ids_mixed(files):
    result = files.run("-G", b"\xff", FILES, "..", FILES)
    assert result.status == 0, result
    assert result.stdout == b"Unknown group ID: \xff\nUnknown group ID: ..\n"
    assert result.page == FILES_LISTING  # the group given twice, listed once


# --- the registry's answers --------------------------------------------------

@pytest.mark.parametrize("table,entries", [
    ("event_ids_ex", ['file-opened,"Opened"', 'modifying-file,"Modified","ru"']),
    ("event_ids_ex", ["file-opened", 'modifying-file,"Modified","ru"']),
    ("event_ids_ex", ["", 'modifying-file,"Modified","ru"']),
    ("group_ids_ex", ['files,"Files"']),
], ids=["two-pieces", "one-piece", "empty-entry", "group-two-pieces"])
def test_description_entry_with_fewer_than_three_pieces(files, table, entries):
    files.registry[table] = entries
    result = files.run()
    assert_failed(result, f"tovik_events.get_{table}(2) has fewer than three pieces")


def test_description_entries_odd_but_whole(files):
    # A later entry for the same ID wins; a piece of one character is an
    # empty description; pieces after the third are ignored.
    files.registry["event_ids_ex"] = ['file-opened,"Old","ru"', "modifying-file,x,y",
                                      'file-opened,"New","ru","extra"']
    result = files.run()
    assert result.status == 0, result
    assert result.page == (header("Files", FILES) + "\n"
                           + block([("file-opened", "1", "New"),
                                    ("modifying-file", "1", "")]) + "\n")


def test_duplicate_group_ids_are_listed_once(files):
    files.registry["group_ids"] = [FILES, FILES]
    result = files.run()
    assert result.status == 0, result
    assert result.page == FILES_LISTING


def test_state_other_than_0_and_1_is_shown_as_given(files):
    files.registry["states"] = {"file-opened": 2, "modifying-file": 0}
    result = files.run()
    assert result.status == 0, result
    assert result.page == (header("Files", FILES) + "\n"
                           + block([("file-opened", "2", "Opened"),
                                    ("modifying-file", "0", "Modified")]) + "\n")


@pytest.mark.parametrize("failing", [
    ["get_group_ids"],
    ["get_event_ids"],
    ["get_event_ids_ex"],
    ["get_group_ids_ex"],
    ["is_event_enabled", "modifying-file"],
], ids=lambda f: f[0] if len(f) == 1 else f"{f[0]}-{f[1]}")
def test_registry_that_raises_ends_the_listing_before_the_pager(files, failing):
    files.registry["fail"] = [failing]
    assert_failed(files.run(), "RegistryError")


# --- the settings tree -------------------------------------------------------

def test_registered_group_without_directory(files):
    files.group("lost", directory=False)
    assert_failed(files.run("-G", "lost"), "FileNotFoundError")


def test_group_directory_that_is_a_file(files):
    files.group("flat", directory=False)
    (files.settings / "flat").write_text("{}")
    assert_failed(files.run("-G", "flat"), "NotADirectoryError")


def test_entries_that_are_no_regular_file_are_no_members(files):
    # Every name below is a registered event: only the two real files count.
    group = files.settings / FILES
    for name in ("loop-a", "loop-b", "dangling", "subdir", "fifo"):
        files.registry["events"][name] = {"en": name, "ru": name}
    os.symlink("loop-b", group / "loop-a")
    os.symlink("loop-a", group / "loop-b")
    os.symlink("missing", group / "dangling")
    (group / "subdir").mkdir()
    os.mkfifo(group / "fifo")
    (group / os.fsdecode(b"bad-\xff-name")).write_text("{}")
    result = files.run("-G", FILES)
    assert result.status == 0, result
    assert result.page == FILES_LISTING


# --- import and export -------------------------------------------------------

IMPORT_FILES = {
    "missing": None,
    "empty": b"",
    "not-json": b"enabled = 1\n",
    "array": b"[]",
    "string": b'"text"',
    "member-not-object": b'{"file-opened": 1}',
    "not-utf-8": b'{"file-opened": {"x": "\xff"}}',
    "directory": "dir",
}


@pytest.mark.parametrize("content", IMPORT_FILES.values(), ids=IMPORT_FILES)
def test_import_of_a_bad_file_changes_nothing(files, content):
    files.current({"file-opened": {"enabled": "0"}})
    before = files.config.read_bytes()
    source = files.root / "import.conf"
    if content == "dir":
        source.mkdir()
    elif content is not None:
        source.write_bytes(content)
    result = files.run("--import", str(source))
    assert result.status == 1, result
    assert "Error" in result.err, result
    assert result.stdout == b"" and result.pager is None and result.restarts == []
    assert [c[0] for c in result.changes] == ["TovikConfigManager.import_config"]
    assert files.config.read_bytes() == before


@pytest.mark.parametrize("target", ["missing-dir/out.conf", "."], ids=["missing-directory", "directory"])
def test_export_to_a_path_that_cannot_be_written(files, target):
    files.current({"file-opened": {"enabled": "0"}})
    result = files.run("--export", str(files.root / target))
    assert result.status == 1, result
    assert "Error" in result.err, result
    assert result.stdout == b"" and result.pager is None
    assert_nothing_done(result)
    assert json.loads(files.config.read_text()) == {"file-opened": {"enabled": "0"}}

