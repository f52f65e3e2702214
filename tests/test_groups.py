"""Group membership: which events make up a group, and an event's group.

The queries are private to TovikVigil, so these tests call them in a Python
process of the world (the `tree` fixture of conftest.py describes the tree).
"""
import json
import textwrap

import pytest

# Code-point order of the member events; a locale's collation differs.
ACC = ["-", "0", "B", "_", "a"]
NET = ["port", "zeta-watch", "вход"]


def run(world, code, **kwargs):
    """Runs `code` with TovikVigil, json and os imported."""
    return world.python("import json, os\nfrom tovik_vigil.vigil import TovikVigil\n"
                        + textwrap.dedent(code), **kwargs)


def answer(result):
    """The JSON value that the code printed as its last line."""
    assert result.status == 0, result
    assert result.stderr == b"", result
    return json.loads(result.out.splitlines()[-1])


@pytest.mark.parametrize("group_id, members, files", [
    # files: the entries that are regular files (or links to one) not named
    # like the group; only these reach the registry test.
    pytest.param("acc", ACC, 6, id="acc"),
    pytest.param("Net", NET, 3, id="Net-with-link"),
    pytest.param("Pad", [], 1, id="Pad-nothing-counts"),
])
def test_members_come_in_directory_order(tree, group_id, members, files):
    result = run(tree, f"""
        group = {group_id!r}
        found = TovikVigil._TovikVigil__get_events_by_group_id(group)
        listed = os.listdir(os.path.join(TovikVigil._TovikVigil__default_config_dir, group))
        print(json.dumps([found, listed]))
    """)
    found, listed = answer(result)
    assert found == [name for name in listed if name in members]
    assert sorted(found) == members
    # The registry is asked afresh for each entry that reaches its test.
    assert result.calls == [["get_event_ids"]] * files


@pytest.mark.parametrize("group_ids, expected, asked", [
    pytest.param(["acc", "Net", "Pad"], [["Net", NET], ["Pad", []], ["acc", ACC]], 10,
                 id="sorted"),
    pytest.param(["acc", "Net", "acc"], [["Net", NET], ["acc", ACC]], 15,
                 id="twice-given-once-shown"),
    pytest.param([], [], 0, id="empty"),
])
def test_grouped_events_sort_by_code_point(tree, group_ids, expected, asked):
    result = run(tree, f"""
        import locale
        vigil = TovikVigil(None, None)
        grouped = vigil._TovikVigil__get_grouped_events({group_ids!r})
        # What a sort by the locale's collation would give, for contrast.
        locale.setlocale(locale.LC_COLLATE, "")
        collated = sorted({ACC!r}, key=locale.strxfrm)
        print(json.dumps([list(grouped.items()), collated]))
    """, locale="en_US.UTF-8")
    grouped, collated = answer(result)
    assert collated != ACC
    assert grouped == expected
    # A group given twice is worked out twice.
    assert result.calls.count(["get_event_ids"]) == asked


@pytest.mark.parametrize("event_id, group_id", [
    pytest.param("0", "acc", id="member"),
    pytest.param("port", "Net", id="link"),
    # acc, first in the registry's order, has a subdirectory of that name.
    pytest.param("zeta-watch", "Net", id="directory-is-no-home"),
    # Net/Net is the group's own name, also when the registry knows it.
    pytest.param("Net", None, id="group-named-file"),
    pytest.param("extra-event", None, id="unregistered-group"),
])
def test_event_group(tree, event_id, group_id):
    result = run(tree, f"""
        print(json.dumps(TovikVigil(None, None)._TovikVigil__get_event_group({event_id!r})))
    """)
    assert answer(result) == group_id


@pytest.fixture
def two_homes(world):
    """Groups "z", "gone" (registered, no directory) and "a", in the
    registry's order; "dup" lies in both z and a, "only-a" in a."""
    world.group("z").group("gone", directory=False).group("a")
    world.event("a", "dup").event("z", "dup").event("a", "only-a")
    return world


def test_event_group_is_first_in_registry_order(two_homes):
    # z comes first in the registry's order, a first in sorted order; the
    # missing directory of "gone" is never reached.
    result = run(two_homes, """
        print(json.dumps(TovikVigil(None, None)._TovikVigil__get_event_group("dup")))
    """)
    assert answer(result) == "z"


def test_event_group_fails_on_missing_directory_it_reaches(two_homes):
    result = run(two_homes, """
        TovikVigil(None, None)._TovikVigil__get_event_group("only-a")
    """)
    assert result.status == 1
    assert "FileNotFoundError" in result.err
    assert "event-settings/gone'" in result.err


