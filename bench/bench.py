"""Benchmarks of tovik-vigil as whole processes: run by bench/run.

Generates synthetic worlds (groups x events, every event disabled, plus the
three file events), runs each command several times against the in-memory
registry of bench/tovik_events.py, and prints a table of median wall time
and peak memory, with the cost beyond the baseline (the interpreter loading
the same modules and doing nothing) in total and per unit (event or audit
rule). One more run of each command counts and times the registry calls, so
that the utility's own cost per unit can be told from the registry's.

A command whose operation has not landed yet (NotImplementedError) shows
"n/a"; any other failure stops the benchmark.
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
    def __init__(self, build, root, runs):
        self.build = build
        self.root = root
        self.runs = runs
        self.env = {
            "PATH": f"{root / 'bin'}:/usr/bin:/bin",
            "PYTHONPATH": f"{BENCH}:{build / 'python'}:{TOP / 'standins'}",
            "TOVIK_WORLD": str(root),
            "HOME": str(root),
            "LC_ALL": "C.UTF-8",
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
        timed = ["/usr/bin/time", "-f", "%M", "-o", str(peak), *argv]
        start = time.perf_counter()
        pid = os.posix_spawn(timed[0], timed, env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
        kib = int(peak.read_text().split()[-1])
        return seconds, kib, os.waitstatus_to_exitcode(status), err.read_bytes()

    def check(self, argv):
        """Runs argv once (which also warms the caches up): False when its
        operation has not landed yet; any other failure stops the bench."""
        _, _, status, stderr = self.once(argv)
        if status == 0:
            return True
        if b"NotImplementedError" in stderr:
            return False
        sys.exit(f"{argv[1:]} failed with status {status}:\n"
                 f"{stderr.decode(errors='replace')}")

    def measure(self, commands):
        """Median wall time (s) and peak memory (KiB) of each command, and
        the registry's counts and seconds. The commands take turns, run after
        run, so that a change of the machine's load falls on all of them."""
        samples = [[] for _ in commands]
        for _ in range(self.runs):
            for i, argv in enumerate(commands):
                samples[i].append(self.once(argv))
        results = []
        stats_file = self.root / "registry-stats.json"
        for argv, runs in zip(commands, samples):
            self.once(argv, {"BENCH_REGISTRY_STATS": str(stats_file)})
            stats = json.loads(stats_file.read_text())
            results.append({"seconds": statistics.median(s[0] for s in runs),
                            "min": min(s[0] for s in runs),
                            "kib": statistics.median(s[1] for s in runs),
                            "registry_calls": sum(stats["calls"].values()),
                            "registry_seconds": sum(stats["seconds"].values())})
        return results


def launcher(build, *args):
    return ["/usr/bin/python3", str(build / "bin" / "tovik-vigil"), *args]


BASELINE = ["/usr/bin/python3", "-c", "from tovik_vigil.main import main"]
# How much of the start-up is argparse's: the parser built, nothing run.
PARSER_ONLY = ["/usr/bin/python3", "-c",
               "from tovik_vigil.main import main\n"
               "from tovik_vigil.arg_parser import create_argument_parser\n"
               "create_argument_parser()"]


class Scenario:
    def __init__(self, kind, name, argv, units=0, unit=""):
        self.kind, self.name, self.argv = kind, name, argv
        self.units, self.unit = units, unit


def scenarios(build, members, size):
    """The commands measured in one world, the baseline first."""
    groups = [g for g in members if g != "files"]
    events = [e for g in groups for e in members[g]]
    all_events = sum(len(m) for m in members.values())
    rows = [Scenario("baseline", "baseline", BASELINE)]
    if size == "5x10":
        rows += [Scenario("parser", "argument parser only", PARSER_ONLY),
                 Scenario("help", "--help (start-up)", launcher(build, "--help"))]
    rows.append(Scenario("listing", "listing, no argument", launcher(build),
                         all_events, "event"))
    if len(events) >= 100:
        rows.append(Scenario("view", "view of 100 events",
                             launcher(build, "-E", *events[:100]), 100, "event"))
    if len(members[groups[0]]) >= 100:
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
    return rows


COLUMNS = ("world", "command", "n", "median ms", "min ms", "beyond baseline ms",
           "per unit µs", "registry calls", "registry ms", "own per unit µs",
           "peak MiB", "beyond baseline MiB")


def table_row(size, row, m, base):
    cells = [size, row.name, str(row.units or "")]
    if m is None:
        return cells + ["n/a"] * (len(COLUMNS) - 3)
    cells += [f"{m['seconds'] * 1e3:.1f}", f"{m['min'] * 1e3:.1f}"]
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
    print("\nMarginal cost beyond the baseline, between consecutive sizes:\n")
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
    parser.add_argument("--keep", action="store_true", help="keep the worlds")
    options = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: the utility runs as root only; run this as root")
    build = options.build.resolve()

    top = pathlib.Path(tempfile.mkdtemp(prefix="tovik-bench-"))
    print(f"{options.runs} runs of each command, taking turns; wall time and peak "
          "resident memory (GNU time %M) of the whole process.\n")
    print_row(list(COLUMNS))
    print("|" + "---|" * len(COLUMNS))
    results = []
    try:
        for size in options.sizes.split(","):
            groups, per_group = (int(x) for x in size.split("x"))
            root = top / size
            root.mkdir()
            members = make_world(root, groups, per_group)
            runner = Runner(build, root, options.runs)
            rows = scenarios(build, members, size)
            landed = [row for row in rows if runner.check(row.argv)]
            measured = dict(zip((row.name for row in landed),
                                runner.measure([row.argv for row in landed])))
            base = measured["baseline"]
            for row in rows:
                m = measured.get(row.name)
                print_row(table_row(size, row, m, base))
                if m is not None and m is not base:
                    results.append((row, m["seconds"] - base["seconds"], m["kib"] - base["kib"]))
        print_slopes(results)
    finally:
        if options.keep:
            print(f"\nworlds kept in {top}")
        else:
            shutil.rmtree(top)


if __name__ == "__main__":
    main()
