"""Assembly of an event's configuration: the default settings file merged
with the event's member of the current configuration file, sorted.

The assembled object is read back in-process as JSON text, so member order
and the kinds of numbers are compared exactly; failures are run through the
launcher, as the user meets them.
"""
import json
import os

import pytest

ABSENT = object()  # no current configuration file at all


def assembled(world, event_id="ev"):
    """The assembled configuration of `event_id`, as ordered JSON text."""
    r = world.python(f"""
        import json
        from tovik_vigil.vigil import TovikVigil
        vigil = TovikVigil(event_id_list=None, group_id_list=None)
        print(json.dumps(vigil._TovikVigil__get_event_config({event_id!r})))
    """)
    assert r.status == 0, r
    return r.out


def text(value):
    return json.dumps(value) + "\n"


# (defaults, current configuration file, assembled), each in its order.
MERGES = [
    pytest.param({"a": "x"}, ABSENT, {"a": "x", "enabled": "1"},
                 id="no-current-file-enabled-added"),
    pytest.param({"a": "x"}, {"other": {"a": "y", "enabled": "0"}},
                 {"a": "x", "enabled": "1"}, id="only-other-events"),
    pytest.param({"a": "x"}, {}, {"a": "x", "enabled": "1"}, id="empty-current-file"),
    pytest.param({"enabled": "0"}, {"ev": {"a": 1}}, {"a": 1, "enabled": "0"},
                 id="defaults-enabled-kept"),
    pytest.param({"enabled": "1"}, {"ev": {"enabled": "0"}}, {"enabled": "0"},
                 id="current-enabled-wins"),
    pytest.param({}, {"ev": {"enabled": 0}}, {"enabled": 0},
                 id="current-enabled-any-kind"),
    pytest.param({"s": {"x": 1, "y": 2}}, {"ev": {"s": {"y": 3, "z": 4}}},
                 {"enabled": "1", "s": {"x": 1, "y": 3, "z": 4}}, id="sections-merge"),
    pytest.param({"s": "text"}, {"ev": {"s": {"b": 1}}},
                 {"enabled": "1", "s": {"b": 1}}, id="section-over-parameter"),
    pytest.param({"s": {"b": 1}}, {"ev": {"s": "text"}},
                 {"enabled": "1", "s": "text"}, id="parameter-over-section"),
    pytest.param({"s": {"b": 1}}, {"ev": {"s": None}},
                 {"enabled": "1", "s": None}, id="null-over-section"),
    pytest.param({"p": [1, 2]}, {"ev": {"p": [3]}}, {"enabled": "1", "p": [3]},
                 id="arrays-replaced-whole"),
    pytest.param({"p": [{"a": 1, "b": 2}]}, {"ev": {"p": [{"b": 3}]}},
                 {"enabled": "1", "p": [{"b": 3}]}, id="objects-in-arrays-not-merged"),
    pytest.param({"p": {"a": 1}}, {"ev": {"p": [1]}}, {"enabled": "1", "p": [1]},
                 id="array-over-section"),
    pytest.param(
        {"s": {"t": {"u": 1}, "k": 0}},
        {"ev": {"s": {"t": {"v": 2}, "w": {"x": {"y": 3}}}, "new": 5}},
        {"enabled": "1", "new": 5,
         "s": {"k": 0, "t": {"u": 1, "v": 2}, "w": {"x": {"y": 3}}}},
        id="current-only-members-at-depth"),
    pytest.param(
        {"s": {"t": {"deep": {"keep": 1, "change": 1}}}},
        {"ev": {"s": {"t": {"deep": {"change": 2}}}}},
        {"enabled": "1", "s": {"t": {"deep": {"change": 2, "keep": 1}}}},
        id="leaf-at-depth-three"),
]


@pytest.mark.parametrize("defaults, current, expected", MERGES)
def test_merge(world, defaults, current, expected):
    world.group("g").event("g", "ev", defaults)
    if current is not ABSENT:
        world.current(current)
    assert assembled(world) == text(expected)


