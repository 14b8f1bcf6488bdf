#!/usr/bin/env bash
# Delta and resume benchmarks: builds the release ostrand-launcher from two
# commits of this repository and two sample-client builds that differ in one
# function, runs bench/delta_bench.cpp (nginx and the fault server on
# 127.0.0.1, started and stopped by the program) and prints the figures.
#   bash scripts/bench-delta.sh
#   OSTRAND_DELTA_OLD_COMMIT=HEAD~6 OSTRAND_DELTA_NEW_COMMIT=HEAD bash scripts/bench-delta.sh
# Targets: launcher delta <= 10 % of the full file; update by delta over
# 10 MB/s <= 0.2x the whole download (nginx's limit_rate budgets per whole
# second, so a response under 10 MB may leave unthrottled: the 64 MiB
# synthetic pair shows the 10 MB/s link, the launcher row mostly the fixed
# cost of an update); apply throughput >= 0.9x
# "zstd -d --patch-from"; second start after a 90 % cut moves <= 15 % of the file.
# The delta table (scripts/delta_table.py) follows: sizes and times against
# bsdiff, xdelta3 and zstd --patch-from with ratios, then where each .odx's
# bytes go (streams, the size without the transform, references predicted).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
build=$bench_build
if [ -z "${OSTRAND_DELTA_TABLE_ONLY:-}" ]; then
old_commit=${OSTRAND_DELTA_OLD_COMMIT:-HEAD~4}
new_commit=${OSTRAND_DELTA_NEW_COMMIT:-HEAD}
pairs="$PWD/$build/delta-pairs"
mkdir -p "$pairs"

# The release launcher of one commit, built from an export of its tree.
build_launcher() {
  local commit=$1 label=$2 src="$pairs/src-$2"
  rm -rf "$src"
  mkdir -p "$src"
  git archive "$commit" | tar -x -C "$src"
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DOSTRAND_BUILD_TESTS=OFF -DOSTRAND_BUILD_BENCH=OFF >/dev/null
  cmake --build "$src/build" -j2 --target ostrand-launcher >/dev/null
  cp "$src/build/launcher/ostrand-launcher" "$pairs/launcher-$label"
  rm -rf "$src"
}
build_launcher "$old_commit" old
build_launcher "$new_commit" new

# The sample client, and the same with one function changed.
cc -O2 -o "$pairs/sample-old" tools/sample_client.c
sed 's/if (fclose(f) != 0) return 2;/if (fclose(f) != 0) return 3;/' tools/sample_client.c >"$pairs/sample_client_new.c"
cmp -s tools/sample_client.c "$pairs/sample_client_new.c" && { echo "sample client edit did not apply" >&2; exit 1; }
cc -O2 -o "$pairs/sample-new" "$pairs/sample_client_new.c"

bench_build_targets delta_bench
out=$bench_out
OSTRAND_DELTA_LAUNCHER_OLD="$pairs/launcher-old" OSTRAND_DELTA_LAUNCHER_NEW="$pairs/launcher-new" \
OSTRAND_DELTA_SAMPLE_OLD="$pairs/sample-old" OSTRAND_DELTA_SAMPLE_NEW="$pairs/sample-new" \
  "$build/bench/delta_bench" --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" "$old_commit" "$new_commit" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def get(name):
    if name not in runs or runs[name].get("error_occurred"):
        sys.exit(f"benchmark {name} did not run")
    return runs[name]
print(f"launcher {sys.argv[2]} -> {sys.argv[3]}")
for i, label in enumerate(["launcher", "sample client", "synthetic"]):
    ours, tool = get(f"BM_apply_launcher/{i}/iterations:20/real_time"), get(f"BM_apply_zstd_tool/{i}/iterations:20/real_time")
    print(f"{label:14s} delta {ours['delta_bytes']:10.0f} of {ours['full_bytes']:10.0f} bytes = {100 * ours['delta_over_full']:6.2f} %"
          f"   apply {ours['real_time']:8.2f} ms, zstd tool {tool['real_time']:8.2f} ms, throughput vs tool {tool['real_time'] / ours['real_time']:.2f}x")
for i, label in [(0, "launcher"), (2, "synthetic")]:
    delta, whole = get(f"BM_update_10MBps_by_delta/{i}/iterations:3/real_time"), get(f"BM_update_10MBps_whole/{i}/iterations:3/real_time")
    print(f"update over 10 MB/s, {label:9s}: delta {delta['real_time']:9.1f} ms, whole {whole['real_time']:9.1f} ms, ratio {delta['real_time'] / whole['real_time']:.3f}  (target <= 0.2)")
