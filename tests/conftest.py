"""Fixtures shared by the black-box tests: see world.py."""
import os
import subprocess

import pytest

from world import World


@pytest.fixture
def world(tmp_path):
    root = tmp_path / "world"
    root.mkdir()
    os.chmod(tmp_path, 0o755)
    return World(root)


@pytest.fixture
def tree(world):
    """A settings tree whose group directories hold, besides member events,
    every kind of entry that is no member event.

    Registered groups, in the registry's order: "acc", "Pad", "Net".
    - acc: the events "B", "_", "a", "-", "0" (code-point order and a
      locale's collation disagree on them; "_" is disabled); the file
      "stray" that the registry does not know; the file "acc"; the
      subdirectory "zeta-watch", named like a registered event.
    - Net: "port", a link to a regular file outside the tree; "zeta-watch"
      (disabled); "вход" (4 characters, 8 bytes); the file "Net", whose
      name the registry also knows as an event ID.
    - Pad: no member event: the file "Pad", the file "stray", the
      subdirectory "B", "a" a dangling link, "0" a link to a directory.
    - extra: a directory of no registered group, with the event
      "extra-event".
    """
    for group_id in ("acc", "Pad", "Net"):
        world.group(group_id)
    for event_id in ("B", "_", "a", "-", "0"):
        world.event("acc", event_id)
    world.event("acc", "stray", register=False)
    world.event("acc", "acc", register=False)
    (world.settings / "acc" / "zeta-watch").mkdir()

    world.event("Net", "port")
    link = world.settings / "Net" / "port"
    link.rename(world.root / "port-settings")
    link.symlink_to(world.root / "port-settings")
    world.event("Net", "zeta-watch")
    world.event("Net", "вход")
    world.event("Net", "Net")

    pad = world.settings / "Pad"
    world.event("Pad", "Pad", register=False)
    world.event("Pad", "stray", register=False)
    (pad / "B").mkdir()
    (pad / "a").symlink_to(world.root / "no-such-file")
    (pad / "0").symlink_to(world.settings / "acc")

    world.event("extra", "extra-event")
    world.current({"_": {"enabled": "0"}, "zeta-watch": {"enabled": "0"}})
    return world


@pytest.fixture(scope="session")
def koi8r(tmp_path_factory):
    """The environment of a ru_RU.KOI8-R locale, built into a directory of
    the test run (the system's locales stay as they are)."""
    locales = tmp_path_factory.mktemp("locales")
    subprocess.run(["localedef", "-i", "ru_RU", "-f", "KOI8-R",
                    str(locales / "ru_RU.KOI8-R")], check=True, capture_output=True)
    os.chmod(locales, 0o755)
    return {"locale": "ru_RU.KOI8-R", "LOCPATH": str(locales)}
