"""In-memory stand-in for the event registry ``tovik_events``, for the
benchmarks only: bench/run puts this directory first on PYTHONPATH.

It reads the world's registry.json once, at import, and answers every
operation from memory without writing anything, so that a benchmark shows
the utility's own cost and not that of a registry.

``get_event_ids()`` answers as $BENCH_EVENT_IDS says: "list" (the default),
a fresh list of all event IDs at every call, as a real registry may answer
(only membership is promised), so that the callers' membership test of each
name against the whole list shows; "frozenset", one frozenset handed out
again at every call, which hides that cost.

With $BENCH_REGISTRY_STATS set to a file name, every operation is counted
and timed, and the counts and seconds are written there as JSON at exit.
"""
import atexit
import json
import os
import time

with open(os.path.join(os.environ["TOVIK_WORLD"], "registry.json"), encoding="utf-8") as _f:
    _registry = json.load(_f)

_event_id_list = list(_registry["events"])
_event_ids = frozenset(_event_id_list)
_fresh_lists = os.environ.get("BENCH_EVENT_IDS", "list") == "list"
_group_ids = list(_registry["groups"])
_states = {event_id: 1 for event_id in _registry["events"]}
_states.update(_registry.get("states", {}))
_params = {}


def _entries(table):
    return [f'{id_},"{d["en"]}","{d["ru"]}"' for id_, d in table.items()]


_event_entries = _entries(_registry["events"])
_group_entries = _entries(_registry["groups"])


def get_event_ids():
    return list(_event_id_list) if _fresh_lists else _event_ids


def get_group_ids():
    return list(_group_ids)


def get_event_ids_ex(detail):
    return list(_event_entries)


def get_group_ids_ex(detail):
    return list(_group_entries)


def is_event_enabled(event_id):
    return _states[event_id]


def enable_event(event_id):
    _states[event_id] = 1


def disable_event(event_id):
    _states[event_id] = 0


def set_event_param(event_id, section, parameter, value):
    _params[event_id, section, parameter] = value


def _count_and_time(names, stats_file):
    calls = {}
    seconds = {}
    clock = time.perf_counter

    def wrap(name, operation):
        def timed(*args):
            start = clock()
            try:
                return operation(*args)
            finally:
                seconds[name] = seconds.get(name, 0.0) + clock() - start
                calls[name] = calls.get(name, 0) + 1
        return timed

    for name in names:
        globals()[name] = wrap(name, globals()[name])

    @atexit.register
    def write_stats():
        with open(stats_file, "w", encoding="utf-8") as f:
            json.dump({"calls": calls, "seconds": seconds}, f)


if os.environ.get("BENCH_REGISTRY_STATS"):
    _count_and_time(["get_event_ids", "get_group_ids", "get_event_ids_ex",
                     "get_group_ids_ex", "is_event_enabled", "enable_event",
                     "disable_event", "set_event_param"],
                    os.environ["BENCH_REGISTRY_STATS"])
