#!/usr/bin/env python3
"""The delta table of scripts/bench-delta.sh: for each "label old new" line
of the pairs file, the delta sizes of bsdiff, xdelta3 -9, zstd --patch-from
-19 --long and ours (the .odx, and the smaller of .odx and .zst that the
publisher ships), our ratio to bsdiff, and the making and applying times of
ours against bsdiff, bspatch and zstd -d --patch-from (each a process on
one core: making once, applying the best of seven runs taken in turns). A
second table says where the .odx's bytes go (each stream packed, and the
size without the transform) and how many of the references the transform
met it predicted right."""
import os, statistics, subprocess, sys, tempfile, time

tool, pairs_file = sys.argv[1], sys.argv[2]
# The decoder's own program (bench/delta_apply_bench.cpp), which loads only
# the libraries it uses like the tools it is timed against; without it, the
# making program's "apply".
apply_tool = [sys.argv[3]] if len(sys.argv) > 3 else [tool, "apply"]


def timed(command, runs=3):
    """Best wall time of the command over runs, pinned to one core."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", "0"] + command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best


def timed_together(commands, runs=7):
    """Best wall time of each command over runs, pinned to one core, the
    commands taking turns (each round in another order) so that a change in
    the machine's load hits them alike."""
    best = [None] * len(commands)
    for run in range(runs):
        for k in range(len(commands)):
            i = (k + run) % len(commands)
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", "0"] + commands[i], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
            best[i] = took if best[i] is None else min(best[i], took)
    return best


def same(a, b):
    return open(a, "rb").read() == open(b, "rb").read()


rows = []
with tempfile.TemporaryDirectory() as scratch:
    for line in open(pairs_file):
        label, old, new = line.split()
        p = lambda name: os.path.join(scratch, name)
        size = lambda name: os.path.getsize(p(name))
        window = max(os.path.getsize(old), os.path.getsize(new)).bit_length() + 1
        make_bsdiff = timed(["bsdiff", old, new, p("d.bsdiff")], runs=1)
        subprocess.run(["xdelta3", "-9", "-e", "-f", "-s", old, new, p("d.xd3")], check=True)
        zstd = ["zstd", "-q", "-f", "-19", f"--long={max(window, 10)}", f"--patch-from={old}"]
        subprocess.run(zstd + [new, "-o", p("d.zst")], check=True, stderr=subprocess.DEVNULL)
        make_ours = timed([tool, "make", old, new, p("d.odx")], runs=1)
        apply_ours, apply_zstd, apply_bspatch = timed_together([
            apply_tool + [old, p("d.odx"), p("out.odx")],
            ["zstd", "-q", "-d", "-f", f"--long={max(window, 10)}", f"--patch-from={old}", p("d.zst"), "-o", p("out.zst")],
            ["bspatch", old, p("out.bsdiff"), p("d.bsdiff")]])
        for out in ("out.odx", "out.zst", "out.bsdiff"):
            if not same(p(out), new):
                sys.exit(f"{label}: {out} differs from the new build")
        figures = dict(item.split("=", 1) for item in
                       subprocess.run([tool, "figures", old, new], check=True, capture_output=True, text=True).stdout.split())
        shipped = min(size("d.odx"), size("d.zst"))
        rows.append(dict(label=label, new=os.path.getsize(new), bsdiff=size("d.bsdiff"), xdelta=size("d.xd3"),
                         zstd=size("d.zst"), odx=size("d.odx"), shipped=shipped, ratio=shipped / size("d.bsdiff"),
                         make=make_ours, make_bsdiff=make_bsdiff, apply=apply_ours, apply_zstd=apply_zstd,
                         apply_bspatch=apply_bspatch, figures=figures))

header = (f"{'pair':28s} {'new':>10s} {'bsdiff':>9s} {'xdelta3':>9s} {'zstd-19':>9s} {'odx':>9s} {'ours':>9s}"
          f" {'ours/bs':>7s} {'make s':>7s} {'bsdiff s':>8s} {'apply ms':>8s} {'zstd -d':>7s} {'bspatch':>7s}")
print(header)
print("-" * len(header))
for r in rows:
    print(f"{r['label']:28s} {r['new']:10d} {r['bsdiff']:9d} {r['xdelta']:9d} {r['zstd']:9d} {r['odx']:9d} {r['shipped']:9d}"
          f" {r['ratio']:7.2f} {r['make']:7.2f} {r['make_bsdiff']:8.2f} {1000 * r['apply']:8.1f}"
          f" {1000 * r['apply_zstd']:7.1f} {1000 * r['apply_bspatch']:7.1f}")
ratios = [r["ratio"] for r in rows]
print(f"ours/bsdiff: median {statistics.median(ratios):.2f} (target <= 0.50), highest {max(ratios):.2f} (target <= 1.00)")
print(f"apply vs zstd -d: highest {max(r['apply'] / r['apply_zstd'] for r in rows):.2f}x (target <= 2x);"
      f" vs bspatch: highest {max(r['apply'] / r['apply_bspatch'] for r in rows):.2f}x (target < 1x)")
print()
print(f"{'pair':28s} {'odx':>9s} {'plain':>9s} {'control':>8s} {'differ.':>8s} {'extra':>8s} {'pieces':>7s}"
      f" {'rel32 right':>17s} {'abs64 right':>15s}")
for r in rows:
    f = r["figures"]
    packed = lambda name: f[name].split("/")[1]
    share = lambda name: "%7s/%-7s %3.0f%%" % (*f[name].split("/"), 100 * int(f[name].split("/")[0]) / max(1, int(f[name].split("/")[1])))
    plain = f["plain"] if f["plain"] != "0" else "-"
    print(f"{r['label']:28s} {f['odx']:>9s} {plain:>9s} {packed('control'):>8s} {packed('difference'):>8s} {packed('extra'):>8s}"
          f" {packed('piece'):>7s} {share('rel32'):>17s} {share('abs64'):>15s}")
print("(odx and plain: with and without the transform, \"-\" where the plain shape was not packed in full;"
      " streams packed, bytes; references predicted right of those found)")
print(f"making vs bsdiff: highest {max(r['make'] / r['make_bsdiff'] for r in rows):.2f}x (target <= 1x)")
