"""What set_properties costs per stored audit rule, in one process, against
the in-memory registry stand-in: the rules of 30 and of 300 paths, the
difference divided by 270, next to building the same rules alone
(__process_path_value, which does not check them). The difference of the
two is about what the libaudit check adds per rule inside a properties run.

    bench/audit_check_properties.py --build BUILD

bench/run runs it after the process benchmarks."""
import argparse
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best(fn, repeat=30):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tovik-bench-") as world:
        measure(args.build, world)


def measure(build, world):
    events = {e: {"en": e, "ru": e} for e in ("file-opened", "modifying-file")}
    with open(os.path.join(world, "registry.json"), "w", encoding="utf-8") as f:
        json.dump({"events": events, "groups": {}}, f)
    os.environ["TOVIK_WORLD"] = world
    # The registry stand-in of bench/, the built package, the other stand-ins.
    sys.path[:0] = [HERE, os.path.join(build, "python"),
                    os.path.join(os.path.dirname(HERE), "standins")]
    from tovik_vigil.vigil import TovikVigil

    print("set_properties per stored rule, in one process")
    for arch in ("x86_64", "i686"):
        TovikVigil._TovikVigil__arch = arch
        for event in events:
            vigil = TovikVigil(event_id_list=[event], group_id_list=None)
            cost = {}
            for n in (30, 300):
                paths = [f"/srv/dir {i}/file-{i}" for i in range(n)]
                text = json.dumps(paths)
                cost[n] = (best(lambda: vigil.set_properties("", "paths", text)),
                           best(lambda: vigil._TovikVigil__process_path_value(event, paths)))
            run, build = ((cost[300][k] - cost[30][k]) / 270 * 1e6 for k in (0, 1))
            print(f"  {arch:7} {event:15} {run:6.2f} us, building alone {build:5.2f} us")


if __name__ == "__main__":
    main()