resume = get("BM_resume_after_cut_at_90_percent/iterations:3/real_time")
print(f"resume after a 90 % cut: second start moved {resume['second_start_bytes']:.0f} bytes = {100 * resume['second_start_over_full']:.1f} % of the file  (target <= 15 %)")
print("targets: launcher delta <= 10 % of the full file; apply throughput >= 0.9x the zstd tool")
PY
fi

# ---- The delta table ----
bench_build_targets delta_pair_bench delta_apply_bench
corpus="$PWD/$build/delta-corpus"
mkdir -p "$corpus"
new_rev=$(git rev-parse --short "${OSTRAND_DELTA_TABLE_NEW:-HEAD}")
near_rev=$(git rev-parse --short "${OSTRAND_DELTA_TABLE_NEAR:-$new_rev~4}")
far_rev=$(git rev-parse --short "${OSTRAND_DELTA_TABLE_FAR:-$new_rev~16}")

# The launcher and the admin tool of one commit, with debug info
# (RelWithDebInfo, as the project builds them) and stripped; kept per commit.
build_commit() {
  local rev=$1 out="$corpus/$1" src="$corpus/src-$1"
  [ -f "$out/ostrand-publish.s" ] && return 0
  rm -rf "$src" && mkdir -p "$src" "$out"
  git archive "$rev" | tar -x -C "$src"
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAND_BUILD_TESTS=OFF -DOSTRAND_BUILD_BENCH=OFF >/dev/null
  cmake --build "$src/build" -j2 --target ostrand-launcher ostrand-publish >/dev/null
  for program in launcher/ostrand-launcher publish/ostrand-publish; do
    cp "$src/build/$program" "$out/$(basename "$program").g"
    strip -o "$out/$(basename "$program").s" "$src/build/$program"
  done
  rm -rf "$src"
}
for rev in "$new_rev" "$near_rev" "$far_rev"; do build_commit "$rev"; done

# Debian's builds: a file from two versions of a package in apt's cache.
debian_pair() {
  local package=$1 file=$2 label=$3 debs
  mapfile -t debs < <(ls /var/cache/apt/archives/"${package}"_*_amd64.deb 2>/dev/null | sort -V)
  [ "${#debs[@]}" -ge 2 ] || return 0
  for i in 0 1; do
    local dir="$corpus/deb-$package-$i"
    [ -d "$dir" ] || dpkg-deb -x "${debs[$((${#debs[@]} - 2 + i))]}" "$dir"
  done
  echo "$label $corpus/deb-$package-0/$file $corpus/deb-$package-1/$file"
}

# The sample client, and the same with one function changed.
cc -O2 -o "$corpus/sample-old" tools/sample_client.c
sed 's/if (fclose(f) != 0) return 2;/if (fclose(f) != 0) return 3;/' tools/sample_client.c >"$corpus/sample_client_new.c"
cc -O2 -o "$corpus/sample-new" "$corpus/sample_client_new.c"

pairs_file="$corpus/pairs.txt"
{
  for kind in s g; do
    what=$([ $kind = s ] && echo stripped || echo debug)
    echo "launcher-$near_rev-$what $corpus/$near_rev/ostrand-launcher.$kind $corpus/$new_rev/ostrand-launcher.$kind"
    echo "launcher-$far_rev-$what $corpus/$far_rev/ostrand-launcher.$kind $corpus/$new_rev/ostrand-launcher.$kind"
    echo "publish-$near_rev-$what $corpus/$near_rev/ostrand-publish.$kind $corpus/$new_rev/ostrand-publish.$kind"
  done
  echo "sample-client $corpus/sample-old $corpus/sample-new"
  debian_pair nginx usr/sbin/nginx nginx
  debian_pair apache2-utils usr/bin/ab apache2-ab
  debian_pair libmagickcore-6.q16-6 usr/lib/x86_64-linux-gnu/libMagickCore-6.Q16.so.6.0.0 libMagickCore
  debian_pair libmagickwand-6.q16-6 usr/lib/x86_64-linux-gnu/libMagickWand-6.Q16.so.6.0.0 libMagickWand
  debian_pair libzstd-dev usr/lib/x86_64-linux-gnu/libzstd.a libzstd.a
} >"$pairs_file"
python3 scripts/delta_table.py "$build/bench/delta_pair_bench" "$pairs_file" "$build/bench/delta_apply_bench"
