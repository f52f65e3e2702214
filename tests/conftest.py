"""Fixtures shared by the black-box tests: see world.py."""
import os

import pytest

from world import World


@pytest.fixture
def world(tmp_path):
    root = tmp_path / "world"
    root.mkdir()
    os.chmod(tmp_path, 0o755)
    return World(root)