# (defaults, assembled), sorting only.
SORTS = [
    pytest.param({"b": 1, "B": 2, "a": {"d": 1, "c": 2}},
                 {"B": 2, "a": {"c": 2, "d": 1}, "b": 1, "enabled": "1"},
                 id="example"),
    pytest.param({"a": 1, "_": 2, "B": 3, "0": 4, "-": 5},
                 {"-": 5, "0": 4, "B": 3, "_": 2, "a": 1, "enabled": "1"},
                 id="code-point-order"),
    pytest.param({"ab": 1, "a": 2, "a-b": 3, "aB": 4},
                 {"a": 2, "a-b": 3, "aB": 4, "ab": 1, "enabled": "1"},
                 id="prefix-first"),
    # Letters of other scripts go after every ASCII name, whatever the
    # locale's collation says; "ё" (U+0451) after "я" (U+044F).
    pytest.param({"ё": 1, "я": 2, "а": 3, "é": 4, "z": 5, "Z": 6},
                 {"Z": 6, "enabled": "1", "z": 5, "é": 4, "а": 3, "я": 2, "ё": 1},
                 id="non-ascii"),
    pytest.param({"x": {"y": {"z": {"b": 1, "a": 2}, "a": 0}}},
                 {"enabled": "1", "x": {"y": {"a": 0, "z": {"a": 2, "b": 1}}}},
                 id="every-depth"),
    pytest.param({"p": [{"b": 1, "a": 2}, [{"d": 1, "c": 2}]], "s": {"q": [{"z": 0, "y": 1}]}},
                 {"enabled": "1", "p": [{"b": 1, "a": 2}, [{"d": 1, "c": 2}]],
                  "s": {"q": [{"z": 0, "y": 1}]}},
                 id="arrays-left-as-they-are"),
    pytest.param({"r": 10.0, "i": 10, "big": 2**70, "n": -0.0},
                 {"big": 2**70, "enabled": "1", "i": 10, "n": -0.0, "r": 10.0},
                 id="numbers-keep-their-kind"),
]


@pytest.mark.parametrize("defaults, expected", SORTS)
def test_sort(world, defaults, expected):
    world.group("g").event("g", "ev", defaults)
    assert assembled(world) == text(expected)


def test_kinds_of_values_stay_apart(world):
    # 1 and 1.0, "1" and 1, null and true stay what the file says.
    world.group("g").event("g", "ev", '{"z": 1.0, "y": 1, "x": "1", "w": null, "v": true}')
    assert assembled(world, "ev") == '{"enabled": "1", "v": true, "w": null, "x": "1", "y": 1, "z": 1.0}\n'


def test_group_is_the_first_in_registry_order_that_lists_the_event(world):
    world.group("b").group("a")
    world.event("b", "ev", {"from": "b"}).event("a", "ev", {"from": "a"})
    assert assembled(world) == text({"enabled": "1", "from": "b"})


def test_direct_calls(world):
    """merge_settings changes its first argument in place and returns None;
    __sort_nested_dict leaves its argument as it was, nested objects too."""
    r = world.python("""
        import json
        from tovik_vigil.vigil import TovikVigil, merge_settings
        sort = TovikVigil._TovikVigil__sort_nested_dict

        defaults = {"s": {"x": 1}, "p": [1]}
        current = {"s": {"y": 2}, "q": {"n": {}}}
        print(merge_settings(defaults, current), json.dumps(defaults))

        given = {"b": {"d": 1, "c": 2}, "a": [{"y": 1, "x": 2}]}
        before = json.dumps(given)
        result = sort(given)
        print(json.dumps(result))
        print(json.dumps(given) == before, result is given,
              result["b"] is given["b"], result["a"] is given["a"])
        print(json.dumps(sort({})))
    """)
    assert (r.status, r.err) == (0, "")
    assert r.out == (
        'None {"s": {"x": 1, "y": 2}, "p": [1], "q": {"n": {}}}\n'
        '{"a": [{"y": 1, "x": 2}], "b": {"c": 2, "d": 1}}\n'
        'True False False True\n'
        '{}\n')


