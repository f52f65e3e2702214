"""The status listing: groups with their events' states and descriptions,
through the pager (the `tree` fixture of conftest.py describes the tree).

The runs use real UTF-8 locales, whose collation orders "B", "_", "a", "-"
and "0" (and "acc", "Net", "Pad") otherwise than their code points do.
"""
import subprocess

import pytest

from world import END, GREY, LAUNCHER, Result


def section(group_id, lang="en"):
    """A group's part of the listing text: its header, its event lines and a
    newline. Net's status digits stand in column 21, acc's in column 12 (one
    character IDs, each followed by 10 spaces); Pad has no member event and
    shows an empty block."""
    return {
        "Net": (f"Net {lang} {GREY}Net{END}\n"
                f"port                1 {GREY}port {lang}{END}\n"
                f"zeta-watch          0 {GREY}zeta-watch {lang}{END}\n"
                f"вход                1 {GREY}вход {lang}{END}\n"),
        "Pad": f"Pad {lang} {GREY}Pad{END}\n\n",
        "acc": (f"acc {lang} {GREY}acc{END}\n"
                f"-          1 {GREY}- {lang}{END}\n"
                f"0          1 {GREY}0 {lang}{END}\n"
                f"B          1 {GREY}B {lang}{END}\n"
                f"_          0 {GREY}_ {lang}{END}\n"
                f"a          1 {GREY}a {lang}{END}\n"),
    }[group_id]


def listing(*group_ids, lang="en"):
    """Consecutive groups are parted by one empty line."""
    return "\n".join(section(g, lang) for g in group_ids)


def assert_listed(result, text, stdout=b""):
    assert (result.status, result.stdout, result.stderr) == (0, stdout, b""), result
    assert result.page == text
    assert result.pager_args == ["-R\n"]
    assert result.pager_env == ["1"]
    assert result.restarts == []


@pytest.mark.parametrize("args, text, stdout", [
    pytest.param(["acc", "Net"], listing("Net", "acc"), b"", id="unsorted"),
    pytest.param(["Net", "acc", "Net"], listing("Net", "acc"), b"", id="given-twice"),
    pytest.param(["Pad"], listing("Pad"), b"", id="empty-group"),
    pytest.param(["nope", "acc"], listing("acc"), b"Unknown group ID: nope\n",
                 id="unknown-dropped"),
])
def test_named_groups(tree, args, text, stdout):
    result = tree.run("-G", *args, locale="en_US.UTF-8")
    assert_listed(result, text, stdout)


@pytest.mark.parametrize("locale, lang", [
    ("en_US.UTF-8", "en"),
    ("ru_RU.UTF-8", "ru"),
])
def test_no_argument_lists_every_registered_group(tree, locale, lang):
    # "extra" has a directory but is no registered group.
    result = tree.run(locale=locale)
    assert_listed(result, listing("Net", "Pad", "acc", lang=lang))


PLAIN = (
    "Net en Net\n"
    "port                1 port en\n"
    "zeta-watch          0 zeta-watch en\n"
    "вход                1 вход en\n"
    "\n"
    "Pad en Pad\n"
    "\n"
    "\n"
    "acc en acc\n"
    "-          1 - en\n"
    "0          1 0 en\n"
    "B          1 B en\n"
    "_          0 _ en\n"
    "a          1 a en\n")


@pytest.mark.parametrize("no_color, text", [
    pytest.param(None, listing("Net", "Pad", "acc"), id="unset"),
    pytest.param("", listing("Net", "Pad", "acc"), id="empty"),
    pytest.param("1", PLAIN, id="one"),
    # Any text that is not empty asks for no colour, "0" and "false" too.
    pytest.param("0", PLAIN, id="zero"),
    pytest.param("false", PLAIN, id="false"),
])
@pytest.mark.parametrize("args", [[], ["-G", "acc", "Pad", "Net"]], ids=["all", "named"])
def test_no_color_leaves_out_the_escapes(tree, no_color, text, args):
    result = tree.run(*args, locale="en_US.UTF-8", NO_COLOR=no_color)
    assert_listed(result, text)