@pytest.mark.parametrize("call, message", [
    ("__get_events_by_group_id(b'acc')",
     "Argument 'group_id' has incorrect type (expected str, got bytes)"),
    ("__get_grouped_events(('acc',))",
     "Argument 'group_id_list' has incorrect type (expected list, got tuple)"),
    ("__get_event_group(0)",
     "Argument 'event_id' has incorrect type (expected str, got int)"),
])
def test_queries_refuse_other_kinds(tree, call, message):
    result = run(tree, f"""
        try:
            TovikVigil(None, None)._TovikVigil{call}
        except TypeError as error:
            print(error)
    """)
    assert result.out == message + "\n", result


# Registry answers of every kind, each asked for afresh per file: the
# members must be exactly the files whose names `in` finds in the answer.
MEMBERSHIP_ANSWERS = """
import random

class Loose(str):
    # Its own __eq__: equal to any text of the same letters in any case.
    def __eq__(self, other):
        return isinstance(other, str) and self.lower() == other.lower()
    __hash__ = str.__hash__

class Everything:
    def __eq__(self, other):
        return True

class Nothing:
    def __eq__(self, other):
        return False

class Shrinking(list):
    pass

class Eraser:
    # Empties the list it stands in when compared, as `in` then sees.
    def __init__(self, owner):
        self.owner = owner
    def __eq__(self, other):
        del self.owner[:]
        return False

class Claims(list):
    def __contains__(self, item):
        return item == "a"

def erasing():
    answer = ["x"]
    answer.append(Eraser(answer))
    answer += ["a", "B"]
    return answer

ANSWERS = {
    "list": lambda: ["B", "a", "nope", "a"],
    "empty list": lambda: [],
    "list of every name": lambda: list(NAMES),
    "str subclass with its own __eq__": lambda: ["x", Loose("A"), "B"],
    "object equal to everything": lambda: ["x", Everything()],
    "object equal to nothing": lambda: [Nothing(), "dd"],
    "other kinds": lambda: [1, None, b"a", ("a",), "c"],
    "__eq__ that empties the list": erasing,
    "list subclass": lambda: Shrinking(["c", "dd"]),
    "list subclass with its own __contains__": lambda: Claims(["B", "c"]),
    "frozenset": lambda: frozenset({"a", "c"}),
    "set": lambda: {"dd", "B"},
    "tuple": lambda: ("B", "c"),
    "dict": lambda: {"a": 1, "e": 2},
    "iterator": lambda: iter(["c", "a"]),
    "generator": lambda: (n for n in ["B", "dd"]),
}
rng = random.Random(7)
for n in range(300):
    pool = [*NAMES, "", "A", "b", "a ", "dd\\0", "e" * 40]
    picked = [rng.choice(pool) for _ in range(rng.randrange(0, 12))]
    # Equal texts that are not the same objects as the names.
    ANSWERS[f"random {n}"] = lambda picked=picked: ["".join(list(p)) for p in picked]
"""


def test_membership_is_that_of_in_for_every_kind_of_answer(world):
    names = ["a", "B", "c", "dd", "e" * 40]
    for name in names:
        world.event("g", name)
    world.group("g")
    result = run(world, f"""
        import tovik_events
        NAMES = {names!r}
        {textwrap.indent(MEMBERSHIP_ANSWERS, " " * 8).strip()}
        group = "g"
        folder = os.path.join(TovikVigil._TovikVigil__default_config_dir, group)
        differ = {{}}
        for kind, make in ANSWERS.items():
            tovik_events.get_event_ids = make
            found = TovikVigil._TovikVigil__get_events_by_group_id(group)
            expected = [n for n in os.listdir(folder) if n in make()]
            if found != expected:
                differ[kind] = [found, expected]
        print(json.dumps([len(ANSWERS), differ]))
    """)
    count, differ = answer(result)
    assert (count, differ) == (316, {})


@pytest.mark.parametrize("element, error", [
    pytest.param("class Bad:\n    def __eq__(self, other):\n        raise KeyError('eq')\n",
                 "KeyError: 'eq'", id="__eq__-raises"),
    pytest.param("class Bad(str):\n    def __eq__(self, other):\n        raise KeyError('eq')\n"
                 "    __hash__ = str.__hash__\n",
                 "KeyError: 'eq'", id="str-subclass-__eq__-raises"),
])
def test_membership_failure_is_that_of_in(world, element, error):
    world.event("g", "a")
    result = run(world, f"""
        import tovik_events
        {textwrap.indent(element, " " * 8).strip()}
        tovik_events.get_event_ids = lambda: ["x", Bad(), "a"]
        TovikVigil._TovikVigil__get_events_by_group_id("g")
    """)
    assert result.status == 1, result
    assert result.err.splitlines()[-1] == error
