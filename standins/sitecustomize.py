"""Points TovikVigil's fixed paths into a demo or test world.

Loaded by the interpreter at start when this directory is on PYTHONPATH, and
only acts when ``$TOVIK_WORLD`` is set. The world holds ``event-settings/``,
``tovik-syslog.conf`` and ``eventsdictionary.json``; ``$TOVIK_ARCH`` replaces
the machine name. The three paths are given as a pathlib.Path, a str and an
os.PathLike of our own, since the class must take any of them.
"""
import os
import pathlib

_world = os.environ.get("TOVIK_WORLD")
if _world:

    class _WorldPath(os.PathLike):
        def __init__(self, path):
            self._path = path

        def __fspath__(self):
            return self._path

    from tovik_vigil.vigil import TovikVigil

    TovikVigil._TovikVigil__default_config_dir = pathlib.Path(_world, "event-settings")
    TovikVigil._TovikVigil__current_config_file = os.path.join(_world, "tovik-syslog.conf")
    TovikVigil._TovikVigil__param_ru_translations_file = _WorldPath(
        os.path.join(_world, "eventsdictionary.json"))
    if "TOVIK_ARCH" in os.environ:
        TovikVigil._TovikVigil__arch = os.environ["TOVIK_ARCH"]
