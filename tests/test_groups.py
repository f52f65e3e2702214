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
