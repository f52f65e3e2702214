"""The configuration view, `-E EVENT_ID...` with nothing to change: each
event's assembled configuration as indented text, in one pager run."""
import os
import re

import pytest

RU = "ru_RU.UTF-8"
EN = "en_US.UTF-8"


def head(event_id):
    return f"----------{event_id}----------\n"


def shown(world, *event_ids, locale="C.UTF-8"):
    """The pager text of `-E event_ids`, after checking the run went well."""
    r = world.run("-E", *event_ids, locale=locale)
    assert (r.status, r.stdout, r.stderr, r.restarts, r.changes) == (0, b"", b"", [], []), r
    assert (r.pager_args, r.pager_env) == (["-R\n"], ["1"]), r
    return r.page


def test_example_two_blocks(world):
    world.group("g").event("g", "e1", {"b": {"c": 1}, "a": "x"})
    world.event("g", "e2", {"enabled": "0", "list": ["/etc/a", "/etc/b"]})
    assert shown(world, "e1", "e2") == (
        "----------e1----------\n"
        "a: x\n"
        "b:\n"
        "    c: 1\n"
        "\n"
        "enabled: 1\n"
        "\n"
        "\n"
        "----------e2----------\n"
        "enabled: 0\n"
        'list: ["/etc/a", "/etc/b"]\n'
        "\n")


def test_merged_with_current_settings(world):
    world.group("g").event("g", "ev", {"s": {"x": 1, "y": 2}, "p": [1, 2]})
    world.current({"ev": {"s": {"y": 3}, "p": [3], "enabled": "0"}, "other": {"q": 1}})
    assert shown(world, "ev") == (
        head("ev") + "enabled: 0\np: [3]\ns:\n    x: 1\n    y: 3\n\n\n")


def test_same_event_twice_and_command_line_order(world):
    world.group("g").event("g", "b", {"v": 1}).event("g", "a", {"v": 2})
    block_a = head("a") + "enabled: 1\nv: 2\n\n"
    block_b = head("b") + "enabled: 1\nv: 1\n\n"
    assert shown(world, "b", "a", "b") == "\n".join([block_b, block_a, block_b])


def test_empty_sections(world):
    world.group("g").event("g", "ev", {"s": {}, "t": {"u": {}, "v": 1}})
    assert shown(world, "ev") == (
        head("ev") + "enabled: 1\n"
        "s:\n"
        "\n"
        "t:\n"
        "    u:\n"
        "\n"
        "    v: 1\n"
        "\n"
        "\n")


def test_deep_nesting_indents_four_spaces_per_level(world):
    world.group("g").event("g", "ev", {"a": {"b": {"c": {"d": 1}}, "e": 2}})
    assert shown(world, "ev") == (
        head("ev") + "a:\n"
        "    b:\n"
        "        c:\n"
        "            d: 1\n"
        "\n"
        "\n"
        "    e: 2\n"
        "\n"
        "enabled: 1\n"
        "\n")


def test_empty_event_list_pages_the_empty_text(world):
    # The command line shows nothing when no known event is left; called
    # on an object whose list validation emptied, the view still pages.
    world.group("g").event("g", "ev", {})
    r = world.python("""
        from tovik_vigil.vigil import TovikVigil
        TovikVigil(event_id_list=["nope"], group_id_list=None).show_events()
    """)
    assert (r.status, r.out, r.page, r.pager_env) == (0, "Unknown event ID: nope\n", "", ["1"]), r


# --show-config: the view of the events named and of the events of the
# groups named (ascending, as the listing orders them), each once, and the
# lines of the identifiers that the registry does not know before it.
SHOW_CONFIG = {
    "groups": (["-G", "z", "a"], "", ["a1", "a2", "b", "z1"]),
    "events, then the groups": (["-E", "z1", "b", "-G", "a", "z"], "", ["z1", "b", "a1", "a2"]),
    "an event named twice": (["-E", "b", "a1", "b"], "", ["b", "a1"]),
    "unknown identifiers": (["-G", "gone", "a", "-E", "nope"],
                            "Unknown group ID: gone\nUnknown event ID: nope\n", ["a1", "a2"]),
}


@pytest.mark.parametrize("args, out, events", SHOW_CONFIG.values(), ids=SHOW_CONFIG.keys())
def test_show_config_shows_the_view_of_events_and_groups(world, args, out, events):
    world.group("z").event("z", "z1", {"v": 1})
    world.group("a").event("a", "a2", {"v": 2}).event("a", "a1", {"s": {"x": 1}})
    world.event("z", "b", {"v": 3})
    r = world.run(*args, "--show-config")
    assert (r.status, r.out, r.stderr, r.restarts, r.changes) == (0, out, b"", [], []), r
    view = world.run("-E", *events)
    assert r.page == view.page
    # Each event's state too, which the JSON view gives.
    assert [c for c in r.calls if c[0] == "is_event_enabled"] == \
        [["is_event_enabled", e] for e in events]


