"""Benchmarks of tovik-vigil as whole processes: run by bench/run.

Generates synthetic worlds (groups x events, every event disabled, plus the
three file events), runs each command several times against the in-memory
registry of bench/tovik_events.py, and prints a table of median wall time
and peak memory, with the cost beyond the floor (the interpreter importing
the standard modules that every implementation needs, and nothing of ours)
in total and per unit (event or audit rule). One more run of each command
counts and times the registry calls, so that the utility's own cost per
unit can be told from the registry's.

A command whose operation has not landed yet (NotImplementedError), or
whose option the build does not know yet, shows "n/a"; any other failure
stops the benchmark.
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
TOP = BENCH.parent
FILE_EVENTS = ("modifying-file", "modifying-directory", "file-opened")

FAKE_LESS = "#!/bin/sh\nexec cat >/dev/null\n"
FAKE_SYSTEMCTL = "#!/bin/sh\nexit 0\n"


def make_world(root, groups, per_group):
    """A world of `groups` groups of `per_group` disabled events each, and a
    group "files" with the three file events."""
    settings = root / "event-settings"
    registry = {"events": {}, "groups": {}, "states": {}}
    defaults = {"enabled": "0", "paths": [],
                "message": {"syslog": {"priority": "info", "facility": "auth"},
                            "template": "$ISODATE $HOST $MSG"}}
    members = {f"g{g:03d}": [f"e{g:03d}-{e:04d}" for e in range(per_group)]
               for g in range(groups)}
    members["files"] = list(FILE_EVENTS)
    for group_id, events in members.items():
        registry["groups"][group_id] = {"en": f"Group {group_id}",
                                        "ru": f"Группа {group_id}"}
        (settings / group_id).mkdir(parents=True)
        for event_id in events:
            registry["events"][event_id] = {"en": f"Event {event_id}",
                                            "ru": f"Событие {event_id}"}
            registry["states"][event_id] = 0
            (settings / group_id / event_id).write_text(json.dumps(defaults))
    (root / "registry.json").write_text(json.dumps(registry, ensure_ascii=False))
    (root / "tovik-syslog.conf").write_text("{}")
    (root / "eventsdictionary.json").write_text(
        json.dumps({"message": {"ru": "Сообщение"}, "syslog": {"ru": "Журнал"}},
                   ensure_ascii=False))
    bin_dir = root / "bin"
    bin_dir.mkdir()
    for name, text in (("less", FAKE_LESS), ("systemctl", FAKE_SYSTEMCTL)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    return members


class Runner:
    def __init__(self, build, root, runs, event_ids):
        self.build = build
        self.root = root
        self.runs = runs
        self.env = {
            "PATH": f"{root / 'bin'}:/usr/bin:/bin",
            "PYTHONPATH": f"{BENCH}:{build / 'python'}:{TOP / 'standins'}",
            "TOVIK_WORLD": str(root),
            "HOME": str(root),
            "LC_ALL": "C.UTF-8",
            "BENCH_EVENT_IDS": event_ids,
        }

    def once(self, argv, extra_env=None):
        """Runs argv to its end: (seconds, peak KiB, exit status, stderr).

        The peak comes from GNU time, not from our own wait4(): a child
        started by this big process with vfork or fork inherits its resident
        size into ru_maxrss at exec, so the figure must come from a parent
        that is smaller than anything measured."""
        err = self.root / "stderr"
        peak = self.root / "peak"
        actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 2, str(err),
                    os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)]
        env = {**self.env, **(extra_env or {})}
        env = {k: v for k, v in env.items() if v is not None}
        timed = ["/usr/bin/time", "-f", "%M", "-o", str(peak), *argv]
        start = time.perf_counter()
        pid = os.posix_spawn(timed[0], timed, env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
        if not peak.exists():
            sys.exit(f"{argv[1:]}: GNU time wrote no figure (status "
                     f"{os.waitstatus_to_exitcode(status)}): {err.read_bytes()[-2000:]!r}")
        kib = int(peak.read_text().split()[-1])
        peak.unlink()
        return seconds, kib, os.waitstatus_to_exitcode(status), err.read_bytes()

    def check(self, row):
        """Runs the row's command once (which also warms the caches up):
        False when its operation has not landed yet; any other failure, or
        output that is not what the row expects, stops the bench."""
        _, _, status, stderr = self.once(row.argv, row.env)
        if status == 0:
            if row.expect and not row.expect(self.root):
                sys.exit(f"{row.name}: unexpected output")
            return True
        if b"NotImplementedError" in stderr or b"unrecognized arguments" in stderr:
            return False
        sys.exit(f"{row.argv[1:]} failed with status {status}:\n"
                 f"{stderr.decode(errors='replace')}")

    def measure(self, rows):
        """Median wall time (s) and peak memory (KiB) of each row's command,
        and the registry's counts and seconds. The commands take turns, run
        after run, so that a change of the machine's load falls on all of
        them."""
        samples = [[] for _ in rows]
        for _ in range(self.runs):
            for i, row in enumerate(rows):
                samples[i].append(self.once(row.argv, row.env))
        results = []
        stats_file = self.root / "registry-stats.json"
        for row, runs in zip(rows, samples):
            stats_file.unlink(missing_ok=True)
            self.once(row.argv, {**(row.env or {}),
                                 "BENCH_REGISTRY_STATS": str(stats_file)})
            stats = (json.loads(stats_file.read_text()) if stats_file.exists()
                     else {"calls": {}, "seconds": {}})
            results.append({"seconds": statistics.median(s[0] for s in runs),
                            "min": min(s[0] for s in runs),
                            "kib": statistics.median(s[1] for s in runs),
                            "registry_calls": sum(stats["calls"].values()),
                            "registry_seconds": sum(stats["seconds"].values())})
        return results

    def restart_commands(self):
        """Median seconds of the two restart commands as the utility runs
        them (each through /bin/sh, started with posix_spawn and waited
        for), in this process."""
        env = {k: v for k, v in self.env.items() if v is not None}
        samples = []
        for _ in range(self.runs):
            start = time.perf_counter()
            for command in ("systemctl restart syslog-ng.service", "systemctl restart auditd"):
                pid = os.posix_spawn("/bin/sh", ["sh", "-c", command], env)
                os.waitpid(pid, 0)
            samples.append(time.perf_counter() - start)
        return statistics.median(samples)


def launcher(build, *args):
    return ["/usr/bin/python3", str(build / "bin" / "tovik-vigil"), *args]


# What every implementation pays: the interpreter and the standard modules
# that the utility needs (argcomplete already loads subprocess), with the
# registry modules on the path but none of ours loaded (no $TOVIK_WORLD, so
# the stand-ins' sitecustomize does nothing).
FLOOR = ["/usr/bin/python3", "-c",
         "import argparse, argcomplete, gettext, json, locale, pathlib"]
# The same without argcomplete (and the subprocess module that it loads),
# which a run that is not answering a TAB does not load.
FLOOR_WITHOUT_ARGCOMPLETE = ["/usr/bin/python3", "-c",
                             "import argparse, gettext, json, locale, pathlib"]
BASELINE = ["/usr/bin/python3", "-c", "from tovik_vigil.main import main"]
# How much of the start-up is argparse's: the parser built, nothing run.
PARSER_ONLY = ["/usr/bin/python3", "-c",
               "from tovik_vigil.main import main\n"
               "from tovik_vigil.arg_parser import create_argument_parser\n"
               "create_argument_parser()"]


class Scenario:
    def __init__(self, kind, name, argv, units=0, unit="", env=None, expect=None):
        self.kind, self.name, self.argv = kind, name, argv
        self.units, self.unit = units, unit
        self.env, self.expect = env, expect


def completion(root, line):
    """The environment of one TAB completion of `line`, as bash's
    completion function starts the launcher (candidates to a file)."""
    return {"_ARGCOMPLETE": "1", "COMP_LINE": line, "COMP_POINT": str(len(line)),
            "COMP_TYPE": "9", "_ARGCOMPLETE_STDOUT_FILENAME": str(root / "completion.out")}


def completed(event_id):
    def expect(root):
        return event_id in (root / "completion.out").read_text().split("\v")
    return expect


def scenarios(build, root, members, size):
    """The commands measured in one world, the floor first."""
    groups = [g for g in members if g != "files"]
    events = [e for g in groups for e in members[g]]
    all_events = sum(len(m) for m in members.values())
    rows = [Scenario("floor", "floor", FLOOR, env={"TOVIK_WORLD": None}),
            Scenario("baseline", "baseline", BASELINE)]
    if size == "5x10":
        rows += [Scenario("reference", "floor without argcomplete", FLOOR_WITHOUT_ARGCOMPLETE,
                          env={"TOVIK_WORLD": None}),
                 Scenario("parser", "argument parser only", PARSER_ONLY),
                 Scenario("help", "--help (start-up)", launcher(build, "--help")),
                 Scenario("complete", "TAB: tovik-vigil -E ", launcher(build),
                          env=completion(root, "tovik-vigil -E "),
                          expect=completed(events[0]))]
    rows.append(Scenario("listing", "listing, no argument", launcher(build),
                         all_events, "event"))
    # The same listing as one JSON document: it must cost no more.
    rows.append(Scenario("listing-json", "listing, --json", launcher(build, "--json"),
                         all_events, "event"))
    if len(events) >= 100:
        rows.append(Scenario("view", "view of 100 events",
                             launcher(build, "-E", *events[:100]), 100, "event"))
        # The same view as one JSON document: the same registry calls, and
        # the state of each event besides.
        rows.append(Scenario("view-json", "view of 100 events, --json",
                             launcher(build, "-E", *events[:100], "--json"), 100, "event"))
    if len(members[groups[0]]) >= 100 or size == "5x10":
        n = len(members[groups[0]])
        rows.append(Scenario("enable", f"enable a group of {n} events",
                             launcher(build, "-G", groups[0], "--enable"), n, "event"))
    if size == "100x100":
        paths = [f"/srv/data/dir {i:03d}/file {i:03d}.log" for i in range(100)]
        for count in (10, 100):
            rows.append(Scenario(
                "property", f"property: {count} paths on the 3 file events",
                launcher(build, "-E", *FILE_EVENTS, "--properties", "", "paths",
                         json.dumps(paths[:count])),
                3 * count, "rule"))
        rows.append(Scenario("check", "--check-config", launcher(build, "--check-config"),
                             all_events, "event"))
    return rows


COLUMNS = ("world", "command", "n", "median ms", "min ms", "x floor", "beyond floor ms",
           "per unit µs", "registry calls", "registry ms", "own per unit µs",
           "peak MiB", "beyond floor MiB")


def table_row(size, row, m, base):
    cells = [size, row.name, str(row.units or "")]
    if m is None:
        return cells + ["n/a"] * (len(COLUMNS) - 3)
    cells += [f"{m['seconds'] * 1e3:.1f}", f"{m['min'] * 1e3:.1f}",
              f"{m['seconds'] / base['seconds']:.2f}"]
    if m is base:
        return cells + ["", "", str(m["registry_calls"]),
                        f"{m['registry_seconds'] * 1e3:.1f}", "",
                        f"{m['kib'] / 1024:.1f}", ""]
    beyond = (m["seconds"] - base["seconds"]) * 1e3
    registry_ms = (m["registry_seconds"] - base["registry_seconds"]) * 1e3
    per_unit = own = ""
    if row.units:
        per_unit = f"{beyond * 1e3 / row.units:.1f} / {row.unit}"
        own = f"{(beyond - registry_ms) * 1e3 / row.units:.1f}"
    return cells + [f"{beyond:.1f}", per_unit,
                    str(m["registry_calls"] - base["registry_calls"]),
                    f"{registry_ms:.1f}", own, f"{m['kib'] / 1024:.1f}",
                    f"{(m['kib'] - base['kib']) / 1024:.1f}"]


def print_row(cells):
    print("| " + " | ".join(cells) + " |", flush=True)


def print_slopes(results):
    """The cost of one more unit between two sizes of the same command:
    what stays flat as n grows is linear."""
    print("\nMarginal cost beyond the floor, between consecutive sizes:\n")
    print_row(["command", "from n", "to n", "µs per unit", "KiB per unit"])
    print("|" + "---|" * 5)
    kinds = {}
    for row, beyond_s, beyond_kib in results:
        if row.units:
            kinds.setdefault(row.kind, []).append((row.units, beyond_s, beyond_kib, row.unit))
    for kind, points in kinds.items():
        points.sort()
        for (n0, s0, k0, unit), (n1, s1, k1, _) in zip(points, points[1:]):
            if n1 > n0:
                print_row([kind, str(n0), str(n1), f"{(s1 - s0) * 1e6 / (n1 - n0):.1f} / {unit}",
                           f"{(k1 - k0) / (n1 - n0):.2f}"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--sizes", default="5x10,20x25,100x100,1x1000",
                        help="worlds as GROUPSxEVENTS, comma-separated")
    parser.add_argument("--event-ids", choices=("list", "frozenset"), default="list",
                        help="what the registry's get_event_ids() answers with: "
                        "a fresh list per call (default) or one frozenset")
    parser.add_argument("--keep", action="store_true", help="keep the worlds")
    options = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: the utility runs as root only; run this as root")
    build = options.build.resolve()

    top = pathlib.Path(tempfile.mkdtemp(prefix="tovik-bench-"))
    print(f"{options.runs} runs of each command, taking turns; wall time and peak "
          "resident memory (GNU time %M) of the whole process; the registry's "
          f"get_event_ids() answers with {'a fresh list' if options.event_ids == 'list' else 'one frozenset'}.\n")
    print_row(list(COLUMNS))
    print("|" + "---|" * len(COLUMNS))
    results = []
    restarts = None
    try:
        for size in options.sizes.split(","):
            groups, per_group = (int(x) for x in size.split("x"))
            root = top / size
            root.mkdir()
            members = make_world(root, groups, per_group)
            runner = Runner(build, root, options.runs, options.event_ids)
            rows = scenarios(build, root, members, size)
            landed = [row for row in rows if runner.check(row)]
            measured = dict(zip((row.name for row in landed), runner.measure(landed)))
            base = measured["floor"]
            for row in rows:
                m = measured.get(row.name)
                print_row(table_row(size, row, m, base))
                if m is not None and m is not base:
                    results.append((row, m["seconds"] - base["seconds"], m["kib"] - base["kib"]))
            if size == "5x10":
                restarts = runner.restart_commands() * 1e3
        print_slopes(results)
        if restarts is not None:
            print(f"\nThe two restart commands, each through /bin/sh and waited for "
                  f"(posix_spawn, in the benchmark's process): {restarts:.1f} ms median.")
    finally:
        if options.keep:
            print(f"\nworlds kept in {top}")
        else:
            shutil.rmtree(top)


if __name__ == "__main__":
    main()
