"""Stand-in for the distribution's event registry ``tovik_events``.

For demos and tests only; never installed. It reads the registered events and
groups from a registry file and keeps each event's state and parameters in
the current configuration file, as the real registry does:
``{"<event>": {"enabled": "1", "<param>": <value>, "<section>": {...}}}``.

Files, below the world directory ``$TOVIK_WORLD`` when it is set:
  registry.json       the registry (below)
  tovik-syslog.conf   the current configuration
  registry-calls.log  one JSON array per call: the operation and its arguments

Registry file::

  {"events": {"<id>": {"en": "...", "ru": "..."}, ...},
   "groups": {"<id>": {"en": "...", "ru": "..."}, ...},
   "event_ids": [...], "group_ids": [...],         optional raw answers
   "event_ids_ex": [...], "group_ids_ex": [...],
   "states": {"<id>": <any>},                      optional raw states
   "fail": [["<operation>", <arg>...], ...],       calls that raise
   "block": [["<operation>", <arg>...], ...],      calls that never return:
                                                   they create the file
                                                   "blocked" of the world
                                                   and sleep (a test then
                                                   sends its signal)
   "snapshot": true}                               the current configuration
                                                   is read once, at the first
                                                   call, and written back
                                                   whole at every change, as
                                                   a registry that keeps its
                                                   state in memory does
"""
import json
import os

_DEFAULT_REGISTRY = "/var/lib/tovik-events/registry.json"
_DEFAULT_CONFIG = "/etc/tovik-syslog.conf"


class RegistryError(RuntimeError):
    """A registry operation failed."""


def _world_file(name, default):
    world = os.environ.get("TOVIK_WORLD")
    return os.path.join(world, name) if world else default


def _registry():
    with open(_world_file("registry.json", _DEFAULT_REGISTRY), encoding="utf-8") as f:
        return json.load(f)


def _config_path():
    return _world_file("tovik-syslog.conf", _DEFAULT_CONFIG)


# The current configuration as a registry in "snapshot" mode read it at its
# first call.
_snapshot = None


def _call(operation, *args):
    """Logs the call and raises when the registry file says it fails."""
    global _snapshot
    world = os.environ.get("TOVIK_WORLD")
    if world:
        with open(os.path.join(world, "registry-calls.log"), "a", encoding="utf-8") as log:
            # ASCII with \u escapes: an argument that was not valid UTF-8 (a
            # lone surrogate) is logged too, and reads back as it was given.
            log.write(json.dumps([operation, *args]) + "\n")
    registry = _registry()
    if registry.get("snapshot") and _snapshot is None:
        _snapshot = _read_file_config()
    for failing in registry.get("fail", []):
        if failing[0] == operation and list(failing[1:]) == list(args[: len(failing) - 1]):
            raise RegistryError(f"{operation}{args!r} failed")
    for blocking in registry.get("block", []):
        if blocking[0] == operation and list(blocking[1:]) == list(args[: len(blocking) - 1]):
            import time

            if world:
                open(os.path.join(world, "blocked"), "w").close()
            time.sleep(600)


def _read_file_config():
    try:
        with open(_config_path(), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def _read_config():
    """The current configuration: the file's, or in "snapshot" mode what
    the first call read of it, with the changes made since."""
    return _read_file_config() if _snapshot is None else _snapshot


def _write_config(config):
    """Writes through a temporary file of its own and a rename: all or
    nothing. Not with tempfile, which brings shutil: the tests look that no
    run of the utility imports what it does not need."""
    global _snapshot
    if _snapshot is not None:
        _snapshot = config
    path = _config_path()
    tmp = os.path.join(os.path.dirname(path) or ".", f".tovik-{os.getpid()}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False, indent=4)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def _known_event(event_id):
    if event_id not in _registry()["events"]:
        raise RegistryError(f"unknown event {event_id!r}")


def _entries(kind):
    registry = _registry()
    raw = registry.get(kind + "_ids_ex")
    if raw is not None:
        return list(raw)
    return [f'{id_},"{d.get("en", "")}","{d.get("ru", "")}"'
            for id_, d in registry[kind + "s"].items()]


def get_event_ids():
    _call("get_event_ids")
    registry = _registry()
    return list(registry.get("event_ids", registry["events"]))


def get_group_ids():
    _call("get_group_ids")
    registry = _registry()
    return list(registry.get("group_ids", registry["groups"]))


def get_event_ids_ex(detail):
    _call("get_event_ids_ex", detail)
    if detail != 2:
        raise RegistryError(f"unsupported detail level {detail!r}")
    return _entries("event")


def get_group_ids_ex(detail):
    _call("get_group_ids_ex", detail)
    if detail != 2:
        raise RegistryError(f"unsupported detail level {detail!r}")
    return _entries("group")


def is_event_enabled(event_id):
    _call("is_event_enabled", event_id)
    states = _registry().get("states", {})
    if event_id in states:
        return states[event_id]
    _known_event(event_id)
    return int(_read_config().get(event_id, {}).get("enabled", "1"))


def _set_enabled(event_id, state):
    _known_event(event_id)
    config = _read_config()
    config.setdefault(event_id, {})["enabled"] = state
    _write_config(config)


def enable_event(event_id):
    _call("enable_event", event_id)
    _set_enabled(event_id, "1")


def disable_event(event_id):
    _call("disable_event", event_id)
    _set_enabled(event_id, "0")


def set_event_param(event_id, section, parameter, value):
    _call("set_event_param", event_id, section, parameter, value)
    _known_event(event_id)
    parsed = json.loads(value)  # bad JSON text is refused with ValueError
    config = _read_config()
    settings = config.setdefault(event_id, {})
    if section:
        settings = settings.setdefault(section, {})
        if not isinstance(settings, dict):
            raise RegistryError(f"{section!r} of {event_id!r} is not a section")
    settings[parameter] = parsed
    _write_config(config)