# (JSON text of the value, how the parameter line shows it)
VALUES = [
    pytest.param('"plain text"', "plain text", id="string"),
    pytest.param('""', "", id="empty-string"),
    pytest.param('"Журнал — ok"', "Журнал — ok", id="string-utf8"),
    pytest.param('"it\'s"', 'it"s', id="string-single-quote"),
    pytest.param(r'"say \"hi\""', 'say "hi"', id="string-double-quotes"),
    pytest.param(r'"C:\\dir"', "C:\\dir", id="string-backslash"),
    pytest.param(r'"a\tb\u0001c\u00e9\u044f"', "a\tb\x01cé\u044f", id="string-controls-raw"),
    pytest.param(r'"two\nlines"', "two\nlines", id="string-line-feed-raw"),
    pytest.param("10", "10", id="integer"),
    pytest.param("-7", "-7", id="negative-integer"),
    pytest.param("0", "0", id="zero"),
    pytest.param("1" + "0" * 60, "1" + "0" * 60, id="big-integer"),
    pytest.param("10.0", "10.0", id="real-ten"),
    pytest.param("2.50", "2.5", id="real-shortest"),
    pytest.param("0.1", "0.1", id="real-tenth"),
    pytest.param("1e15", "1000000000000000.0", id="real-1e15-fixed"),
    pytest.param("1e16", "1e+16", id="real-1e16"),
    pytest.param("1E16", "1e+16", id="real-capital-e"),
    pytest.param("0.0001", "0.0001", id="real-1e-4-fixed"),
    pytest.param("0.00001", "1e-05", id="real-1e-05"),
    pytest.param("1.5e300", "1.5e+300", id="real-big-exponent"),
    pytest.param("-0.0", "-0.0", id="negative-zero"),
    pytest.param("1e400", "inf", id="real-overflow"),
    pytest.param("Infinity", "inf", id="infinity"),
    pytest.param("-Infinity", "-inf", id="minus-infinity"),
    pytest.param("NaN", "nan", id="nan"),
    pytest.param("true", "True", id="true"),
    pytest.param("false", "False", id="false"),
    pytest.param("null", "None", id="null"),
    pytest.param("[]", "[]", id="empty-array"),
    pytest.param('["/etc/a", "/etc/b"]', '["/etc/a", "/etc/b"]', id="array-of-paths"),
    pytest.param("[true, null, false]", "[True, None, False]", id="array-of-literals"),
    pytest.param("[1, 2.5, 10.0, 1e16, NaN, -Infinity]", "[1, 2.5, 10.0, 1e+16, nan, -inf]",
                 id="array-of-numbers"),
    pytest.param('["it\'s"]', '["it"s"]', id="array-string-single-quote"),
    pytest.param(r'["say \"hi\""]', '["say "hi""]', id="array-string-double-quotes"),
    pytest.param(r'["a\"b'"'"'c"]', '["a"b\\"c"]', id="array-string-both-quotes"),
    pytest.param(r'["C:\\dir"]', '["C:\\\\dir"]', id="array-string-backslash"),
    pytest.param(r'["a\tb\nc\rd"]', '["a\\tb\\nc\\rd"]', id="array-string-tab-lf-cr"),
    pytest.param(r'["\u0001\u007f\u00a0\u00ad\u2028\u3000\ue000\ud800"]',
                 '["\\x01\\x7f\\xa0\\xad\\u2028\\u3000\\ue000\\ud800"]',
                 id="array-string-not-printable"),
    pytest.param(r'["\udb40\udc01 \u044f\u00e9"]', '["\\U000e0001 яé"]',
                 id="array-string-astral-format-char"),
    pytest.param('[[1, [2]], []]', "[[1, [2]], []]", id="nested-arrays"),
    pytest.param('[{"b": 1, "a": [2, {}]}, {}]', '[{"b": 1, "a": [2, {}]}, {}]',
                 id="objects-in-array-keep-order"),
    pytest.param('[{"it\'s": "x\'y", "k": null}]', '[{"it"s": "x"y", "k": None}]',
                 id="object-in-array-quotes"),
]


@pytest.mark.parametrize("value, text", VALUES)
def test_value_forms(world, value, text):
    world.group("g").event("g", "ev", '{"v": %s}' % value)
    assert shown(world, "ev") == head("ev") + f"enabled: 1\nv: {text}\n\n"


# --- Russian section names ---------------------------------------------------

DICTIONARY = {
    "outer": {"ru": "Внешний", "en": "Outer"},
    "inner": {"ru": "Внутренний"},
    "param": {"ru": "Параметр"},
    "bare": {"en": "Bare"},
    "count": {"ru": 5},
    "quoted": {"ru": "Имя 'в кавычках'"},
}

SETTINGS = {
    "outer": {"inner": {"param": 1, "deep": {"inner": {}}}, "bare": {"x": 1}, "param": 2},
    "param": 3,
    "count": {},
    "quoted": {"q": "it's"},
}