def test_status_column_counts_characters(world):
    # The longest ID, "вход", has 4 characters in 8 bytes: every status
    # stands in column 15, 10 spaces after the longest ID.
    world.group("net").event("net", "port").event("net", "вход")
    result = world.run("-G", "net", locale="en_US.UTF-8")
    assert_listed(result, f"net en {GREY}net{END}\n"
                          f"port          1 {GREY}port en{END}\n"
                          f"вход          1 {GREY}вход en{END}\n")


def test_registry_asked_per_file_and_per_line(tree):
    result = tree.run("-G", "acc", "Net", locale="en_US.UTF-8")
    assert result.status == 0, result
    assert result.calls == [
        ["get_group_ids"],
        ["get_event_ids_ex", 2],
        ["get_group_ids_ex", 2],
        # Net's files port, zeta-watch, вход; then acc's five and "stray".
        *[["get_event_ids"]] * 9,
        *[["is_event_enabled", e] for e in ("port", "zeta-watch", "вход",
                                             "-", "0", "B", "_", "a")],
    ]


def test_missing_description_is_empty(tree):
    entries = {kind: [f'{i},"{i} en","{i} ru"' for i in tree.registry[kind + "s"]]
               for kind in ("event", "group")}
    tree.registry["event_ids_ex"] = [e for e in entries["event"] if not e.startswith("0,")]
    tree.registry["group_ids_ex"] = [e for e in entries["group"] if not e.startswith("Net,")]
    result = tree.run("-G", "acc", "Net", locale="en_US.UTF-8")
    # Net's header and the line of "0" show the empty text as description.
    text = listing("Net", "acc").replace(
        f"Net en {GREY}Net{END}", f" {GREY}Net{END}").replace(
        f"0          1 {GREY}0 en{END}", f"0          1 {GREY}{END}")
    assert_listed(result, text)


def test_show_all_groups_replaces_the_group_list(tree):
    result = tree.python("""
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(None, ["acc"])
        vigil.show_all_groups()
        print(vigil._TovikVigil__group_id_list)
    """, locale="en_US.UTF-8")
    assert result.out == "['acc', 'Pad', 'Net']\n", result
    assert result.page == listing("Net", "Pad", "acc")


def test_pager_secure_whatever_the_caller_set(tree):
    result = tree.run(locale="en_US.UTF-8", LESSSECURE="0")
    assert_listed(result, listing("Net", "Pad", "acc"))


ENVIRONMENT_LESS = """\
#!/bin/sh
printf '%s|%s' "${LESS-unset}" "${LESSSECURE-unset}" > "$TOVIK_WORLD/pager.env"
cat > /dev/null
"""


# The pager quits at once on a text of one screen and leaves it on the
# terminal, unless the user chose otherwise with LESS (even an empty one).
@pytest.mark.parametrize("args", [[], ["-E", "port"]], ids=["listing", "view"])
@pytest.mark.parametrize("less, seen", [
    pytest.param(None, "FRX|1", id="LESS-unset"),
    pytest.param("", "|1", id="LESS-empty"),
    pytest.param("-S --mouse", "-S --mouse|1", id="LESS-set"),
])
def test_pager_environment(tree, args, less, seen):
    (tree.root / "bin" / "less").write_text(ENVIRONMENT_LESS)
    result = tree.run(*args, LESS=less)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert (tree.root / "pager.env").read_text() == seen


# With no pager to be found the text goes to standard output.
@pytest.mark.parametrize("args, text", [
    pytest.param([], listing("Net", "Pad", "acc"), id="all"),
    pytest.param(["-G", "acc"], listing("acc"), id="named"),
    pytest.param(["-E", "B"], "----------B----------\nenabled: 1\n\n", id="view"),
])
def test_without_a_pager_the_text_goes_to_standard_output(tree, args, text):
    (tree.root / "bin" / "less").unlink()
    result = tree.run(*args, locale="en_US.UTF-8", PATH=str(tree.root / "bin"))
    assert (result.status, result.stdout) == (0, text.encode()), result
    assert result.stderr == b"sh: 1: less: not found\n"
    assert result.restarts == []


QUITTING_LESS = """\
#!/bin/sh
# Quits at once, reading nothing.
: > "$TOVIK_WORLD/pager-quit"
"""


