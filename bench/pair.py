#!/usr/bin/env python3
"""Pairs each Ours benchmark with its QPainter peer (and beams with the floor).

Usage: bench_engine --benchmark_format=json [--benchmark_repetitions=N] | bench/pair.py [file]
"""
import json
import sys

COUNTERS = ("ns_per_beam", "ns_per_pixel")


def cost(run):
    return next((run[c] for c in COUNTERS if c in run), None)


def main():
    text = open(sys.argv[1]).read() if len(sys.argv) > 1 else sys.stdin.read()
    rows = json.loads(text)["benchmarks"]
    # With --benchmark_repetitions the medians stand for each benchmark.
    kind = "median" if any(r.get("aggregate_name") == "median" for r in rows) else None
    runs = {r.get("run_name", r["name"]): r for r in rows if r.get("aggregate_name") == kind}
    width = max(len(n) for n in runs if "Ours" in n) + 2
    print(f"{'benchmark':<{width}}{'unit':>8}{'ours':>10}{'peer':>10}{'floor':>10}{'fill':>10}"
          f"{'peer/ours':>11}{'ours/floor':>12}{'ours/fill':>11}")
    for name, run in runs.items():
        if "Ours" not in name:
            continue
        ours = cost(run)
        peer = cost(runs.get(name.replace("Ours", "QPainter"), {}))
        floor = cost(runs.get(name.replace("Ours", "Floor"), {}))
        fill = cost(runs.get(name.replace("Ours", "Fill"), {}))
        unit = "ns/beam" if "ns_per_beam" in run else "ns/pixel"
        cells = [f"{v:10.1f}" if v else f"{'-':>10}" for v in (ours, peer, floor, fill)]
        up = f"{peer / ours:11.1f}" if peer else f"{'-':>11}"
        down = f"{ours / floor:12.1f}" if floor else f"{'-':>12}"
        fills = f"{ours / fill:11.1f}" if fill else f"{'-':>11}"
        print(f"{name:<{width}}{unit:>8}{''.join(cells)}{up}{down}{fills}")


if __name__ == "__main__":
    main()
