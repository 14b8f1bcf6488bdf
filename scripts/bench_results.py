"""Reads a Google Benchmark JSON file of repeated runs (scripts/bench-lib.sh)."""
import json
import statistics


def runs(path):
    """The iteration runs of each benchmark, by name without its arguments."""
    by_name = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "iteration":
            by_name.setdefault(b["name"].split("/")[0], []).append(b)
    return by_name


def median_ms(by_name, name):
    """The median wall time of one benchmark's runs."""
    return statistics.median(r["real_time"] for r in by_name[name])