@pytest.mark.parametrize("args", [[], ["-G", "acc"]], ids=["all", "named"])
def test_pager_quitting_early_is_no_error(tree, args):
    tree.event("acc", "long", en="x" * 300_000)
    (tree.root / "bin" / "less").write_text(QUITTING_LESS)
    result = tree.run(*args, locale="en_US.UTF-8")
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert (tree.root / "pager-quit").exists()


INTERRUPTING_LESS = """\
#!/bin/sh
printf '%s\\n' "$*" > "$TOVIK_WORLD/pager-0.args"
printf '%s' "${LESSSECURE-unset}" > "$TOVIK_WORLD/pager-0.env"
cat > "$TOVIK_WORLD/pager-0.out"
# Off the utility's output, which the test does not wait on: only the
# utility's own end ends the run.
exec >/dev/null 2>&1
# Ctrl-C at the terminal while the user reads: the utility, the leader of
# the process group, gets SIGINT as it waits for the pager.
kill -INT "$(cut -d' ' -f5 /proc/$$/stat)"
sleep 0.3
: > "$TOVIK_WORLD/pager-ended"
"""


# Ctrl-C before the pager has read anything, while the utility is still
# writing a text longer than a pipe holds: the text still reaches it whole.
INTERRUPTED_BEFORE_READING_LESS = """\
#!/bin/sh
kill -INT "$(cut -d' ' -f5 /proc/$$/stat)"
sleep 0.2
printf '%s\\n' "$*" > "$TOVIK_WORLD/pager-0.args"
printf '%s' "${LESSSECURE-unset}" > "$TOVIK_WORLD/pager-0.env"
cat > "$TOVIK_WORLD/pager-0.out"
exec >/dev/null 2>&1
sleep 0.3
: > "$TOVIK_WORLD/pager-ended"
"""


@pytest.mark.parametrize("less", [INTERRUPTING_LESS, INTERRUPTED_BEFORE_READING_LESS],
                         ids=["after-reading", "before-reading"])
def test_ctrl_c_in_the_pager_is_left_to_the_pager(tree, tmp_path, less):
    tree.event("acc", "long", en="x" * 300_000)
    text = tree.run(locale="en_US.UTF-8").page
    assert len(text) > 300_000
    (tree.root / "bin" / "less").write_text(less)
    tree.save_registry()
    ended = tree.root / "pager-ended"
    # A session of its own, so that the signal reaches only the utility;
    # its output goes to files, so that nothing but its exit is waited for.
    with open(tmp_path / "out", "w+b") as out, open(tmp_path / "err", "w+b") as err:
        proc = subprocess.run([str(LAUNCHER)], env=tree.env("en_US.UTF-8"), cwd=tree.root,
                              stdout=out, stderr=err, timeout=60, start_new_session=True)
        # What the pager had done by the time the utility ended.
        pager_had_ended = ended.exists()
        out.seek(0)
        err.seek(0)
        proc.stdout, proc.stderr = out.read(), err.read()
    result = Result(proc, tree.root)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert result.page == text
    # It kept waiting until the pager ended.
    assert pager_had_ended


def test_pager_text_in_the_locale_charset(world, koi8r):
    # KOI8-R has the Cyrillic letters but no euro sign: that one comes as
    # a backslash escape.
    world.group("g", ru="Группа €")
    world.event("g", "login", ru="Вход ё")
    result = world.run("-G", "g", **koi8r)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    assert result.pager == (f"Группа \\u20ac {GREY}g{END}\n"
                            f"login          1 {GREY}Вход ё{END}\n").encode("koi8_r")


@pytest.mark.parametrize("args", [[], ["-G", "gone"]], ids=["all", "named"])
def test_missing_group_directory_shows_nothing(tree, args):
    tree.group("gone", directory=False)
    result = tree.run(*args, locale="en_US.UTF-8")
    assert (result.status, result.stdout) == (1, b""), result
    assert "FileNotFoundError" in result.err
    assert result.pager is None
    assert result.restarts == []


def test_no_group_at_all_pages_the_empty_text(world):
    result = world.run(locale="en_US.UTF-8")
    assert_listed(result, "")
