#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on a copy of the
# seed corpus. Exit status non-zero when a target crashes or fails a check.
#   bench/fuzz/run.sh [BUILD_DIR]        (QH_FUZZ_SECONDS per target, default 20)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/fuzz}
seconds=${QH_FUZZ_SECONDS:-20}

cxx=""
for c in clang++-16 clang++; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ found (bench/packages.txt lists clang-16 and libclang-rt-16-dev)" >&2
  exit 1
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "${QH_JOBS:-$(nproc 2>/dev/null || echo 2)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in manifest canonical markdown; do
  corpus=$work/$target
  mkdir -p "$corpus"
  seeds=$here/corpus/$target
  [ "$target" = canonical ] && seeds=$here/corpus/json
  cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  [ "$target" = markdown ] || cp "$here"/corpus/manifest/* "$corpus"/ 2>/dev/null || true
  echo "== fuzz $target (${seconds}s)"
  "$build/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" "$corpus" 2>"$work/$target.log" || {
    tail -n 60 "$work/$target.log" >&2
    mkdir -p "$build/crashes"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$build/crashes/" 2>/dev/null || true
    echo "fuzz: $target failed; inputs kept in $build/crashes" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_runs|^Done' "$work/$target.log" || true
done
echo "fuzz: no faults"