@pytest.mark.parametrize("call, error", [
    pytest.param("merge_settings([], {})", "TypeError", id="merge-defaults-not-object"),
    pytest.param("merge_settings({}, 'x')", "TypeError", id="merge-current-not-object"),
    # A value that contains itself: the interpreter's recursion limit, not a
    # stack overflow.
    pytest.param("d = {}; d['d'] = d; merge_settings(d, d)", "RecursionError",
                 id="merge-self-containing"),
    pytest.param("d = {}; d['d'] = d; TovikVigil._TovikVigil__sort_nested_dict(d)",
                 "RecursionError", id="sort-self-containing"),
    pytest.param("d = {}; d['d'] = d; vigil._TovikVigil__get_event_config_string(d)",
                 "RecursionError", id="view-self-containing"),
])
def test_refused_arguments(world, call, error):
    r = world.python(f"""
        from tovik_vigil.vigil import TovikVigil, merge_settings
        vigil = TovikVigil(event_id_list=None, group_id_list=None)
        try:
            {call}
        except Exception as e:
            print(f"{{type(e).__name__}}: {{e}}")
    """)
    assert r.status == 0, r
    assert r.out.startswith(error), r


# --- failures: status 1, the error on standard error, nothing shown --------

def _default_file(world):
    return str(world.settings / "g" / "ev")


FAILURES = [
    # (default settings text, current configuration text or None, what
    #  standard error's last line holds)
    pytest.param("[1, 2]", None,
                 lambda w: f"ValueError: {_default_file(w)}: the default settings of ev "
                           "are not a JSON object",
                 id="defaults-not-object"),
    pytest.param('"text"', None,
                 lambda w: f"ValueError: {_default_file(w)}: the default settings of ev "
                           "are not a JSON object",
                 id="defaults-string"),
    pytest.param('{"a": ', None, lambda w: "json.decoder.JSONDecodeError: Expecting value",
                 id="defaults-invalid-json"),
    pytest.param("", None, lambda w: "json.decoder.JSONDecodeError: Expecting value",
                 id="defaults-empty"),
    pytest.param(b'{"a": "\xff"}', None, lambda w: "UnicodeDecodeError",
                 id="defaults-not-utf8"),
    pytest.param("{}", "[]",
                 lambda w: f"ValueError: {w.config}: the current configuration is not "
                           "a JSON object",
                 id="current-not-object"),
    pytest.param("{}", '{"ev": "on"}',
                 lambda w: f"ValueError: {w.config}: the current settings of ev are not "
                           "a JSON object",
                 id="current-member-string"),
    pytest.param("{}", '{"ev": null}',
                 lambda w: f"ValueError: {w.config}: the current settings of ev are not "
                           "a JSON object",
                 id="current-member-null"),
    pytest.param("{}", '{"ev": {}', lambda w: "json.decoder.JSONDecodeError",
                 id="current-invalid-json"),
]


@pytest.mark.parametrize("defaults, current, error", FAILURES)
def test_failure_shows_nothing(world, defaults, current, error):
    # A good event comes first: its block is built, yet nothing is shown.
    world.group("g").event("g", "good", {"a": 1}).event("g", "ev", defaults)
    if current is not None:
        world.current(current)
    r = world.run("-E", "good", "ev")
    assert (r.status, r.stdout, r.pager, r.restarts, r.changes) == (1, b"", None, [], []), r
    lines = r.err.splitlines()
    if "DecodeError" in error(world):
        # A text that the reader refused: a note names the file.
        named = _default_file(world) if current is None else world.config
        assert lines.pop() == f"while reading {named}", r.err
    assert lines[-1].startswith(error(world)), r.err


def test_event_without_a_settings_file(world):
    # Registered, but no group directory holds its file: there are no
    # defaults to show.
    world.group("g").event("g", "good", {"a": 1})
    world.registry["events"]["lost"] = {"en": "lost", "ru": "lost"}
    r = world.run("-E", "good", "lost")
    assert (r.status, r.stdout, r.pager, r.restarts) == (1, b"", None, []), r
    assert r.err.splitlines()[-1] == (
        f"LookupError: {world.settings}: no group directory holds the default "
        "settings of lost"), r.err


def test_current_file_that_cannot_be_read(world):
    world.group("g").event("g", "ev", {"a": 1})
    os.symlink(world.config.name, world.config)
    r = world.run("-E", "ev")
    assert (r.status, r.pager) == (1, None), r
    assert r.err.splitlines()[-1].startswith("OSError: [Errno 40]"), r.err
    assert str(world.config) in r.err.splitlines()[-1]
