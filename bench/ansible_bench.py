"""The Ansible modules against command tasks, over a fleet of local hosts:
run by bench/run after the utility's own benchmarks.

One play of a fleet's policy (a group switched off, an event switched on,
a priority, a list of watched paths) over HOSTS local hosts with FORKS
forks, each host a copy of the sample data with its own world (the tests'
fleet, tests/fleet.py): once made of tovik_vigil tasks that leave the
restart to a handler, once made of the `command` tasks that a playbook
without the modules runs (one utility command per setting, each restarting
the daemons itself). Each play runs on fresh worlds (the first run, which
changes every host) and then again on the worlds it left (the rerun, which
has nothing to change: the converged play); wall time of ansible-playbook
as a whole, median of the runs, in seconds per host. Then the runs of the
utility that each task of the module play made on a host (its result's
`commands`), in the first run and in the rerun; a `command` task runs it
once.
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
TOP = BENCH.parent

POLICY = [
    ("network off", {"groups": ["network"], "state": "disabled"},
     "tovik-vigil -G network --disable"),
    ("logouts on", {"events": ["user-logout"], "state": "enabled"},
     "tovik-vigil -E user-logout --enable"),
    ("opened files are warnings", {"events": ["file-opened"], "priority": "warning"},
     "tovik-vigil -E file-opened --priority warning"),
    ("watched files", {"events": ["modifying-file"], "properties": [
        {"parameter": "paths", "value": ["/etc/passwd", "/etc/shadow"]}]},
     "tovik-vigil -E modifying-file --properties '' paths '[\"/etc/passwd\", \"/etc/shadow\"]'"),
]
HANDLER = "Restart the event daemons"


def module_play(fleet):
    tasks = [{"name": name, "tovik_vigil": {**args, "restart": False}, "notify": HANDLER}
             for name, args, _ in POLICY]
    return fleet.play(tasks, [{"name": HANDLER, "tovik_vigil": {"restart_now": True}}],
                      name="modules")


def command_play(fleet):
    return fleet.play([{"name": name, "command": command} for name, _, command in POLICY],
                      name="commands")


def runs_per_task(result):
    """Task -> the runs of the utility that it made on each host, as
    "N" when every host made N, else "MIN-MAX"; "-" where it did not run."""
    runs = {}
    for name in [name for name, _, _ in POLICY] + [HANDLER]:
        counts = sorted(len(r.get("commands", ())) for r in result.results(name).values())
        runs[name] = ("-" if not counts else str(counts[0]) if counts[0] == counts[-1]
                      else f"{counts[0]}-{counts[-1]}")
    return runs


def timed(fleet, playbook, forks):
    start = time.perf_counter()
    result = fleet.run(playbook, forks=forks, timeout=1800)
    elapsed = time.perf_counter() - start
    if result.status != 0:
        raise SystemExit(f"{playbook.name} failed: {result!r}")
    return elapsed, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--hosts", type=int, default=6)
    parser.add_argument("--forks", type=int, default=6)
    options = parser.parse_args()
    os.environ["TOVIK_VIGIL_BUILD"] = str(options.build)
    sys.path.insert(0, str(TOP / "tests"))
    from fleet import Fleet

    times = {(kind, run): [] for kind in ("modules", "commands") for run in ("first", "rerun")}
    changed, runs = {}, {}
    with tempfile.TemporaryDirectory(prefix="tovik-ansible-bench-") as tmp:
        os.chmod(tmp, 0o755)
        for round_ in range(options.runs):
            for kind, make in (("modules", module_play), ("commands", command_play)):
                fleet = Fleet(pathlib.Path(tmp, f"{kind}-{round_}"))
                for n in range(options.hosts):
                    fleet.host(f"host{n:02d}")
                playbook = make(fleet)
                for run in ("first", "rerun"):
                    elapsed, result = timed(fleet, playbook, options.forks)
                    times[kind, run].append(elapsed)
                    changed[kind, run] = len(result.hosts_changed())
                    if kind == "modules":
                        runs[run] = runs_per_task(result)

    print(f"\nAnsible: the policy's play over {options.hosts} local hosts, "
          f"{options.forks} forks, median of {options.runs} runs")
    print(f"{'play':<28}{'run':<8}{'s/host':>8}{'total s':>9}{'changed':>9}")
    for (kind, run), values in times.items():
        median = statistics.median(values)
        label = "tovik_vigil tasks" if kind == "modules" else "command tasks"
        print(f"{label:<28}{run:<8}{median / options.hosts:>8.3f}{median:>9.2f}"
              f"{changed[kind, run]:>9}")
    print("\nRuns of the utility per task and host (a command task: 1)")
    print(f"{'task':<28}{'first':>8}{'rerun':>8}")
    for name in runs["first"]:
        print(f"{name:<28}{runs['first'][name]:>8}{runs['rerun'][name]:>8}")


if __name__ == "__main__":
    main()