WITH_NAMES = (
    head("ev") + "count(5):\n"
    "\n"
    "enabled: 1\n"
    "outer(Внешний):\n"
    "    bare:\n"
    "        x: 1\n"
    "\n"
    "    inner(Внутренний):\n"
    "        deep:\n"
    "            inner(Внутренний):\n"
    "\n"
    "\n"
    "        param: 1\n"
    "\n"
    "    param: 2\n"
    "\n"
    "param: 3\n"
    "quoted(Имя 'в кавычках'):\n"
    '    q: it"s\n'
    "\n"
    "\n")

# The same view with the names taken off the section lines.
WITHOUT_NAMES = re.sub(r"\(.*\):$", ":", WITH_NAMES, flags=re.M)


@pytest.fixture
def named(world):
    world.group("g").event("g", "ev", SETTINGS)
    return world


def test_russian_names_at_every_depth(named):
    named.events_dictionary(DICTIONARY)
    assert shown(named, "ev", locale=RU) == WITH_NAMES


def test_russian_names_in_every_block(named):
    named.events_dictionary(DICTIONARY)
    assert shown(named, "ev", "ev", locale=RU) == WITH_NAMES + "\n" + WITH_NAMES


@pytest.mark.parametrize("locale", [EN, "C.UTF-8", "ru_UA.UTF-8"])
def test_no_names_outside_a_russian_locale(named, locale):
    named.events_dictionary(DICTIONARY)
    assert shown(named, "ev", locale=locale) == WITHOUT_NAMES


def test_dictionary_not_opened_outside_a_russian_locale(named):
    # A loop of links in its place cannot be opened: the Russian view fails
    # on it, the English one never opens it.
    os.symlink(named.dictionary.name, named.dictionary)
    assert shown(named, "ev", locale=EN) == WITHOUT_NAMES
    r = named.run("-E", "ev", locale=RU)
    assert (r.status, r.pager, r.restarts) == (1, None, []), r
    assert r.err.splitlines()[-1].startswith("OSError: [Errno 40]"), r.err


@pytest.mark.parametrize("content", [
    pytest.param(None, id="missing"),
    pytest.param("{\"outer\": {\"ru\": ", id="invalid-json"),
    pytest.param("", id="empty-file"),
    pytest.param("{}", id="empty-object"),
    pytest.param('[{"outer": {"ru": "Внешний"}}]', id="top-level-array"),
    pytest.param('"outer"', id="top-level-string"),
    pytest.param('{"outer": "Внешний", "inner": ["Внутренний"], "count": null, "quoted": 1}',
                 id="entries-not-objects"),
])
def test_dictionary_that_names_nothing(named, content):
    if content is not None:
        named.events_dictionary(content)
    assert shown(named, "ev", locale=RU) == WITHOUT_NAMES


def test_entries_that_are_not_objects_leave_the_others_named(named):
    named.events_dictionary({"outer": "Внешний", "inner": {"ru": "Внутренний"}})
    page = shown(named, "ev", locale=RU)
    assert page == WITHOUT_NAMES.replace("inner:", "inner(Внутренний):")


def test_section_translation_lookup(world):
    world.events_dictionary({"outer": {"ru": "В"}})
    r = world.python("""
        import os
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=None, group_id_list=None)
        lookup = vigil._TovikVigil__get_event_section_translation
        load = vigil._TovikVigil__load_event_section_translations
        print(repr(vigil._TovikVigil__event_section_translations), repr(lookup("outer")))
        load()
        print(repr(vigil._TovikVigil__event_section_translations),
              repr(lookup("outer")), repr(lookup("Outer")), repr(lookup("")))
        # Broken or gone later: what was loaded stays.
        with open("eventsdictionary.json", "w") as f:
            f.write("[")
        load()
        os.remove("eventsdictionary.json")
        load()
        print(repr(lookup("outer")))
        try:
            lookup(1)
        except TypeError as e:
            print(e)
    """, locale=RU)
    assert (r.status, r.err) == (0, ""), r
    assert r.out == (
        "None ''\n"
        "{'outer': {'ru': 'В'}} '(В)' '' ''\n"
        "'(В)'\n"
        "Argument 'key' has incorrect type (expected str, got int)\n")


def test_messages_come_before_the_output_of_the_real_pager(world):
    """The real less, its output no terminal (as in `| cat`): it copies the
    text after what the utility printed before starting it."""
    (world.root / "bin" / "less").unlink()
    world.group("g").event("g", "file-opened", {"paths": ["/etc/passwd"]})
    r = world.run("-E", "nosuch", "file-opened")
    assert (r.status, r.stderr, r.pager) == (0, b"", None), r
    assert r.out == ("Unknown event ID: nosuch\n"
                     + head("file-opened") + 'enabled: 1\npaths: ["/etc/passwd"]\n\n')
